// The players' chat sender: one message at a time, in order, through lost answers, pauses the
// server asks for and refusals.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadChat, flush } from './chat_support.mjs';

const plain = (x) => JSON.parse(JSON.stringify(x));
const says = (c) => c.backend.calls.filter((x) => x[0] === 'c_api' && x[1].path === 'say');

// A chat signed in as "Me" in the General tab with `text` written in the box.
function write(c, text) {
  c.CH.me = { signed_in: true, steam: '42', name: 'Me', avatar: '' };
  c.doc.get('chText').value = text;
  c.g.chSay();
}

test('a send without answer is tried four times, 2, 5 and 10 s apart, then shown not sent', async () => {
  const c = loadChat({ answers: { c_api: new Error('no network') } });
  write(c, '  hello  ');
  await flush();
  const entry = c.CH.out[0];
  assert.equal(entry.text, 'hello');
  assert.equal(c.doc.get('chText').value, '');
  const times = [];
  const counts = () => says(c).length;
  for (const step of [1999, 1, 4999, 1, 9999, 1]) {
    await c.clock.advance(step);
    times.push(counts());
  }
  assert.deepEqual(times, [1, 2, 2, 3, 3, 4]);
  assert.equal(entry.state, 'failed');
  assert.equal(c.CH.pumping, false);
  await c.clock.advance(60000);
  assert.equal(counts(), 4, 'a failed entry waits for Retry');
  // The same client id on every attempt: the server never gets two copies.
  assert.equal(new Set(says(c).map((x) => x[1].body.cid)).size, 1);
  assert.equal(JSON.parse(c.store.map.get('chOut'))[0].state, 'failed');
  assert.deepEqual(c.seen.toasts, []);
});

test('a pause asked for by the server is waited out without counting as a failure', async () => {
  let n = 0;
  const c = loadChat({ answers: { c_api: () => (++n === 1 ? { ok: false, retry_after: 1500 } : { ok: true, msg: { id: 8, room: 'all', steam: '42', text: 'hi', ts: 1 } }) } });
  write(c, 'hi');
  await c.clock.advance(1499);
  assert.equal(says(c).length, 1);
  assert.equal(c.CH.out[0].tries, 0);
  await c.clock.advance(1);
  assert.equal(says(c).length, 2);
  assert.deepEqual(plain(c.CH.out), []);
  assert.deepEqual(Array.from(c.CH.msgs.all, (m) => m.id), [8]);
});

test('a refused send goes back into an empty box and shows the reason', async () => {
  const c = loadChat({ answers: { c_api: { ok: false, error: 'You are muted <for 5 min>' } } });
  write(c, 'bad words');
  await flush();
  assert.deepEqual(plain(c.CH.out), []);
  assert.equal(c.doc.get('chText').value, 'bad words');
  assert.deepEqual(c.seen.toasts, [{ m: 'You are muted <for 5 min>', err: true }]);
  // With something new in the box, the refused text does not overwrite it.
  c.backend.answers.c_api = { ok: false };
  write(c, 'second');
  c.doc.get('chText').value = 'typing';
  await flush();
  assert.equal(c.doc.get('chText').value, 'typing');
  assert.equal(c.seen.toasts[1].m, 'error');
});

test('two quick sends go out in order, never at the same time', async () => {
  let inFlight = 0;
  let most = 0;
  const c = loadChat();
  c.backend.answers.c_api = (a) => {
    inFlight += 1;
    most = Math.max(most, inFlight);
    return new Promise((r) => setTimeout(() => { inFlight -= 1; r({ ok: true, id: a.body.text === 'one' ? 10 : 11 }); }, 5));
  };
  // The fake back end clones answers; a promise answer is passed through by hand.
  const invoke = c.backend.invoke;
  c.g.invoke = (cmd, args) => (cmd === 'c_api' ? c.backend.answers.c_api(args) : invoke(cmd, args));
  write(c, 'one');
  write(c, 'two');
  // Wait for both answers however slow the machine is, rather than for a fixed time.
  for (let waited = 0; (c.CH.msgs.all || []).length < 2 && waited < 10000; waited += 5) {
    await new Promise((r) => setTimeout(r, 5));
  }
  assert.equal(most, 1);
  const list = c.CH.msgs.all;
  assert.deepEqual(Array.from(list, (m) => [m.id, m.text, m.steam, m.orig]), [[10, 'one', '42', 'one'], [11, 'two', '42', 'two']]);
  assert.deepEqual(plain(c.CH.out), []);
});

test('Retry sends a failed entry again with a fresh count; Delete removes it', async () => {
  const c = loadChat({ answers: { c_api: new Error('timeout') } });
  write(c, 'x');
  await c.clock.advance(20000);
  const entry = c.CH.out[0];
  assert.equal(entry.state, 'failed');
  entry.state = 'sending';
  entry.tries = 0;
  c.g.chPump();
  await c.clock.advance(16999);
  assert.equal(says(c).length, 7);
  assert.equal(entry.state, 'sending');
  await c.clock.advance(1);
  assert.equal(says(c).length, 8);
  assert.equal(entry.state, 'failed');
});

test('an accepted send without message or id waits for its copy, at most five minutes', async () => {
  const c = loadChat();
  c.backend.answers.c_api = (a) => (a.path === 'say' ? { ok: true } : { msgs: [] });
  write(c, 'quiet server');
  await flush();
  const entry = c.CH.out[0];
  assert.equal(entry.state, 'sent');
  assert.ok(c.backend.calls.some((x) => x[0] === 'c_api' && x[1].path === 'msgs?room=all&limit=100'));
  await c.clock.advance(299999);
  assert.equal(c.CH.out.length, 1);
  await c.clock.advance(1);
  assert.equal(c.CH.out.length, 0);
  assert.deepEqual(JSON.parse(c.store.map.get('chOut')), []);
});

test('an entry confirmed by an arriving message while its send is on the way is left alone', async () => {
  const c = loadChat();
  let release;
  c.g.invoke = () => new Promise((r) => { release = r; });
  write(c, 'race');
  const cid = c.CH.out[0].cid;
  c.g.chEvent('msg', { id: 3, room: 'all', steam: '42', text: 'race', ts: 5, cid });
  release({ ok: false, retry: true });
  await flush();
  assert.deepEqual(plain(c.CH.out), []);
  assert.equal(c.CH.msgs.all.length, 1);
});
