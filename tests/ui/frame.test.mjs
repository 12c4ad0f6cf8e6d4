// The page frame without a browser: text lookup and its fallbacks, the language step, sizes,
// speeds, dates, escaping, avatars, links and notices.
process.env.TZ = 'UTC';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFrame, fakeElement } from './frame_context.mjs';

// Objects made inside the page's context have that context's prototypes.
const plain = (v) => JSON.parse(JSON.stringify(v));
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A language table the tests control, whatever the real translations say.
const DE = { play: 'Spielen', home: '', greet: 'Hallo {name}, {name}!' };

test('t: the language, then English, then the id; placeholders filled once', () => {
  const { page } = loadFrame({ languages: ['de-DE'], tables: { de: DE } });
  const cases = [
    [['play'], 'Spielen'],
    [['home'], 'Home'], // empty in German
    [['trayQuit'], 'Quit'], // missing in German
    [['noSuchId'], 'noSuchId'],
    [['constructor'], 'constructor'], // not a text, whatever objects inherit
    [['greet', { name: 'Ann' }], 'Hallo Ann, Ann!'],
    [['greet', { name: '{name}' }], 'Hallo {name}, {name}!'],
    [['greet', { name: null }], 'Hallo , !'],
    [['greet', {}], 'Hallo , !'],
    [['greet', { name: 0 }], 'Hallo 0, 0!'],
    [['evInM', { n: 0 }], 'in 0 min'],
    [['ready'], 'Obryn  is ready'],
    [['addonChgVer', { name: 'A', from: 1, to: '<b>2</b>' }], 'A: 1 → <b>2</b>'],
  ];
  for (const [args, want] of cases) assert.equal(page.t(...args), want, JSON.stringify(args));
  // A placeholder name that every object inherits still needs a value of its own.
  page.T.de.inherit = 'x{toString}y';
  assert.equal(page.t('inherit', {}), 'xy');
});

test('sysLang: the first preferred language the page speaks, else English', () => {
  const cases = [
    [['de-AT', 'en-US'], 'de'],
    [['pt-BR'], 'en'],
    [['pt-BR', 'RU-ru'], 'ru'],
    [['fr'], 'fr'],
    [['x', 'e', 'es-419'], 'es'],
  ];
  for (const [languages, want] of cases) {
    const { page } = loadFrame({ languages });
    assert.equal(page.sysLang(), want, languages.join());
  }
  // An empty list falls back to the one language, then to English.
  const { page, navigator } = loadFrame();
  navigator.languages = [];
  navigator.language = 'ru-RU';
  assert.equal(page.sysLang(), 'ru');
  navigator.language = '';
  assert.equal(page.sysLang(), 'en');
});

test('chooseLang: the setting wins, the system fills in, unknown codes read English', () => {
  const { page } = loadFrame({
    languages: ['de-AT', 'en-US'], tables: { de: DE, ru: { play: 'Играть' } },
  });
  const cases = [
    [{ lang: '' }, 'de'],
    [{ lang: 'ru' }, 'ru'],
    [{ lang: 'pt' }, 'en'],
    [{ lang: '__proto__' }, 'en'],
    [{ lang: null }, 'de'],
    [null, 'de'],
  ];
  for (const [status, want] of cases) assert.equal(page.chooseLang(status), want);
  // A language the page names but has no table for yet reads English.
  const { page: bare } = loadFrame();
  delete bare.T.fr;
  assert.equal(bare.chooseLang({ lang: 'fr' }), 'en');
});

test('L: the language, then English, then the first member, else nothing', () => {
  const { page } = loadFrame({ languages: ['fr'], tables: { fr: {} } });
  const cases = [
    [null, ''],
    [undefined, ''],
    ['plain', 'plain'],
    ['', ''],
    [{ fr: 'Bonjour', en: 'Hello' }, 'Bonjour'],
    [{ fr: '', en: 'Hello' }, 'Hello'],
    [{ ru: 'Привет', en: '' }, 'Привет'],
    [{ ru: '', de: 'Hallo' }, ''],
    [{}, ''],
    [{ fr: 5, en: 'Hello' }, 'Hello'],
    [42, ''],
  ];
  for (const [text, want] of cases) assert.equal(page.L(text), want, JSON.stringify(text));
});

test('the language step: document, texts, placeholders, titles and tray labels', async () => {
  const label = fakeElement({ dataset: { t: 'play' } });
  const field = fakeElement({ dataset: { tp: 'hkSearch' } });
  const gear = fakeElement({ dataset: { ta: 'settings' } });
  let refuse = true;
  const { page, calls, document, navigator } = loadFrame({
    tables: { de: DE },
    elements: [label, field, gear],
    answers: { set_tray_labels: () => { if (refuse) throw 'tray gone'; return null; } },
  });
  navigator.languages = ['de-DE'];
  page.applyLang();
  page.applyTextAttrs();
  assert.equal(document.documentElement.lang, 'de');
  assert.equal(label.textContent, 'Spielen');
  assert.equal(field.placeholder, 'Search: command or key');
  assert.equal(gear.title, 'Settings');
  assert.equal(gear.attrs['aria-label'], 'Settings');
  assert.deepEqual(plain(calls), [
    { cmd: 'set_tray_labels', args: { open: 'Open Obryn Launcher', quit: 'Quit' } },
  ]);
  await settle(); // the refusal is dropped quietly

  // The same language again sends nothing, even after a refusal; a change sends again.
  page.applyLang();
  assert.equal(calls.length, 1);
  refuse = false;
  navigator.languages = ['en-GB'];
  page.applyLang();
  assert.equal(document.documentElement.lang, 'en');
  assert.equal(label.textContent, 'Play');
  assert.equal(calls.length, 2);
});

// Whoever watches the document's language (the screens drawn outside the redraw) must hear a
// real switch only: a write of the same value on every status record redrew them each time.
test('the language step touches the document only when the language changes', () => {
  const { page, document, navigator } = loadFrame({ tables: { de: DE } });
  let value = 'en';
  let writes = 0;
  Object.defineProperty(document.documentElement, 'lang', {
    get: () => value,
    set: (v) => { writes += 1; value = v; },
  });
  assert.equal(page.applyLang(), false);
  assert.equal(writes, 0);
  navigator.languages = ['de-DE'];
  assert.equal(page.applyLang(), true);
  assert.equal(page.applyLang(), false);
  assert.deepEqual([value, writes], ['de', 1]);
});

test('mb and mbps at their boundaries', () => {
  const { page } = loadFrame();
  const sizes = [
    [0, '0.00 MB'], [1234567, '1.23 MB'], [9999999, '10.00 MB'], [10000000, '10.0 MB'],
    [999999999, '1000.0 MB'], [1000000000, '1.00 GB'], [1234567890123, '1234.57 GB'],
    [null, '0.00 MB'], [NaN, '0.00 MB'],
  ];
  for (const [b, want] of sizes) assert.equal(page.mb(b), want, String(b));
  const speeds = [
    [0, '1 KB/s'], [400, '1 KB/s'], [1499, '1 KB/s'], [1500, '2 KB/s'],
    [999999, '1000 KB/s'], [1000000, '1.0 MB/s'], [12345678, '12.3 MB/s'],
  ];
  for (const [b, want] of speeds) assert.equal(page.mbps(b), want, String(b));
});

test('verNum drops a leading add-on name only before a digit', () => {
  const { page } = loadFrame();
  const cases = [
    ['lobbytally-0.10.1', '0.10.1'], ['0.10.1', '0.10.1'], ['Room_Gate-2', '2'],
    ['beta-x1', 'beta-x1'], ['a-b-1', 'a-b-1'], ['1.0-beta', '1.0-beta'], [null, ''],
  ];
  for (const [v, want] of cases) assert.equal(page.verNum(v), want, String(v));
});

// The clock stands at 15 June 2026, noon UTC.
const JUNE = Date.UTC(2026, 5, 15, 12);
function inLang(code) {
  const { page } = loadFrame({ languages: [code], tables: { [code]: { play: 'x' } } });
  page.CLOCK.now = () => JUNE;
  return page;
}

test('dates and times in each language', () => {
  const rows = {
    en: ['March 5', 'March 5, 2025', '09:05 AM', 'Jan', '03/05, 09:05 AM', '3/5/2026, 9:05:00 AM'],
    ru: ['5 марта', '5 марта 2025 г.', '09:05', 'янв', '05.03, 09:05', '05.03.2026, 09:05:00'],
    es: ['5 de marzo', '5 de marzo de 2025', '09:05', 'ene', '5/3, 09:05', '5/3/2026, 9:05:00'],
    fr: ['5 mars', '5 mars 2025', '09:05', 'janv', '05/03 09:05', '05/03/2026 09:05:00'],
    de: ['5. März', '5. März 2025', '09:05', 'Jan', '05.03., 09:05', '5.3.2026, 09:05:00'],
  };
  const morning = Date.UTC(2026, 2, 5, 9, 5);
  for (const [code, [thisYear, lastYear, time, jan, stamp, full]] of Object.entries(rows)) {
    const page = inLang(code);
    assert.equal(page.day('2026-03-05'), thisYear, code);
    assert.equal(page.day('2026-03-05T23:59:59+05:00'), thisYear, code);
    assert.equal(page.day('2025-03-05'), lastYear, code);
    assert.equal(page.hm(morning), time, code);
    assert.equal(page.monShort(Date.UTC(2026, 0, 10)), jan, code);
    assert.equal(page.dayTime(morning), stamp, code);
    assert.equal(page.fullTime(morning), full, code);
  }
});

test('dates and times follow a language switch at once', () => {
  const { page, navigator } = loadFrame({ languages: ['en'] });
  page.CLOCK.now = () => JUNE;
  const morning = Date.UTC(2026, 2, 5, 9, 5);
  const seen = [];
  for (const code of ['en', 'de', 'en', 'ru']) {
    navigator.languages = [code];
    page.applyLang();
    seen.push([page.day('2026-03-05'), page.hm(morning), page.fullTime(morning)].join(' | '));
  }
  assert.deepEqual(seen, [
    'March 5 | 09:05 AM | 3/5/2026, 9:05:00 AM',
    '5. März | 09:05 | 5.3.2026, 09:05:00',
    'March 5 | 09:05 AM | 3/5/2026, 9:05:00 AM',
    '5 марта | 09:05 | 05.03.2026, 09:05:00',
  ]);
});

test('day leaves anything that is not a calendar date as it was', () => {
  const page = inLang('en');
  for (const text of ['2026-02-30', '2026-13-01', 'soon', '26-03-05', '2026-3-5', ''])
    assert.equal(page.day(text), text);
  assert.equal(page.day(null), '');
  assert.equal(page.hm('not a time'), '');
});

const HOSTILE = [
  '<img src=x onerror=alert(1)>',
  '"><script>alert(1)</script>',
  "' onmouseover='alert(1)",
  '&lt;b&gt; already escaped',
  '</span><iframe src="javascript:alert(1)">',
];

test('esc keeps markup as text, also inside quoted attributes', () => {
  const { page } = loadFrame();
  assert.equal(page.esc(`<a href="x" title='y'>&</a>`),
    '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  assert.equal(page.esc(null), '');
  assert.equal(page.esc(undefined), '');
  assert.equal(page.esc(0), '0');
  for (const s of HOSTILE) {
    const out = page.esc(s);
    assert.doesNotMatch(out, /[<>"']/, s);
    // Reading the escaped text back gives the original, so nothing is lost either.
    const back = out.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
      .replace(/&#39;/g, "'").replace(/&amp;/g, '&');
    assert.equal(back, s);
  }
});

test('avatar: an address cannot end the picture or the attribute early', () => {
  const { page } = loadFrame();
  assert.equal(page.avatar(''), '<span class="av"></span>');
  assert.equal(page.avatar(null, 'big'), '<span class="av big"></span>');
  assert.equal(page.avatar('https://cdn.example/a/b.jpg?x=1', 'sm'),
    `<span class="av sm" style="--av:url('https://cdn.example/a/b.jpg?x=1')"></span>`);
  assert.equal(page.avatar(`https://e.example/it's (1)\\"<x>&y z\n`),
    `<span class="av" style="--av:url('https://e.example/it%27s%20%281%29%5C%22%3Cx%3E%26y%20z%0A')"></span>`);
  assert.match(page.avatar('https://e.example/\u00a0\u3000é'), /%C2%A0%E3%80%80é/);
  for (const s of HOSTILE) {
    const html = page.avatar('https://e.example/' + s, '"><b>');
    const m = /^<span class="av &quot;&gt;&lt;b&gt;" style="--av:url\('([^']*)'\)"><\/span>$/.exec(html);
    assert.ok(m, html);
    assert.doesNotMatch(m[1], /['"()\\\s<>&]/, s);
  }
});

test('open: web links go to the back end; a refusal shows its text unchanged', async () => {
  const note = fakeElement();
  const { page, calls } = loadFrame({
    byId: { toast: note },
    answers: { open_url: ({ url }) => { if (url.startsWith('file:')) throw 'unsupported link'; } },
  });
  page.CLOCK.later = () => 1;
  page.open('');
  page.open(null);
  assert.equal(calls.length, 0);
  page.open('https://e.example/x');
  await settle();
  assert.equal(note.hidden, true);
  page.open('file:///etc/passwd');
  await settle();
  assert.deepEqual(plain(calls.map((c) => c.args)), [
    { url: 'https://e.example/x' }, { url: 'file:///etc/passwd' },
  ]);
  assert.equal(note.textContent, 'unsupported link');
  assert.equal(note.className, 'toast err');
  assert.equal(note.hidden, false);
});

test('a failed opening: the player reads our words, the desktop\'s own text waits in the details', () => {
  const { page } = loadFrame({ languages: ['de-DE'] });
  const rows = [
    // The back end's refusal of a link it never hands on is its own word.
    ['steam://store/56400', 'unsupported link', { text: 'unsupported link', more: '' }],
    ['steam://store/56400', 'Operation not supported', { text: page.T.de.openNoSteam, more: 'Operation not supported' }],
    ['https://e.example/x', 'Operation not supported', { text: page.T.de.openFail, more: 'Operation not supported' }],
    ['https://e.example/x', 'no desktop handler for links', { text: page.T.de.openFail, more: 'no desktop handler for links' }],
  ];
  const drawn = (n) => ({ text: page.noteText(n.text, true), more: n.more });
  for (const [url, failure, want] of rows) assert.deepEqual(drawn(page.openFailNote(url, failure)), want, `${url} ${failure}`);
  assert.deepEqual(drawn(page.openDirFailNote('game folder not found')), { text: 'game folder not found', more: '' });
  assert.deepEqual(drawn(page.openDirFailNote('Operation not supported')),
    { text: page.T.de.openDirFail, more: 'Operation not supported' });
});

test('the launcher install\'s fixed refusals read in the player\'s language; other failures as they come', () => {
  const { page } = loadFrame({ languages: ['ru-RU'] });
  const rows = [
    ['the launcher update failed its signature check: download the new release by hand', page.T.ru.luSignature],
    ['no launcher update found', page.T.ru.luNoUpdate],
    ["the launcher's program file was not found", page.T.ru.luNoProgram],
    ['invalid running version', page.T.ru.luBadVersion],
    ['Download request failed with status: 404 Not Found', 'Download request failed with status: 404 Not Found'],
    ['no launcher update found ', 'no launcher update found '],
  ];
  for (const [failure, want] of rows) assert.equal(page.backText(failure), want, failure);
});

test('toast: a new notice replaces the old one and gets its own 4.5 s', () => {
  const note = fakeElement();
  const { page } = loadFrame({ byId: { toast: note } });
  const timers = new Map();
  let next = 0;
  page.CLOCK.later = (fn, ms) => { timers.set(++next, { fn, ms }); return next; };
  page.CLOCK.cancel = (id) => timers.delete(id);

  page.toast('<b>saved</b>');
  assert.equal(note.textContent, '<b>saved</b>');
  assert.equal(note.className, 'toast');
  assert.equal(note.hidden, false);
  page.toast('failed: disk full', true);
  assert.equal(note.textContent, 'failed: disk full');
  assert.equal(note.className, 'toast err');
  // Only the second notice's timer is left, at the full time.
  assert.deepEqual([...timers.keys()], [2]);
  assert.equal(timers.get(2).ms, 4500);
  timers.get(2).fn();
  assert.equal(note.hidden, true);
  assert.equal(note.className, '');
  page.toastErr(null);
  assert.equal(note.textContent, '');
  assert.equal(note.className, 'toast err');
});

test('toast: the back end\'s fixed refusals are worded in the player\'s language, other failures stay', () => {
  const note = fakeElement();
  const { page } = loadFrame({ byId: { toast: note }, languages: ['de-DE'] });
  page.CLOCK.later = () => 1;
  page.CLOCK.cancel = () => {};
  const rows = [
    ['the game is already running', true, page.T.de.gameAlreadyRunning],
    ['the game is running: close it to change add-ons or update', true, page.T.de.gameBusy],
    ['The game is already running', true, 'The game is already running'],
    ['the game is already running.', true, 'the game is already running.'],
    ['files are being updated, wait a few seconds', true, 'files are being updated, wait a few seconds'],
    // A notice of the page's own that happens to read like one is no refusal.
    ['the game is already running', false, 'the game is already running'],
  ];
  for (const [text, isError, shown] of rows) {
    page.toast(text, isError);
    assert.equal(note.textContent, shown, text);
  }
});
