// The race icon rule: the nine pictures, other spellings, and the random mark for the rest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage } from './page_context.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The frame's lookup and escaping stand-ins: enough to see what raceImg passes through them.
const names = { race_orks: 'Orks', race_random: 'Random race', race_t_tau: 'Tau "Empire" <b>' };
const { RACES, RACE_RANDOM_MARK, raceImg } = loadPage({
  parts: ['08-races.js'],
  names: ['RACES', 'RACE_RANDOM_MARK', 'raceImg'],
  globals: {
    t: (id) => names[id] ?? id,
    esc: (v) => String(v ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;'),
  },
});

const srcOf = (markup) => /src="([^"]*)"/.exec(markup)[1];

test('every race id has its picture file and every picture file is a race', () => {
  const files = readdirSync(join(root, 'ui', 'races')).sort();
  assert.deepEqual(files, [...RACES].map((r) => r + '.png').sort());
  for (const race of RACES) assert.equal(srcOf(raceImg(race)), 'races/' + race + '.png');
});

test('other spellings and cases find the race', () => {
  const rows = [
    ['Orks', 'orks'], [' ORKS ', 'orks'], ['ork', 'orks'], ['tau', 't_tau'], ['Necrons', 'z_unecron'],
    ['space marines', 'space_marines'], ['Space-Marine', 'space_marines'], ['chaos', 'chaos_marines'],
    ['imperial guard', 'imperial_guard'],
  ];
  for (const [given, race] of rows) assert.equal(srcOf(raceImg(given)), 'races/' + race + '.png', given);
});

test('no race, random and unknown races show the random mark', () => {
  for (const given of [undefined, null, '', 'random', 'sisters', 'constructor', '__proto__', 'toString',
    'races/../index.html', 42, {}]) {
    const markup = raceImg(given);
    assert.equal(srcOf(markup), RACE_RANDOM_MARK, String(given));
    assert.match(markup, /title="Random race"/);
  }
});

test('the random mark is the drawing in art/races/random.svg', () => {
  const prefix = 'data:image/svg+xml;base64,';
  assert.ok(RACE_RANDOM_MARK.startsWith(prefix));
  const drawn = Buffer.from(RACE_RANDOM_MARK.slice(prefix.length), 'base64').toString('utf8');
  const source = readFileSync(join(root, 'art', 'races', 'random.svg'), 'utf8')
    .replace(/\n/g, '').replace(/>\s+</g, '><');
  assert.equal(drawn, source);
});

test('names and extra classes cannot leave their attributes', () => {
  const markup = raceImg('tau', 'big" onerror="x');
  assert.ok(markup.startsWith('<img class="race big&quot; onerror=&quot;x" '), markup);
  assert.match(markup, /alt="Tau &quot;Empire&quot; &lt;b&gt;"/);
  // The tag parses into exactly the attributes the rule writes.
  assert.match(markup, /^<img( [a-z]+="[^"]*")*>$/);
  const attrs = [...markup.matchAll(/ ([a-z]+)="/g)].map((m) => m[1]);
  assert.deepEqual(attrs, ['class', 'src', 'alt', 'title', 'draggable']);
});
