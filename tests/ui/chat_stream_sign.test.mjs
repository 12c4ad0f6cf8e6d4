// The polling that stands in for the chat's event stream, the events themselves, and signing
// in and out.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadChat, flush, msg } from './chat_support.mjs';

const paths = (c) => c.backend.calls.filter((x) => x[0] === 'c_api').map((x) => x[1].path);
const count = (c, p) => paths(c).filter((x) => x.startsWith(p)).length;

test('with the stream down, polling starts after 30 s and runs every 5 s while the window shows', async () => {
  const c = loadChat({ answers: { c_api: { msgs: [] } } });
  c.g.chPut('all', [msg(4)], false);
  c.g.streamState(false);
  await c.clock.advance(29999);
  assert.deepEqual(paths(c), []);
  await c.clock.advance(1);
  assert.deepEqual(paths(c), []);
  await c.clock.advance(5000);
  // First tick: presence, the Online block, and the newer messages of every list.
  assert.deepEqual(paths(c), ['hello', 'msgs?room=all&after=4', 'msgs?room=ru&limit=100', 'msgs?room=en&limit=100']);
  assert.equal(c.seen.live, 1);
  await c.clock.advance(25000);
  assert.equal(count(c, 'hello'), 1, 'presence every sixth tick');
  assert.equal(c.seen.live, 2, 'the Online block every third tick');
  assert.equal(count(c, 'msgs?room=all'), 6);
  // Hidden: ticks do nothing and are not counted; shown again, the count goes on.
  c.doc.hidden = true;
  await c.clock.advance(50000);
  assert.equal(count(c, 'msgs?room=all'), 6);
  c.doc.hidden = false;
  await c.clock.advance(5000);
  assert.equal(count(c, 'hello'), 2);
  assert.equal(c.seen.live, 3);
  // The stream back: polling stops.
  c.g.streamState(true);
  await c.clock.advance(60000);
  assert.equal(count(c, 'msgs?room=all'), 7);
  assert.equal(c.clock.pending(), 0);
});

test('a stream that comes back within 30 s starts no polling; going down twice starts one poll', async () => {
  const c = loadChat({ answers: { c_api: { msgs: [] } } });
  c.g.streamState(false);
  await c.clock.advance(20000);
  c.g.streamState(true);
  await c.clock.advance(60000);
  assert.deepEqual(paths(c), []);
  c.g.streamState(false);
  await c.clock.advance(40000);
  c.g.streamState(false);
  await c.clock.advance(40000);
  // Ticks at 35 and 40 s, then on through the second outage at 45 ... 80 s: one poll.
  assert.equal(count(c, 'msgs?room=all'), 10);
});

test('stream events: new messages, unread counts, translations, deletions, resets, ratings', async () => {
  const c = loadChat({ answers: { c_api: { msgs: [] } } });
  c.CH.room = 'ru';
  c.CH.chatRoom = 'ru';
  c.g.chEvent('msg', msg(1, { room: 'all' }));
  c.g.chEvent('msg', msg(1, { room: 'all' }));
  c.g.chEvent('msg', msg(2, { room: 'ru' }));
  assert.equal(c.CH.unread.all, 1, 'a repeated message counts once');
  assert.equal(c.CH.unread.ru || 0, 0, 'the open tab gets no count');
  c.g.chEvent('msg', msg(3, { room: 'en', orig: 'hey' }));
  assert.deepEqual(Array.from(c.CH.msgs.feed, (m) => m.id), [1, 2, 3]);
  assert.equal(c.CH.unread.feed, undefined, 'shown in the open tab');
  c.g.chEvent('msg_tr', { id: 3, ru: 'эй', en: 'hey' });
  assert.equal(c.CH.msgs.feed[2].ru, 'эй');
  c.g.chEvent('msg_del', { id: 2 });
  assert.deepEqual(Array.from(c.CH.msgs.feed, (m) => m.id), [1, 3]);
  c.g.chEvent('reset', { room: 'all' });
  assert.equal(c.CH.msgs.feed.length, 0);
  await flush();
  assert.equal(paths(c).at(-1), 'msgs?room=all&limit=100');
  c.g.chEvent('me', { rating: 1512.6, games: 4, wins: 3, losses: 1 });
  assert.deepEqual(JSON.parse(JSON.stringify(c.CH.prof)), { ok: true, rating: 1512.6, stats: { games: 4, wins: 3, losses: 1 } });
  c.g.chEvent('msg', null);
  c.g.chEvent('unknown', { id: 1 });
});

test('a message arriving while the Developers tab is open counts as unseen in its list', () => {
  const c = loadChat();
  c.CH.room = 'dev';
  c.CH.chatRoom = 'all';
  c.g.chEvent('msg', msg(1));
  assert.equal(c.CH.unread.all, 1);
});

const signedIn = { signed_in: true, steam: '42', name: 'Me', configured: true };
const signedOut = { signed_in: false, configured: true, local_found: true, local_name: 'Steamer' };

test('sign-in through the Steam account of this computer', async () => {
  const c = loadChat({ answers: { c_login_local: signedIn, c_api: { ok: true, rating: 1500 } }, storage: { chNoAuto: '1' } });
  await c.g.chLogin();
  await flush();
  assert.equal(c.CH.me.signed_in, true);
  assert.equal(c.store.getItem('chNoAuto'), null);
  assert.ok(!c.backend.names().includes('c_login'));
  assert.deepEqual(paths(c), ['hello', 'me']);
  assert.deepEqual(c.seen.toasts, [{ m: 'chSignedIn(name=Me)', err: false }]);
  assert.equal(c.CH.prof.rating, 1500);
  assert.equal(c.doc.get('chSendRow').hidden, false);
  assert.equal(c.doc.get('chLoginRow').hidden, true);
});

test('sign-in through the browser: the reason told, success, failure, and a cancelled wait', async () => {
  const cases = [
    // [c_login_local answer, c_login answer, notices, signed in at the end]
    [{ need_browser: true }, signedIn, ['chNeedBrowser', 'chSignedIn(name=Me)'], true],
    [{ no_steam: true }, signedIn, ['chNoSteam', 'chSignedIn(name=Me)'], true],
    [new Error('steam crashed'), new Error('timed out'), ['chWaitLogin', 'chLoginFail timed out'], false],
    [signedOut, new Error('cancelled'), ['chWaitLogin'], false],
  ];
  for (const [local, browser, notices, ok] of cases) {
    const c = loadChat({ answers: { c_login_local: local, c_login: browser, c_api: { ok: false } } });
    c.CH.me = signedOut;
    const done = c.g.chLogin();
    await flush();
    await done;
    assert.deepEqual(c.seen.toasts.map((x) => x.m), notices);
    assert.equal(!!(c.CH.me && c.CH.me.signed_in), ok);
    // A cancelled wait belongs to the click that took over: it leaves the waiting state alone.
    if (!(browser instanceof Error && browser.message === 'cancelled')) assert.equal(c.CH.waiting, false);
  }
});

test('after a sign-out by hand no automatic sign-in happens until the next sign-in by hand', async () => {
  const start = async (storage) => {
    const c = loadChat({ answers: { c_status: signedOut, c_login_local: signedIn, c_stream_up: true, c_api: { msgs: [] } }, storage });
    await c.g.chInit();
    await flush();
    return c;
  };
  const auto = await start({});
  assert.ok(auto.backend.names().includes('c_login_local'));
  assert.equal(auto.CH.me.signed_in, true);

  auto.backend.answers.c_logout = signedOut;
  await auto.g.chLogout();
  assert.equal(auto.store.getItem('chNoAuto'), '1');
  assert.equal(auto.CH.me.signed_in, false);
  assert.equal(auto.CH.prof, null);

  const after = await start(Object.fromEntries(auto.store.map));
  assert.ok(!after.backend.names().includes('c_login_local'));
  assert.equal(after.CH.me.signed_in, false);
});

test('a presence report the server answers signed out ends the sign-in without turning off auto sign-in', async () => {
  const c = loadChat({ answers: { c_api: { signed_in: false }, c_logout: signedOut } });
  c.CH.me = signedIn;
  c.CH.prof = { ok: true };
  await c.g.chHello();
  assert.equal(c.CH.me.signed_in, false);
  assert.equal(c.CH.prof, null);
  assert.equal(c.store.getItem('chNoAuto'), null);
});

test('start-up restores the queue and sends what was still unsent', async () => {
  const nowSec = 1_700_000_000;
  const c = loadChat({
    answers: { c_status: signedIn, c_stream_up: false, c_api: (a) => (a.path === 'say' ? { ok: true, id: 50 } : { msgs: [] }) },
    storage: { chOut: JSON.stringify([{ cid: 'k1', room: 'en', text: 'left over', ts: nowSec - 30, state: 'sending' }]), chRoom: 'en' },
  });
  await c.g.chInit();
  await flush();
  assert.equal(c.CH.room, 'en');
  const say = c.backend.calls.find((x) => x[0] === 'c_api' && x[1].path === 'say');
  assert.deepEqual(JSON.parse(JSON.stringify(say[1].body)), { room: 'en', text: 'left over', cid: 'k1' });
  assert.equal(c.CH.out.length, 0);
  assert.ok(c.CH.msgs.en.some((m) => m.id === 50));
});
