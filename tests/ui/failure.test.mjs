// A refused command as the player reads it: worded from its kind and facts in every language,
// never from the back end's English sentence, which stays for the notice's Details.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFrame } from './frame_context.mjs';

const LANGS = ['en', 'ru', 'es', 'fr', 'de'];
// The back end's sentence: it must never be what the player reads when the kind has words.
const BACK = 'BACK END SENTENCE';

// kind and facts, with the facts the words must name.
const CASES = [
  { f: { kind: 'disk', path: 'Obryn/keydefaults.lua', errno: 'EROFS' }, names: ['Obryn/keydefaults.lua'] },
  { f: { kind: 'disk', path: 'Obryn/a.sga', errno: 'EPERM' }, names: ['Obryn/a.sga'] },
  { f: { kind: 'disk', path: 'data/x', errno: 'ENOSPC' }, names: ['data/x'] },
  { f: { kind: 'disk', errno: 'EIO' }, names: [] },
  { f: { kind: 'disk', path: 'p', errno: 'ENOENT' }, names: ['p'] },
  { f: { kind: 'disk', path: 'p', errno: 'EMFILE' }, names: ['p'] },
  { f: { kind: 'disk', path: 'p', errno: 'ETXTBSY' }, names: ['p'] },
  { f: { kind: 'network', mirror: 'm1.obryn.localhost', net: 'dropped', tried: 3 }, names: ['m1.obryn.localhost', '3'] },
  { f: { kind: 'network', mirror: 'm1.obryn.localhost', net: 'timeout' }, names: ['m1.obryn.localhost'] },
  { f: { kind: 'network' }, names: [] },
  { f: { kind: 'http', mirror: '127.0.0.1:8001', http: 404, tried: 1 }, names: ['127.0.0.1:8001', '404', '1'] },
  { f: { kind: 'no_ranges', mirror: '127.0.0.1:8001', http: 200 }, names: ['127.0.0.1:8001', 'HTTP 200'] },
  // Any answer but 206 to a range is told with its own status.
  { f: { kind: 'no_ranges', mirror: '127.0.0.1:8001', http: 203 }, names: ['127.0.0.1:8001', 'HTTP 203'] },
  { f: { kind: 'signature', mirror: 'm2.obryn.localhost', file: 'launcher.json' }, names: ['m2.obryn.localhost', 'launcher.json'] },
  { f: { kind: 'exit', exit: 3 }, names: ['3'] },
  { f: { kind: 'keys_busy' }, names: [] },
  { f: { kind: 'unknown_key', key: ':attack', value: 'Control+' }, names: [':attack', 'Control+'] },
];

function frameIn(code) {
  const { page } = loadFrame({ languages: [code] });
  return page;
}

test('every failure kind is worded in every language from its facts, never from the back end\'s sentence', () => {
  const english = new Map();
  for (const code of LANGS) {
    const page = frameIn(code);
    for (const { f, names } of CASES) {
      const failure = { ...f, text: BACK };
      const words = page.noteText(failure, true);
      const label = `${code} ${JSON.stringify(f)}`;
      assert.ok(words.trim() !== '', label);
      assert.ok(!words.includes(BACK), `${label}: ${words}`);
      assert.doesNotMatch(words, /\[object|undefined|null|\{[a-z]+\}/, `${label}: ${words}`);
      for (const n of names) assert.ok(words.includes(n), `${label} names ${n}: ${words}`);
      const key = JSON.stringify(f);
      if (code === 'en') english.set(key, words);
      else assert.notEqual(words, english.get(key), `${label} reads as in English`);
    }
  }
});

test('each system cause has words of its own; others read as the system says them', () => {
  const page = frameIn('en');
  const causes = ['EACCES', 'EROFS', 'ENOSPC', 'EIO', 'ENOENT', 'EMFILE', 'EBUSY'];
  const words = causes.map((c) => page.causeText(c, 'system words'));
  assert.equal(new Set(words).size, causes.length, words.join(' | '));
  for (const w of words) assert.notEqual(w, 'system words');
  assert.equal(page.causeText('EXDEV', 'Invalid cross-device link'), 'Invalid cross-device link');
  assert.equal(page.causeText(undefined, 'as said'), 'as said');
  assert.equal(page.failureText({ kind: 'disk', path: 'p', errno: 'EXDEV', reason: 'Invalid cross-device link', text: BACK }),
    'Could not access p: Invalid cross-device link');
});

test('a failure without words of its own, and a bare text, read as the back end says them; details keep its text', () => {
  const page = frameIn('de');
  assert.equal(page.noteText({ kind: 'other', text: 'the extra mirror must be a full http:// or https:// address' }, true),
    page.T.de.mirrorBad);
  assert.equal(page.noteText({ kind: 'no_such_kind', text: 'Obryn was not removed: x' }, true), 'Obryn was not removed: x');
  assert.equal(page.noteText('bridge unavailable', true), 'bridge unavailable');
  const loaded = page;
  assert.equal(loaded.failureDetails({ kind: 'disk', text: 'a: Read-only file system', path: 'a' }), 'a: Read-only file system');
  assert.equal(loaded.failureDetails('plain'), 'plain');
});

test('a failure inside a note, as a value or as its detail, reads in words, never as an object', () => {
  const page = frameIn('fr');
  const failure = { kind: 'keys_busy', text: BACK };
  for (const msg of [page.note('launcherFail', { e: page.back(failure) }), page.note('fbSent', null, failure),
    [page.back(failure)], page.back(failure)]) {
    const words = page.noteText(msg, true);
    assert.ok(words.includes(page.T.fr.failKeysBusy), words);
    assert.ok(!words.includes('[object'), words);
  }
  assert.equal(page.openDirFailNote({ kind: 'other', text: 'game folder not found' }).text, 'game folder not found');
  const opened = page.openFailNote('https://a', { kind: 'other', text: 'No application' });
  assert.equal(page.noteText(opened.text, true), page.T.fr.openFail);
  assert.equal(opened.more, 'No application');
});
