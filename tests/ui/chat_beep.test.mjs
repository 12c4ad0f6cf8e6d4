// The mention beep: two tones, silent when the player muted mentions or the web view has no
// sound.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';

function audio(tones) {
  return class {
    constructor() { this.currentTime = 10; this.state = 'running'; this.destination = {}; }
    createOscillator() {
      const o = { frequency: {}, connect() {}, start(at) { o.at = at; }, stop(at) { o.end = at; tones.push(o); } };
      return o;
    }
    createGain() {
      const ramp = () => {};
      return { gain: { setValueAtTime: ramp, exponentialRampToValueAtTime: ramp }, connect() {} };
    }
  };
}

test('a beep is two tones, 880 Hz then 1,320 Hz 0.12 s later; none while mentions are muted', () => {
  const tones = [];
  const { globalThis: g } = loadPage({
    parts: ['52-chat-draw.js'],
    names: ['globalThis'],
    globals: { S: { mute_mention: true }, AudioContext: audio(tones) },
  });
  g.chBeep();
  assert.equal(tones.length, 0);
  g.S = { mute_mention: false };
  g.chBeep();
  assert.deepEqual(tones.map((o) => [o.frequency.value, +(o.at - 10).toFixed(2), +(o.end - o.at).toFixed(2)]),
    [[880, 0, 0.12], [1320, 0.12, 0.12]]);
  const { globalThis: quiet } = loadPage({ parts: ['52-chat-draw.js'], names: ['globalThis'], globals: { S: null } });
  quiet.chBeep();
});
