import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';
import { frame } from './home_support.mjs';

function menu(globals = {}) {
  const opened = [];
  const mentioned = [];
  const page = loadPage({
    parts: ['24-nick.js'],
    names: ['nickEntries', 'statsUrl'],
    globals: {
      ...frame, CH: { me: null }, LIVE: { host: '' }, lang: 'ru', open: (u) => opened.push(u), chMention: (n) => mentioned.push(n),
      // The build writes the built-in bases from its settings; here a fixture's.
      API_BASES: ['https://api1.obryn.example', 'https://api2.obryn.example'],
      ...globals,
    },
  });
  const entries = (...args) => [...page.nickEntries(...args).map((e) => e.id)];
  const run = (args, id) => page.nickEntries(...args).find((e) => e.id === id).act();
  return { page, entries, run, opened, mentioned };
}

const me = { signed_in: true, steam: '76561198000000001', name: 'Me' };

test('the player menu offers what is known about the player', () => {
  const m = menu({ CH: { me } });
  assert.deepEqual(m.entries('76561198000000002', 'Vex', false), ['onTag', 'nickStats', 'nickSteam']);
  assert.deepEqual(m.entries('', 'Vex', false), ['onTag', 'nickStats'], 'no SteamID: no profile');
  assert.deepEqual(m.entries(me.steam, 'Me', false), ['nickStats', 'nickSteam'], 'never mention yourself');
  assert.deepEqual(m.entries('76561198000000002', 'Vex', true), ['nickStats', 'nickSteam'], 'lobby players');
  assert.deepEqual(m.entries('76561198000000002', '', false), ['nickStats', 'nickSteam'], 'no name to mention');
  const out = menu({ CH: { me: { ...me, signed_in: false } } });
  assert.deepEqual(out.entries('76561198000000002', 'Vex', false), ['nickStats', 'nickSteam'], 'signed out');
});

test('statistics are looked up by SteamID, else by the name, encoded', () => {
  const m = menu({ LIVE: { host: 'https://ladder.example/' } });
  m.run(['', 'Vex & Co/?#', false], 'nickStats');
  m.run(['76561198000000002', 'Vex', false], 'nickStats');
  m.run(['76561198000000002', 'Vex', false], 'nickSteam');
  assert.deepEqual(m.opened, [
    'https://ladder.example/stats/?q=Vex%20%26%20Co%2F%3F%23&lang=ru',
    'https://ladder.example/stats/?q=76561198000000002&lang=ru',
    'https://steamcommunity.com/profiles/76561198000000002',
  ]);
  const d = menu();
  d.run(['', 'Vex', true], 'nickStats');
  assert.deepEqual(d.opened, ['https://api1.obryn.example/stats/?q=Vex&lang=ru']);
  // The page's opener skips an empty address; a relative one would be sent on.
  const bare = menu({ API_BASES: ['', 'https://api2.obryn.example'] });
  assert.equal(bare.page.statsUrl('Vex'), '', 'no usable first base');
});

test('mentioning hands the name to the chat', () => {
  const m = menu({ CH: { me } });
  m.run(['76561198000000002', 'Vex', false], 'onTag');
  assert.deepEqual(m.mentioned, ['Vex']);
});
