// The chat's runs against a scripted service whose ids are not consecutive: a busy room, the
// player returning to the newest, scrolling up and switching rooms while history reads are
// answered late, fail or never answer. Every run the page holds must be a stretch of the
// service's own list with nothing missing, the row being read must stay, a room with history
// must never show empty, and each unseen message must count once.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadChat } from './chat_support.mjs';

// The service: per room its messages in order, ids growing by 2 to 4 (never guessable).
function service() {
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
    if (after != null) msgs = list.filter((m) => m.id > after);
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
  ];
  for (const row of rows) {
    const svc = service();
    for (const room of ['all', 'ru', 'en']) for (let i = 0; i < 200; i++) svc.add(room);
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
    // 1,200 messages a room at 50 a second; the 300th delivery of each room loses 80 of them.
    let sent = 0;
    const stream = c.clock.every(() => {
      if (sent >= 1200) return;
      if (sent === 300) {
        for (const room of row.rooms) for (let i = 0; i < 80; i++) svc.add(room);
        sent += 80;
        for (const room of row.rooms) c.g.chEvent('msg', svc.add(room));
        sent += 1;
        c.g.chLost(row.rooms.map((room) => ['c_ev', 'msg', room]));
        return;
      }
      for (const room of row.rooms) c.g.chEvent('msg', svc.add(room));
      sent += 1;
    }, 20);
    await c.clock.advance(60000);
    c.clock.cancelTimer(stream);
    const got = Object.fromEntries(Object.keys(row.want).map((room) => [room, c.CH.unread[room] || 0]));
    assert.deepEqual(got, row.want, row.what);
  }
});
