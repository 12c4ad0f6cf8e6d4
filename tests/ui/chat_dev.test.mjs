// The developers' chat: the picture limit, the thread's picture addresses, polling only while
// its tab is open and the window shows, and redrawing only when the message ids change.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, noteStandIns } from './page_context.mjs';
import { fakeBackend, fakeDocument, t } from './home_support.mjs';
import { fakeClock, flush } from './chat_support.mjs';

const notes = noteStandIns(t);

class FakeReader {
  readAsDataURL(file) { this.result = `data:${file.type};base64,${file.size}`; this.onload(); }
}

function loadDev(answers = {}) {
  const backend = fakeBackend(answers);
  const doc = fakeDocument();
  const clock = fakeClock(0);
  const toasts = [];
  const page = loadPage({
    parts: ['11-dom.js', '50-fb.js'],
    names: ['FB', 'globalThis'],
    globals: {
      invoke: backend.invoke,
      document: doc,
      $: (id) => doc.get(id),
      t,
      note: notes.note,
      toast: (m, err) => toasts.push([notes.shown(m), !!err]),
      toastErr: (m) => toasts.push([String(m), true]),
      dayTime: () => 'when',
      open: () => {},
      show: (e, on) => { if (e) e.hidden = !on; },
      FileReader: FakeReader,
      every: clock.every,
      later: clock.later,
      cancelTimer: clock.cancelTimer,
      onLangChange: () => {},
      chNoService: () => false,
      chScrollTo: (box, y) => { box.scrollTop = y; },
    },
  });
  return { ...page, g: page.globalThis, backend, doc, clock, toasts };
}

test('a picture of exactly 8 MiB is attached, one byte more is refused', () => {
  const d = loadDev();
  const MiB8 = 8 * 1024 * 1024;
  d.g.fbAddFile({ size: MiB8, type: 'image/png' });
  d.g.fbAddFile({ size: MiB8 + 1, type: 'image/png' });
  d.g.fbAddFile(null);
  assert.equal(d.FB.pics.length, 1);
  assert.deepEqual(d.toasts, [['fbTooBig', true]]);
  assert.equal(d.doc.get('fbPics').hidden, false);
});

test('thread pictures: the name and the user id are encoded; only web addresses serve as base', () => {
  const d = loadDev();
  assert.equal(d.g.fbImageUrl('https://fb.example/img/', 'a b&c.png', 'u?1&x'),
    'https://fb.example/img/a%20b%26c.png?uid=u%3F1%26x');
  assert.equal(d.g.fbImageUrl('http://127.0.0.1:4000/i/', '../x', 'u'), 'http://127.0.0.1:4000/i/..%2Fx?uid=u');
  for (const base of ['javascript:alert(1)//', 'file:///etc/', '', null, 'data:image/png,']) {
    assert.equal(d.g.fbImageUrl(base, 'x.png', 'u'), '', String(base));
  }
});

test('sending pictures without text; a failure keeps text and pictures', async () => {
  const d = loadDev({ fb_send: new Error('service down'), fb_thread: { messages: [] } });
  d.doc.get('fbName').value = 'Tester';
  d.g.fbAddFile({ size: 10, type: 'image/png' });
  await d.g.fbSend();
  assert.deepEqual(d.toasts, [['service down', true]]);
  assert.equal(d.FB.pics.length, 1);
  assert.equal(d.doc.get('fbSend').disabled, false);
  d.backend.answers.fb_send = { ok: true };
  await d.g.fbSend();
  const sent = d.backend.calls.filter((c) => c[0] === 'fb_send');
  assert.deepEqual(JSON.parse(JSON.stringify(sent[1][1])), { text: '', images: ['data:image/png;base64,10'] });
  assert.equal(d.backend.calls.filter((c) => c[0] === 'fb_set_name')[0][1].name, 'Tester');
  assert.equal(d.FB.pics.length, 0);
  assert.deepEqual(d.toasts.at(-1), ['fbSent', false]);
  // Nothing to send: no call at all.
  const before = d.backend.calls.length;
  d.doc.get('fbText').value = '   ';
  await d.g.fbSend();
  assert.equal(d.backend.calls.length, before);
});

test('the thread is read every 20 s only while its tab is open and the window shows', async () => {
  const d = loadDev({ fb_thread: { messages: [] } });
  const reads = () => d.backend.calls.filter((c) => c[0] === 'fb_thread').length;
  d.g.fbWatch();
  await d.clock.advance(60000);
  assert.equal(reads(), 0);
  d.FB.open = true;
  d.g.fbWatch();
  await d.clock.advance(40000);
  assert.equal(reads(), 3);
  d.doc.hidden = true;
  d.g.fbWatch();
  await d.clock.advance(60000);
  assert.equal(reads(), 3);
  d.doc.hidden = false;
  d.g.fbWatch();
  d.FB.open = false;
  d.g.fbWatch();
  await d.clock.advance(60000);
  assert.equal(reads(), 4);
});

test('the thread is redrawn only when its message ids change', async () => {
  const m = (id, text) => ({ id, author: id % 2 ? 'dev' : 'me', name: '<b>Me</b>', ts: 1, text, images: ['p.png'] });
  const d = loadDev({ fb_thread: { messages: [m(1, 'a')], img_base: 'https://fb.example/', uid: 'u1' } });
  const view = d.doc.get('fbMsgs');
  await d.g.fbLoad();
  const first = view.children[0];
  assert.equal(first.textContent, 'fbDev · whena');
  d.backend.answers.fb_thread = { messages: [m(1, 'changed')], img_base: 'https://fb.example/', uid: 'u1' };
  await d.g.fbLoad();
  assert.equal(view.children[0], first, 'same ids: not redrawn');
  d.backend.answers.fb_thread.messages.push(m(2, 'new'));
  await d.g.fbLoad();
  assert.equal(view.children.length, 2);
  assert.equal(view.children[1].children[0].textContent, '<b>Me</b> · when');
  assert.equal(view.children[1].children[2].src, 'https://fb.example/p.png?uid=u1');
  d.backend.answers.fb_thread = new Error('offline');
  await d.g.fbLoad();
  assert.equal(view.children.length, 2, 'a failed read keeps the thread');
  d.backend.answers.fb_thread = { messages: [] };
  await d.g.fbLoad();
  assert.equal(view.children[0].textContent, 'fbEmpty');
  await flush();
});
