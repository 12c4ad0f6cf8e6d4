// The players' chat lists: the switch to one feed, ordering, confirmations of queued messages,
// mentions, and the shape of hostile data.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadChat, msg } from './chat_support.mjs';

// Values from the page's context are compared as plain data.
const plain = (x) => JSON.parse(JSON.stringify(x));
const ids = (list) => Array.from(list || [], (m) => m.id);

test('the first message with orig turns the room lists into one feed, each message once', () => {
  const c = loadChat();
  c.g.chPut('all', [msg(1), msg(3)], false);
  c.g.chPut('ru', [msg(2, { room: 'ru' }), msg(3, { text: 'other copy' })], false);
  c.g.chPut('en', [msg(4, { room: 'en' })], false);
  c.CH.unread.ru = 5;
  c.CH.full.all = true;
  assert.equal(c.g.chFeedSeen([msg(9)]), false, 'no orig: rooms stay');
  assert.equal(c.g.chFeedSeen([msg(9, { orig: null })]), true, 'orig present, whatever its value');
  assert.deepEqual(plain(Object.keys(c.CH.msgs)), ['feed']);
  assert.deepEqual(ids(c.CH.msgs.feed), [1, 2, 3, 4]);
  assert.equal(c.CH.msgs.feed[2].text, 'm3', 'the first copy of an id is kept');
  assert.deepEqual(plain(c.CH.unread), {});
  assert.ok(!c.CH.full.feed, 'nothing known of its start');
  assert.equal(c.g.chKey('ru'), 'feed');
  assert.equal(c.g.chFeedSeen([msg(10, { orig: 'x' })]), false, 'for good, once');
});

test('a history answer with orig switches the lists and lands in the feed', async () => {
  const c = loadChat({ answers: { c_api: { msgs: [msg(2), msg(5, { orig: 'hi', ru: 'привет' })] } } });
  c.g.chPut('en', [msg(2)], false);
  await c.g.chLoad('ru');
  assert.deepEqual(plain(c.backend.calls[0]), ['c_api', { path: 'msgs?room=ru&limit=100' }]);
  assert.deepEqual(ids(c.CH.msgs.feed), [2, 5]);
  assert.equal(c.CH.msgs.ru, undefined);
});

test('history queries: first read, newer than the newest held, older than the oldest held', async () => {
  const c = loadChat({ answers: { c_api: (a) => (a.path.includes('before') ? { msgs: [msg(1)] } : { msgs: [] }) } });
  c.g.chPut('en', [msg(7), msg(9)], false);
  await c.g.chLoad('en', 'new');
  await c.g.chLoad('en', 'older');
  c.CH.feed = true;
  c.g.chPut('feed', [msg(4)], false);
  await c.g.chLoad('feed', 'new');
  assert.deepEqual(c.backend.calls.map((x) => x[1].path), [
    'msgs?room=en&after=9', 'msgs?room=en&limit=100&before=7', 'msgs?room=all&after=4']);
  assert.equal(c.CH.full.en, true, 'fewer than 100 older ones: nothing more to read');
});

test('deleted ids in a history answer leave the list', async () => {
  const c = loadChat({ answers: { c_api: { msgs: [], deleted: [2, 99] } } });
  c.g.chPut('all', [msg(1), msg(2), msg(3)], false);
  c.CH.shown = true;
  await c.g.chLoad('all', 'new');
  assert.deepEqual(ids(c.CH.msgs.all), [1, 3]);
  assert.equal(c.seen.renders, 1);
});

test('messages are kept by id order; a known id is replaced without counting as a change', () => {
  const c = loadChat();
  assert.equal(c.g.chPut('all', [msg(5), msg(2), msg(9)], false), true);
  assert.equal(c.g.chPut('all', [msg(5, { text: 'edited' })], false), false);
  assert.equal(c.g.chPut('all', [msg(7), null, { id: 'x' }, 'text'], false), true);
  assert.deepEqual(ids(c.CH.msgs.all), [2, 5, 7, 9]);
  assert.equal(c.CH.msgs.all[1].text, 'edited');
});

test('a list keeps its newest messages, found by id', () => {
  const rows = [
    // what, how the list is fed, the ids held after, whether the last put changed the list
    { what: 'a burst past the bound', feed: [[1, 600]], held: [101, 600], changed: true },
    { what: 'older than everything kept', feed: [[1, 500], [-5, -1]], held: [1, 500], changed: false },
    { what: 'a gap filled in the middle', feed: [[1, 250], [300, 549], [260, 260]], held: [2, 549], changed: true },
  ];
  for (const row of rows) {
    const c = loadChat();
    c.CH.full.all = true;
    let changed;
    for (const [from, to] of row.feed) {
      const list = [];
      for (let id = from; id <= to; id++) list.push(msg(id));
      changed = c.g.chPut('all', list, true);
    }
    const held = ids(c.CH.msgs.all);
    assert.equal(held.length, 500, row.what);
    assert.deepEqual([held[0], held.at(-1)], row.held, row.what);
    assert.deepEqual(held, [...held].sort((a, b) => a - b), row.what);
    assert.equal(changed, row.changed, row.what);
    assert.equal(c.CH.ids.all.size, held.length, row.what);
    for (const m of c.CH.msgs.all) assert.equal(c.CH.ids.all.get(m.id), m, row.what);
    assert.equal(c.CH.ids.all.has(row.held[0] - 1), false, row.what);
    // What the bound dropped can be read again: the list no longer counts as complete.
    if (row.feed.length === 1) assert.equal(c.CH.full.all, false, row.what);
  }
});

test('a list the player scrolled up in keeps what was read back while live messages arrive', async () => {
  const range = (from, to, extra) => Array.from({ length: to - from + 1 }, (_, i) => msg(from + i, extra));
  const c = loadChat({ answers: { c_api: { msgs: range(1, 100) } } });
  const span = (key) => [c.CH.msgs[key].length, c.CH.msgs[key][0].id, c.CH.msgs[key].at(-1).id];
  c.g.chPut('all', range(101, 600), false);
  c.g.chPut('ru', range(1, 500, { room: 'ru' }), false);
  // Scrolled up: the view holds the list and reads back 100 older messages.
  c.g.chHold('all');
  await c.g.chLoad('all', 'older');
  assert.equal(c.CH.full.all, false, 'a full page of 100: more to read');
  c.g.chPut('all', range(601, 700), true);
  c.g.chPut('ru', range(501, 600, { room: 'ru' }), true);
  assert.deepEqual(span('all'), [700, 1, 700], 'nothing read back or on screen leaves');
  assert.deepEqual(span('ru'), [500, 101, 600], 'a list not in view keeps its bound');
  assert.equal(c.CH.ids.all.size, 700);
  // Back at the newest (or on another tab): the list returns to its bound at once.
  assert.equal(c.g.chHold(null), true);
  assert.deepEqual(span('all'), [500, 201, 700]);
  assert.equal(c.CH.ids.all.has(200), false);
  c.g.chPut('all', range(701, 701), true);
  assert.deepEqual(span('all'), [500, 202, 701]);
});

// The view held in the newest run while live messages arrive: past its larger bound the run
// is trimmed from the end farther from the rows on screen. When that is the new end, the rows
// held stand as a run of their own and the newest run goes on below them; back at the newest,
// that run shows at once, without a read.
test('a held list keeps its larger bound, trimmed from the end farther from the rows on screen', async () => {
  const range = (from, to, extra) => Array.from({ length: to - from + 1 }, (_, i) => msg(from + i, extra));
  const rows = [
    // what, the rows on screen, the ids shown after 100 more live messages, the newest run apart
    { what: 'read near the newest: the oldest go', span: [1490, 1495], held: [101, 1600], apart: null },
    { what: 'read near the top: the newest go', span: [5, 10], held: [1, 1500], apart: [1501, 1600] },
    { what: 'read in the middle: the farther end, then both', span: [795, 800], held: [48, 1547], apart: [1548, 1600] },
  ];
  for (const row of rows) {
    const c = loadChat({ answers: { c_api: new Error('Network: not asked') } });
    c.g.chHold('all');
    c.g.chPut('all', range(1, 1500), false);
    c.CH.span = { key: 'all', first: row.span[0], last: row.span[1] };
    // A mention of the player comes while the newest end is apart.
    c.CH.me = { signed_in: true, steam: '1', name: 'Kell' };
    c.g.chPut('all', [...range(1501, 1599), msg(1600, { text: '@Kell here' })], true);
    const R = c.CH.runs.all;
    assert.equal(c.CH.msgs.all.length, 1500, row.what);
    assert.deepEqual([c.CH.msgs.all[0].id, c.CH.msgs.all.at(-1).id], row.held, row.what);
    assert.equal(c.CH.ids.all.size, 1500, row.what);
    assert.ok(c.CH.ids.all.has(row.span[0]) && c.CH.ids.all.has(row.span[1]), `${row.what}: rows on screen stay`);
    assert.deepEqual(R.live === R.shown ? null : [R.live.msgs[0].id, R.live.msgs.at(-1).id], row.apart, row.what);
    // Held apart, newer messages go to the newest run, none below the rows held.
    c.g.chPut('all', range(1601, 1610), true);
    assert.equal(c.CH.msgs.all.at(-1).id, row.apart ? row.held[1] : 1610, row.what);
    // Back at the newest: its run at once, within the bound of 500, the mention in it; nothing read.
    c.g.chHold(null);
    await c.clock.advance(0);
    assert.equal(c.backend.calls.length, 0, row.what);
    const got = ids(c.CH.msgs.all);
    assert.equal(got.at(-1), 1610, row.what);
    assert.ok(got.length <= 500 && got.includes(1600), row.what);
    assert.ok(got.every((id, i) => i === 0 || id === got[i - 1] + 1), `${row.what}: a gap in ${got[0]}..${got.at(-1)}`);
  }
});

// Held on an older run while the newest goes on apart, back at the newest and up to its top: an
// older page that meets the rows held makes the two one run again; one that stops short leaves
// them apart. The answer comes after more live messages.
test('two runs are joined only when a read proves them one stretch', async () => {
  const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => msg(from + i));
  const rows = [
    // what, the newest run's first message, the older page's answer, the shown run's first after
    // (the run held kept its newest 500 once let go)
    { what: 'the page reaches the rows held', top: 1501, answer: [1401, 1500], first: 1001 },
    { what: 'the page stops short of them', top: 1651, answer: [1551, 1650], first: 1551 },
  ];
  for (const row of rows) {
    const c = loadChat({ answers: { c_api: { msgs: range(...row.answer) } } });
    c.g.chHold('all');
    c.g.chPut('all', range(1, 1500), false);
    c.CH.span = { key: 'all', first: 5, last: 10 };
    c.g.chPut('all', range(1501, 1700), true);
    const held = c.CH.runs.all.shown;
    c.g.chHold(null);
    assert.equal(c.CH.runs.all.runs.includes(held), true, `${row.what}: the run held is kept below`);
    c.g.chRunCutTop(c.CH.runs.all.live, row.top - 1501);
    c.g.chHold('all');
    c.CH.span = { key: 'all', first: row.top, last: row.top + 5 };
    const load = c.g.chLoad('all', 'older');
    c.g.chPut('all', range(1701, 1720), true);
    await load;
    const got = ids(c.CH.msgs.all);
    assert.deepEqual([got[0], got.at(-1)], [row.first, 1720], row.what);
    assert.ok(got.every((id, i) => i === 0 || id === got[i - 1] + 1), `${row.what}: a gap in ${got[0]}..${got.at(-1)}`);
    assert.equal(c.CH.runs.all.runs.includes(held), row.first !== 1001, row.what);
  }
});

// Messages read again after the launcher dropped some count as unseen as live ones do: in a
// room not open, or with the window hidden; an open room in view counts none.
test('messages read again after dropped events count as unseen where live ones would', async () => {
  const range = (from, to, room) => Array.from({ length: to - from + 1 }, (_, i) => msg(from + i, { room }));
  const rows = [
    { what: 'a room not open', room: 'ru', hidden: false, unread: 600 },
    { what: 'the open room, window hidden', room: 'all', hidden: true, unread: 600 },
    { what: 'the open room in view', room: 'all', hidden: false, unread: 0 },
  ];
  for (const row of rows) {
    const c = loadChat({ answers: { c_api: { msgs: range(11, 610, row.room) } }, hidden: row.hidden });
    c.CH.shown = true;
    c.g.chPut(row.room, range(1, 10, row.room), false);
    // The launcher kept the newest 500 of the delivery and dropped the 100 before them.
    for (let id = 111; id <= 610; id++) c.g.chEvent('msg', msg(id, { room: row.room }));
    c.g.chLost([['c_ev', 'msg', row.room]]);
    await c.clock.advance(0);
    assert.deepEqual(c.backend.calls.map((x) => x[1].path), [`msgs?room=${row.room}&after=10`], row.what);
    assert.equal(c.CH.unread[row.room] || 0, row.unread, row.what);
  }
});

test('a room whose messages the launcher dropped reads them again after the newest it held before', async () => {
  const c = loadChat({ answers: { c_api: (a) => ({ msgs: a.path.includes('all&after=10') ? [msg(15), msg(16), msg(17)] : [] }) } });
  c.CH.shown = true;
  c.g.chPut('all', [msg(10)], false);
  // One delivery: the messages the launcher kept of the room, then what it dropped.
  for (const id of [17, 18]) c.g.chEvent('msg', msg(id));
  c.g.chEvent('msg', msg(3, { room: 'ru' }));
  c.g.chLost([['c_ev', 'msg', 'all'], ['c_ev', 'msg', 'ru'], ['c_ev', 'presence'], ['net']]);
  await c.clock.advance(0);
  assert.deepEqual(c.backend.calls.map((x) => x[1].path).sort(), ['msgs?room=all&after=10', 'msgs?room=ru&limit=100']);
  assert.deepEqual(ids(c.CH.msgs.all), [10, 15, 16, 17, 18]);
  // A later delivery starts from what the list holds then.
  c.backend.calls.length = 0;
  c.g.chLost([['c_ev', 'msg', 'all']]);
  await c.clock.advance(0);
  assert.deepEqual(c.backend.calls.map((x) => x[1].path), ['msgs?room=all&after=18']);
});

test('a burst of live messages adds rows instead of redrawing, and counts the unseen room', () => {
  const c = loadChat();
  c.CH.shown = true;
  for (let id = 1; id <= 1200; id++) c.g.chEvent('msg', msg(id, { room: id % 3 ? 'all' : 'ru' }));
  assert.equal(c.seen.renders, 0, 'no full redraw for a new message');
  assert.equal(c.seen.appends, 800);
  assert.equal(c.CH.unread.ru, 400);
  assert.equal(c.CH.unread.all || 0, 0);
  assert.deepEqual([c.CH.msgs.all.length, c.CH.msgs.ru.length], [500, 400]);
  // A translation finds its message by id and redraws that row alone (on a translated tab).
  c.CH.room = 'ru';
  c.CH.chatRoom = 'ru';
  c.g.chEvent('msg_tr', { id: 1197, ru: 'эй', en: 'hey' });
  assert.equal(c.CH.ids.ru.get(1197).ru, 'эй');
  assert.deepEqual([c.seen.rows, c.seen.renders], [1, 0]);
});

test('an arriving message confirms its queued copy: by client id, or by text within 120 s', () => {
  const c = loadChat();
  c.CH.me = { signed_in: true, steam: '42', name: 'Me' };
  const T0 = 1_700_000_000;
  c.CH.out.push(
    { cid: 'a1', room: 'all', text: 'hello', ts: T0, state: 'sending', tries: 0 },
    { cid: 'b2', room: 'all', text: 'again', ts: T0, state: 'sent', tries: 0 },
    { cid: 'c3', room: 'all', text: 'late', ts: T0, state: 'sent', tries: 0 },
  );
  c.g.chPut('all', [msg(1, { cid: 'a1', steam: '42', text: 'hello' })], true);
  assert.deepEqual(plain(c.CH.out.map((e) => e.cid)), ['b2', 'c3']);
  // Same text from someone else, or from the player two minutes later: not the copy.
  c.g.chPut('all', [msg(2, { steam: '43', text: 'again', ts: T0 + 1 })], true);
  c.g.chPut('all', [msg(3, { steam: 42, text: 'late', ts: T0 + 120 })], true);
  assert.deepEqual(plain(c.CH.out.map((e) => e.cid)), ['b2', 'c3']);
  c.g.chPut('all', [msg(4, { steam: 42, text: 'again', ts: T0 + 119 })], true);
  assert.deepEqual(plain(c.CH.out.map((e) => e.cid)), ['c3']);
  assert.deepEqual(JSON.parse(c.store.map.get('chOut')).map((e) => e.cid), ['c3']);
});

test('live mentions beep once per batch, never twice for one message, never for history', () => {
  const c = loadChat();
  c.CH.me = { signed_in: true, steam: '42', name: 'Ab Cd' };
  const at = (id, text, steam = '7') => msg(id, { text, steam });
  c.g.chPut('all', [at(1, 'hi @ab cd'), at(2, '@AB CD look')], false);
  assert.equal(c.seen.beeps, 0, 'history');
  c.g.chPut('all', [at(3, 'hi @Ab Cd'), at(4, '@ab cd again'), at(5, 'no mention')], true);
  assert.equal(c.seen.beeps, 1);
  c.g.chPut('all', [at(3, 'hi @Ab Cd')], true);
  assert.equal(c.seen.beeps, 1, 'same message again');
  c.g.chPut('all', [at(6, 'me to @Ab Cd', '42')], true);
  assert.equal(c.seen.beeps, 1, 'own message');
  c.CH.me.name = '';
  c.g.chPut('all', [at(7, '@')], true);
  assert.equal(c.seen.beeps, 1, 'no name, no mention');
});

test('mentions mark the longest author name; names are plain text, never patterns or markup', () => {
  const c = loadChat();
  const { chMarks, chNames } = c.g;
  const names = chNames([msg(1, { name: 'Ab' }), msg(2, { name: 'Ab Cd' }), msg(3, { name: 'Ab' }), msg(4, { name: '' })]);
  assert.deepEqual(plain(names), ['Ab Cd', 'Ab']);
  assert.equal(chMarks('hi @Ab Cd and @Ab', names, 'Ab Cd'),
    'hi <span class="mention me">@Ab Cd</span> and <span class="mention">@Ab</span>');
  const hostile = [
    // [author name, escaped text, marked result]
    ['a.*', '@a.* @abc', '<span class="mention">@a.*</span> @abc'],
    ['$&(', '@$&amp;(', '<span class="mention">@$&amp;(</span>'],
    ['<b>x</b>', '@&lt;b&gt;x&lt;/b&gt;', '<span class="mention">@&lt;b&gt;x&lt;/b&gt;</span>'],
    ['"q"', '@&quot;q&quot;', '<span class="mention">@&quot;q&quot;</span>'],
    ['[', '@[ @ @@', '<span class="mention">@[</span> @ @@'],
  ];
  for (const [name, text, want] of hostile) assert.equal(chMarks(text, [name], null), want, name);

  // The player's last message went with the bound: a mention of the player is still marked.
  c.g.chPut('all', [msg(1, { name: 'Me', steam: '42' })], false);
  for (let id = 2; id <= 501; id++) c.g.chPut('all', [msg(id, { text: id === 501 ? '@Me hi' : 'x' })], true);
  assert.equal(c.CH.ids.all.has(1), false);
  const kept = chNames(c.CH.msgs.all, 'Me');
  assert.deepEqual(plain(kept), ['Ana', 'Me']);
  assert.equal(chMarks('@Me hi', kept, 'Me'), '<span class="mention me">@Me</span> hi');
  assert.deepEqual(plain(chNames(c.CH.msgs.all, null)), ['Ana'], 'signed out: authors only');
});

test('the shown text: the tab\'s translation when there is one, else the source text', () => {
  const c = loadChat();
  const m = msg(1, { text: 'fallback', orig: 'hola', ru: 'привет', en: '' });
  assert.equal(c.g.chText(m, 'all'), 'hola');
  assert.equal(c.g.chText(m, 'ru'), 'привет');
  assert.equal(c.g.chText(m, 'en'), 'hola');
  assert.equal(c.g.chText(msg(2, { text: '<i>x</i>' }), 'ru'), '<i>x</i>');
});

test('avatars only from https or embedded pictures', () => {
  const c = loadChat();
  const table = [
    ['https://avatars.example/a.jpg', true],
    ['HTTPS://avatars.example/a.jpg', true],
    ['data:image/png;base64,AAAA', true],
    ['http://avatars.example/a.jpg', false],
    ['javascript:alert(1)', false],
    ['data:text/html,<script>1</script>', false],
    [' https://x.example/a.jpg', false],
    ['//x.example/a.jpg', false],
    [null, false],
    [{ toString: () => 'https://x' }, true],
  ];
  for (const [addr, ok] of table) assert.equal(c.g.chAvatarUrl(addr) !== '', ok, String(addr));
});

test('the stored queue at start: fresh counts, accepted entries ten minutes old dropped, junk ignored', () => {
  const c = loadChat();
  const now = 1_700_000_600;
  const stored = JSON.stringify([
    { cid: 'a', room: 'ru', text: 'sending', ts: now - 5000, state: 'sending', tries: 3 },
    { cid: 'b', room: 'all', text: 'old sent', ts: now - 600, state: 'sent' },
    { cid: 'c', room: 'en', text: 'recent sent', ts: now - 120, state: 'sent' },
    { cid: 'd', room: 'xx', text: 'failed', ts: now, state: 'failed' },
    { cid: '', text: 'no id', ts: now, state: 'sending' },
    { cid: 'e', text: 42, ts: now, state: 'sending' },
    null,
  ]);
  const out = c.g.chOutParse(stored, now);
  assert.deepEqual(plain(out.map((e) => [e.cid, e.room, e.state, e.tries])),
    [['a', 'ru', 'sending', 0], ['c', 'en', 'sent', 0], ['d', 'all', 'failed', 0]]);
  assert.deepEqual(plain(c.g.chOutParse('{not json', now)), []);
  assert.deepEqual(plain(c.g.chOutParse('{"a":1}', now)), []);
});
