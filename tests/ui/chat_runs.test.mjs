// The chat's runs against a scripted service whose ids are not consecutive: a busy room, the
// player returning to the newest, scrolling up and switching rooms while history reads are
// answered late, fail or never answer. Every run the page holds must be a stretch of the
// service's own list with nothing missing, the row being read must stay, a room with history
// must never show empty, and each unseen message must count once.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadChat } from './chat_support.mjs';

// The service: per room its messages in order, ids growing by 2 to 4 (never guessable). `page`:
// how many messages at most one read after an id answers (all when not given).
function service({ page = Infinity } = {}) {
  let n = 0;
  const rooms = { all: [], ru: [], en: [] };
  const add = (room) => {
    n += 1;
    const m = { id: 1000 + n * 3 + (n % 2), room, steam: '7', name: 'Ana', text: `m${n}`, ts: 1_700_000_000 };
    rooms[room].push(m);
    return m;
  };
  // The answer to a history path, as the service stands now.
  const read = (path) => {
    const q = new URLSearchParams(path.slice(path.indexOf('?') + 1));
    const list = rooms[q.get('room')] || [];
    const before = q.has('before') ? Number(q.get('before')) : null;
    const after = q.has('after') ? Number(q.get('after')) : null;
    let msgs;
    if (after != null) msgs = list.filter((m) => m.id > after).slice(0, page);
    else if (before != null) msgs = list.filter((m) => m.id < before).slice(-100);
    else msgs = list.slice(-100);
    return { ok: true, msgs: structuredClone(msgs) };
  };
  return { rooms, add, read };
}

// Loads the chat against the service. `gate(path)` says how a read is answered: 0 at once, a
// number of ms later (with the service as it stood when asked), 'fail' or 'hang'.
function chatOn(svc, gate) {
  const c = loadChat();
  c.CH.shown = true;
  c.reads = [];
  c.g.invoke = (cmd, args) => {
    c.backend.calls.push([cmd, args]);
    if (cmd !== 'c_api') return Promise.resolve(null);
    c.reads.push(args.path);
    const how = gate(args.path);
    if (how === 'fail') return Promise.reject('Network: unreachable');
    if (how === 'hang') return new Promise(() => {});
    const answer = svc.read(args.path);
    if (!how) return Promise.resolve(answer);
    return new Promise((resolve) => c.clock.later(() => resolve(answer), how));
  };
  return c;
}

// A run is whole: its ids are one stretch of the service's list, nothing between missing.
function wholeRuns(c, svc, key) {
  const index = new Map(svc.rooms[key].map((m, i) => [m.id, i]));
  for (const run of c.CH.runs[key].runs) {
    const ids = run.msgs.map((m) => m.id);
    if (!ids.length) continue;
    const first = index.get(ids[0]);
    if (first === undefined || ids.some((id, i) => index.get(id) !== first + i)) {
      return `a run with a hole: ${ids[0]}..${ids.at(-1)} (${ids.length} held)`;
    }
  }
  return null;
}

const LATE = [
  // what, how a read made after the room got busy is answered
  ['0.3 s late', 300],
  ['1 s late', 1000],
  ['3 s late', 3000],
  ['failing', 'fail'],
  ['hanging', 'hang'],
];
const RATES = [5, 20, 50];
const WAYS = ['stays at the newest', 'scrolls up onto rows that came live', 'scrolls up onto old rows above the old end',
  'switches room and back'];

test('every run shown is whole, the row read stays and a room with history never shows empty', async () => {
  for (const [late, how] of LATE) {
    for (const rate of RATES) {
      for (const way of WAYS) {
        const at = `${late}, ${rate}/s, ${way}`;
        const svc = service();
        for (let i = 0; i < 3000; i++) svc.add('all');
        let busy = false;
        const c = chatOn(svc, () => (busy ? how : 0));
        const problems = [];
        const check = (when) => {
          const hole = wholeRuns(c, svc, 'all');
          if (hole) problems.push(`${when}: ${hole}`);
          if (!c.CH.msgs.all.length) problems.push(`${when}: the room shows empty`);
          const span = c.CH.span;
          if (c.CH.held === 'all' && span && !c.CH.ids.all.has(span.first)) problems.push(`${when}: the row read left`);
        };
        const run = async (ms) => {
          for (let t = 0; t < ms; t += 500) {
            await c.clock.advance(Math.min(500, ms - t));
            check(`${at} at ${c.clock.now() - 1_700_000_000_000} ms`);
          }
        };
        // The player reads from message `i` of the run shown.
        const hold = (i) => {
          c.g.chHold('all');
          const list = c.CH.msgs.all;
          const row = list[Math.max(0, Math.min(list.length - 1, i))];
          c.CH.span = { key: 'all', first: row.id, last: list[Math.min(list.length - 1, list.indexOf(row) + 8)].id };
        };
        await c.g.chLoad('all');
        const stream = c.clock.every(() => c.g.chEvent('msg', svc.add('all')), 1000 / rate);
        busy = true;
        await run(20000);
        hold(Math.floor(c.CH.msgs.all.length / 2));
        await run(40000);
        // Back at the newest: the newest run shows at once, whatever reads are on their way.
        c.g.chHold(null);
        assert.equal(c.CH.runs.all.shown, c.CH.runs.all.live, at);
        check(`${at}, back at the newest`);
        // The launcher drops 30 of the room's messages in one delivery and hands on the next 10.
        for (let i = 0; i < 30; i++) svc.add('all');
        const lost = svc.rooms.all.at(-1).id;
        for (let i = 0; i < 10; i++) c.g.chEvent('msg', svc.add('all'));
        c.g.chLost([['c_ev', 'msg', 'all']]);
        check(`${at}, the loss`);
        if (way === 'scrolls up onto rows that came live') hold(c.CH.msgs.all.length - 5);
        if (way === 'scrolls up onto old rows above the old end') {
          hold(2);
          c.g.chLoad('all', 'older');
        }
        if (way === 'switches room and back') {
          for (const room of ['ru', 'all']) {
            c.g.chHold(null);
            c.CH.room = c.CH.chatRoom = room;
            c.g.chSeenNow(room);
            c.g.chTrim(room);
            if (!c.CH.runs[room]) c.g.chLoad(room);
          }
          check(`${at}, switched back`);
        }
        // Until just after a late answer lands: the loss is filled where it is still held.
        await run(typeof how === 'number' ? how + 500 : 3500);
        const R = c.CH.runs.all;
        if (typeof how === 'number') {
          assert.ok(R.runs.some((r) => r.ids.has(lost)) || R.live.msgs[0].id > lost, `${at}: the lost messages were not read`);
        }
        await run(8000);
        c.clock.cancelTimer(stream);
        assert.deepEqual(problems.slice(0, 3), [], at);
        assert.ok(c.CH.runs.all.runs.length <= 3, `${at}: ${c.CH.runs.all.runs.length} runs held`);
      }
    }
  }
});

// Messages to rooms the player does not look at, past the list's bound, through deliveries the
// launcher cut short: each counts once, however it arrived.
test('unseen messages count once each, by id', async () => {
  const rows = [
    // what, the rooms fed, the open tab, how the read again is answered (ms late, or fails once),
    // the badge each room must show
    { what: 'the bound drops counted messages before the read again', rooms: ['ru'], tab: 'all', late: 15000, want: { ru: 1200 } },
    { what: 'a late read again while the room keeps coming', rooms: ['ru'], tab: 'all', late: 3000, want: { ru: 1200 } },
    { what: 'two rooms lose events together', rooms: ['ru', 'en'], tab: 'all', late: 1000, want: { ru: 1200, en: 1200 } },
    { what: 'ALL with Developers open', rooms: ['all'], tab: 'dev', late: 3000, want: { all: 1200 } },
    { what: 'a read again that fails once', rooms: ['ru'], tab: 'all', late: 'once', want: { ru: 1200 } },
    { what: 'the open room at the newest', rooms: ['all'], tab: 'all', late: 3000, want: { all: 0 } },
    // A room that holds nothing: the stream brought nothing yet, or only other rooms' messages.
    { what: 'a room holding nothing loses most of a burst', rooms: ['ru'], tab: 'all', late: 1000, empty: ['ru'],
      lossAt: 0, lose: 700, want: { ru: 1200 } },
    { what: 'a room holding nothing loses a burst while another streams', rooms: ['ru', 'en'], lost: ['ru'],
      tab: 'all', late: 1000, empty: ['ru'], start: { ru: 300 }, lose: 700, want: { ru: 900, en: 500 } },
  ];
  for (const row of rows) {
    const svc = service();
    for (const room of ['all', 'ru', 'en']) if (!(row.empty || []).includes(room)) for (let i = 0; i < 200; i++) svc.add(room);
    const { lossAt = 300, lose = 80, lost = row.rooms, start = {} } = row;
    const on = (room, sent) => sent >= (start[room] || 0);
    let failed = false;
    let busy = false;
    const c = chatOn(svc, (path) => {
      if (!busy || !path.includes('after=')) return 0;
      if (row.late !== 'once') return row.late;
      if (failed) return 0;
      failed = true;
      return 'fail';
    });
    c.CH.room = row.tab;
    c.CH.chatRoom = 'all';
    for (const room of ['all', 'ru', 'en']) await c.g.chLoad(room);
    busy = true;
    // 1,200 messages a room at 50 a second (a room with a start begins there); the delivery at
    // `lossAt` loses `lose` messages of the rooms `lost`.
    let sent = 0;
    const stream = c.clock.every(() => {
      if (sent >= 1200) return;
      if (sent === lossAt) {
        for (const room of lost) for (let i = 0; i < lose; i++) svc.add(room);
        sent += lose;
        for (const room of row.rooms) if (on(room, sent)) c.g.chEvent('msg', svc.add(room));
        sent += 1;
        c.g.chLost(lost.map((room) => ['c_ev', 'msg', room]));
        return;
      }
      for (const room of row.rooms) if (on(room, sent)) c.g.chEvent('msg', svc.add(room));
      sent += 1;
    }, 20);
    await c.clock.advance(60000);
    c.clock.cancelTimer(stream);
    const got = Object.fromEntries(Object.keys(row.want).map((room) => [room, c.CH.unread[room] || 0]));
    assert.deepEqual(got, row.want, row.what);
  }
});

// A player reads back in a busy room long enough for the held run to pass its bound, then reads
// down to the newest while the reads after it are answered late or fail for a while: every
// message from the first row read to the newest passes through the view on the way, and only
// the end of the newest run lets go of the view.
test('a held run read down to the newest shows every message on the way', async () => {
  const ANSWERS = [
    // what, how a read after an id is answered while the player reads down
    ['0.3 s late', 300],
    ['3 s late', 3000],
    ['failing for 12 s', 'fail'],
  ];
  for (const rate of [5, 20, 50]) {
    for (const [late, how] of ANSWERS) {
      const at = `${rate}/s, answers ${late}`;
      const svc = service({ page: 400 });
      for (let i = 0; i < 300; i++) svc.add('all');
      let down = null;
      const c = chatOn(svc, (path) => {
        if (down == null || !path.includes('after=')) return 0;
        if (how !== 'fail') return how;
        return c.clock.now() - down < 12000 ? 'fail' : 0;
      });
      await c.g.chLoad('all');
      // The list fills to near the held bound, the player reads near its top, and the room goes
      // on until the held run passed its bound by far.
      const view = (i) => {
        const list = c.CH.msgs.all;
        const k = Math.max(0, Math.min(list.length - 9, i));
        c.CH.span = { key: 'all', first: list[k].id, last: list[Math.min(list.length - 1, k + 8)].id };
        return k;
      };
      c.g.chHold('all');
      view(20);
      for (let i = 0; i < 1380; i++) c.g.chEvent('msg', svc.add('all'));
      await c.clock.advance(0);
      const stream = c.clock.every(() => c.g.chEvent('msg', svc.add('all')), 1000 / rate);
      const R = c.CH.runs.all;
      await c.clock.advance(Math.max(30000, (300 / rate) * 1000));
      assert.notEqual(R.shown, R.live, `${at}: the held run never passed its bound`);
      // Reading down, 8 rows every 50 ms (9 in view); at the end of the run shown the player waits.
      const first = c.CH.span.first;
      const seen = new Set(c.CH.msgs.all.slice(20, 29).map((m) => m.id));
      down = c.clock.now();
      let back = false;
      let newest = null;
      for (let step = 0; step < 6000 && !back; step++) {
        const list = c.CH.msgs.all;
        const k = view(list.findIndex((m) => m.id >= c.CH.span.first) + 8);
        for (const m of list.slice(k, k + 9)) seen.add(m.id);
        if (k + 9 >= list.length) back = c.g.chRunEnd('all');
        // Back at the newest the view follows: what comes after shows as it comes.
        if (back) newest = c.CH.msgs.all.at(-1).id;
        await c.clock.advance(50);
      }
      c.clock.cancelTimer(stream);
      assert.ok(back, `${at}: never back at the newest`);
      assert.equal(R.shown, R.live, at);
      const missed = svc.rooms.all.map((m) => m.id).filter((id) => id >= first && id <= newest && !seen.has(id));
      assert.deepEqual(missed.slice(0, 5), [], `${at}: ${missed.length} messages never in view`);
    }
  }
});

// Older pages are read per room: one room's read that never answers, or fails, holds up no
// other's, and whichever ends, the room shown reads on while its view stays at its top.
test('older reads go per room, each with its own retries', async () => {
  const rows = [
    // what, how the open room's older reads are answered in turn
    { what: 'answered at once', ru: [0, 0, 0] },
    { what: 'failing once, then answered', ru: ['fail', 0, 0, 0] },
  ];
  for (const row of rows) {
    const svc = service();
    for (let i = 0; i < 300; i++) svc.add('all');
    for (let i = 0; i < 300; i++) svc.add('ru');
    let loaded = false;
    const answers = row.ru.slice();
    const c = chatOn(svc, (path) => {
      if (!loaded || !path.includes('before=')) return 0;
      return path.includes('room=all') ? 'hang' : answers.shift() ?? 0;
    });
    const box = c.doc.get('chMsgs');
    box.clientHeight = 400;
    box.scrollTop = 0;
    await c.g.chLoad('all');
    await c.g.chLoad('ru');
    loaded = true;
    // General's older read never answers; the player goes to RU, whose view is at its top.
    c.g.chOlderDue('all');
    c.CH.room = c.CH.chatRoom = 'ru';
    c.g.chOlderDue('ru');
    await c.clock.advance(20000);
    const older = c.reads.filter((p) => p.includes('before='));
    assert.equal(older.filter((p) => p.includes('room=all')).length, 1, row.what);
    assert.deepEqual([c.CH.msgs.ru.length, c.CH.full.ru], [300, true], row.what);
    assert.equal(older.filter((p) => p.includes('room=ru')).length, row.ru.length, row.what);
  }
});

// A service that answers an older read as if asked for the newest page brings nothing before
// the list's first message: the room's start counts as reached, and a view at its top asks no
// more, however long it stays there.
test('an older page with nothing older ends the reading back', async () => {
  const svc = service();
  for (let i = 0; i < 300; i++) svc.add('all');
  const read = svc.read;
  svc.read = (path) => read(path.replace(/&before=\d+/u, ''));
  // Past a few older reads the rest never answer, so that a page reading on ends the test.
  let older = 0;
  const c = chatOn(svc, (path) => (path.includes('before=') && ++older > 5 ? 'hang' : 0));
  const box = c.doc.get('chMsgs');
  box.clientHeight = 400;
  box.scrollTop = 0;
  await c.g.chLoad('all');
  c.g.chOlderDue('all');
  await c.clock.advance(20000);
  assert.equal(c.reads.filter((p) => p.includes('before=')).length, 1);
  assert.deepEqual([c.CH.msgs.all.length, c.CH.full.all], [100, true]);
});
