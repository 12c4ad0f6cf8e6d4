// A step's account as the player reads it, in every language: what went, what was moved and
// where, what stayed and why, the first few files named and the rest counted. Made from the
// answer's facts; the back end's sentence never shows where the facts have words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';
import { frameParts, FRAME_NAMES } from './frame_context.mjs';
import { fakeBridge, fakeDocument } from './frame_context.mjs';

const LANGS = ['en', 'ru', 'es', 'fr', 'de'];
const BACK = 'BACK END SENTENCE';

function pageIn(code) {
  const { bridge } = fakeBridge();
  const page = loadPage({
    parts: [...frameParts(), '31-account-rules.js'],
    names: [...FRAME_NAMES, 'applyLang', 'removalAccount', 'cleanupAccount', 'asideAccount', 'accountText'],
    globals: {
      pageBridge: bridge, document: fakeDocument(), navigator: { language: code, languages: [code] },
      addonNameOf: (id) => (id === 'hud' ? 'Big HUD' : id),
    },
  });
  page.applyLang();
  return page;
}

// The words of an account: its lead, each line, the count of the rest.
function shown(page, account, err) {
  return page.noteText(page.accountText(account), err);
}

const STOPPED = {
  kind: 'removal', text: BACK, partly: true, files: 7, removed: ['Obryn.exe'],
  moved: ['Obryn/notes.txt', 'Obryn/a.txt', 'Obryn/b.txt', 'Obryn/c.txt'], moved_count: 9, backup: '/g/.obryn_cache/junk-1',
  kept: [{ path: 'Keys.ini', where: '/g/.obryn_cache/old-addons-2' }],
  stayed: [
    { path: 'Obryn/data/b.sga', what: 'undeleted', errno: 'EPERM', reason: 'Operation not permitted' },
    { path: 'Obryn/data/main.sga', what: 'elsewhere' },
    { id: 'hud' },
  ],
  stayed_count: 5,
};

test('a removal stopped part-way names what stayed and why, the kept copy and the moved files, then counts the rest', () => {
  for (const code of LANGS) {
    const page = pageIn(code);
    const account = page.removalAccount(STOPPED, true);
    // Three parts that stayed and the kept file are named; the four moved names past them, two
    // parts and five moved files past the answer's lists are counted.
    assert.equal(account.lines.length, 4, code);
    assert.equal(account.more, 4 + 2 + 5, code);
    const words = shown(page, account, true);
    for (const name of ['Obryn/data/b.sga', 'Obryn/data/main.sga', 'Big HUD', 'Keys.ini', '/g/.obryn_cache/old-addons-2',
      '/g/.obryn_cache/junk-1', '7', '9', '11'])
      assert.ok(words.includes(name), `${code}: ${name} in ${words}`);
    assert.ok(words.includes(page.T[code].causeDenied), `${code}: ${words}`);
    assert.ok(!words.includes(BACK), `${code}: ${words}`);
    assert.doesNotMatch(words, /\[object|undefined|\{[a-z]+\}/, `${code}: ${words}`);
    // The rejection read anywhere else gives the same account.
    assert.equal(page.failureText(STOPPED), words, code);
  }
});

test('a removal that did nothing says so, and a completed one says what went and that the newer file stays', () => {
  const page = pageIn('en');
  assert.equal(shown(page, page.removalAccount({ kind: 'removal', text: BACK, partly: false, files: 0,
    stayed: [{ id: 'hud' }], stayed_count: 1 }, true), true), 'Obryn was not removed. the add-on Big HUD could not be taken out');
  const done = page.removalAccount({ files: 3, removed: [], kept: [{ path: 'Obryn/Keys.ini', where: '/g/old', moved_to: '/g/junk' }] }, false);
  assert.equal(shown(page, done, false), 'Obryn removed (3 files). Steam is checking the game files now. '
    + 'Obryn/Keys.ini: your newer version was moved to /g/junk; the file it had replaced is kept in /g/old');
  // A part the removal could not name reads as the back end tells it.
  const unnamed = page.removalAccount({ kind: 'removal', text: BACK, partly: false, files: 0, stayed: [{ what: 'failed' }] }, true);
  assert.ok(shown(page, unnamed, true).endsWith(BACK));
});

test('a clean-up names the files that stayed with why, and where the rest went', () => {
  for (const code of LANGS) {
    const page = pageIn(code);
    const failed = page.cleanupAccount({ kind: 'cleanup', text: BACK, moved: ['quellkit/Y.dll'], moved_count: 1, backup: '/g/junk-5',
      not_moved: [{ path: 'winmm.dll', errno: 'EROFS', reason: 'Read-only file system' }], stayed_count: 2 }, true);
    const words = shown(page, failed, true);
    for (const name of ['winmm.dll', '/g/junk-5', 'quellkit/Y.dll', page.T[code].causeReadOnly])
      assert.ok(words.includes(name), `${code}: ${name} in ${words}`);
    assert.equal(failed.more, 1, code);
    assert.ok(!words.includes(BACK), `${code}: ${words}`);
    const done = shown(page, page.cleanupAccount({ moved: ['a.dll'], moved_count: 1, backup: '/g/junk-6' }, false), false);
    assert.ok(done.includes('/g/junk-6') && done.includes('a.dll'), `${code}: ${done}`);
  }
});

test('Play and a sync tell the newer files kept and the files that stayed; nothing when there are none', () => {
  const page = pageIn('en');
  assert.equal(page.asideAccount({ off: [] }), null);
  const account = page.asideAccount({ kept: [{ path: 'Keys.ini', where: '/g/old-addons-1' }],
    not_moved: [{ path: 'Obryn_DLLs/X.dll', errno: 'EIO', reason: 'Input/output error' }] });
  assert.equal(shown(page, account, false), 'Keys.ini: your newer version stays as it is; the file it had replaced is kept in '
    + '/g/old-addons-1. Obryn_DLLs/X.dll stayed where it was: input/output error (the disk may be failing)');
});

// A file a new version no longer ships, which the player changed, had replaced nothing of the
// launcher's: the notice says it stays, and names no folder it would have gone to.
test('a sync tells a dropped file the player changed as staying, in every language, with no empty folder', () => {
  for (const code of LANGS) {
    const page = pageIn(code);
    const text = shown(page, page.asideAccount({ kept: [{ path: 'Obryn_DLLs/Fix.ini', where: '' }] }), false);
    assert.equal(text, page.t('keptOwn', { file: 'Obryn_DLLs/Fix.ini' }), code);
  }
});
