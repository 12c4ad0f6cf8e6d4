// The mention beep: asked of the launcher, never while the player muted mentions.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';

test('a beep asks the launcher to play it, except while mentions are muted; a failure stays silent', async () => {
  const calls = [];
  const { globalThis: g } = loadPage({
    parts: ['52-chat-draw.js'],
    names: ['globalThis'],
    globals: {
      S: { mute_mention: true },
      invoke: (cmd) => { calls.push(cmd); return Promise.reject(new Error('no sound output')); },
    },
  });
  g.chBeep();
  assert.deepEqual(calls, []);
  g.S = { mute_mention: false };
  g.chBeep();
  g.S = null;
  g.chBeep();
  assert.deepEqual(calls, ['chat_beep', 'chat_beep']);
  await new Promise((r) => setImmediate(r));
});
