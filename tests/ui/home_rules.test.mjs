import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';
import { frame } from './home_support.mjs';

const names = [
  'playState', 'visibleAnnouncements', 'newsItems', 'eventCards', 'eventTag', 'eventLines',
  'speedTake', 'speedAt', 'speedStill', 'percentOf', 'compCat', 'shownComps', 'homeComps', 'compsNeedSync', 'compSnap',
  'compDiff', 'compChangeText', 'activeChannel', 'channelHint', 'updateOffer', 'idleStatus',
  'linkIcon', 'startUnderWay',
];
const R = loadPage({
  parts: ['09-failure.js', '10-home-rules.js', '11-dom.js'], names,
  globals: { ...frame, ownKey: (o, k) => o != null && Object.hasOwn(o, k), backText: String },
});
const plain = (x) => JSON.parse(JSON.stringify(x));

const installed = {
  busy: false, game_running: false, game_found: true, installed_version: '1.2.0', config_loaded: true,
};

test('Play button follows the first state that holds', () => {
  const rows = [
    [{ busy: true, game_running: true }, { text: 'updating', install: true, enabled: false }],
    [{ game_running: true }, { text: 'running', install: false, enabled: false }],
    [{ starting: true }, { text: 'starting', install: false, enabled: false }],
    [{ starting: true, game_running: true }, { text: 'running', install: false, enabled: false }],
    [{ game_found: false, installed_version: '' }, { text: 'play', install: false, enabled: false }],
    [{ installed_version: '' }, { text: 'install', install: true, enabled: true }],
    [{ installed_version: '', config_loaded: false }, { text: 'install', install: true, enabled: false }],
    // a newer version never blocks Play
    [{ update_available: true }, { text: 'play', install: false, enabled: true }],
  ];
  for (const [change, want] of rows) {
    assert.deepEqual(plain(R.playState({ ...installed, ...change })), want, JSON.stringify(change));
  }
});

test('a start is under way while a press waits for play or while the back end says so', () => {
  const rows = [
    [{ game_starting: false }, 0, false],
    [{ game_starting: false }, 1, true],
    [{ game_starting: true }, 0, true],
    [{}, 0, false],
    [null, 2, true],
    // only the back end's own true counts
    [{ game_starting: 'yes' }, 0, false],
  ];
  for (const [rec, pending, want] of rows) {
    assert.equal(R.startUnderWay(rec, pending), want, `${JSON.stringify(rec)} ${pending}`);
  }
});

test('announcements show through their last day and stay closed once dismissed', () => {
  const cfg = {
    announcements: [
      { id: 'a', text: 'today', until: '2026-03-10' },
      { id: 'b', text: 'yesterday', until: '2026-03-09' },
      { id: 'c', text: 'closed' },
      { text: 'no id, no end' },
    ],
  };
  const shown = R.visibleAnnouncements(cfg, ['c'], '2026-03-10').map((a) => a.text);
  assert.deepEqual(shown, ['today', 'no id, no end']);
  assert.deepEqual(plain(R.visibleAnnouncements(null, null, '2026-03-10')), []);
});

test('news: posts and release notes newest first, a launcher release announced by a post once', () => {
  const cfg = {
    news: [
      { date: '2026-03-01', title: 'Launcher 1.4.8 is out', text: 'post', url: 'https://obryn.example/obryn/' },
      { date: '2026-03-05', title: 'Patch 1.3.9', url: 'https://x.example/notes' },
      { date: '2026-03-05', title: 'Patch 1.3.16', url: 'ftp://x.example/f' },
      { title: 'Undated' },
    ],
  };
  const rel = [
    { kind: 'launcher', version: '1.4.8', title: 'v1.4.8', date: '2026-03-01', ts: '1', items: ['a'] },
    { kind: 'patches', version: '1.4.8', title: 'p', date: '2026-03-01', ts: '2', items: ['x', 'y'], items_ru: ['р'] },
    { kind: 'launcher', version: '', title: 'Launcher 1.4.9', date: '2026-03-07', ts: '3', items: [] },
  ];
  const items = R.newsItems(cfg, rel, 'en');
  assert.deepEqual(items.map((i) => i.title), [
    'Launcher 1.4.9', 'Patch 1.3.16', 'Patch 1.3.9', 'newsRelPatches(v=1.4.8)', 'Launcher 1.4.8 is out', 'Undated',
  ]);
  assert.deepEqual(items.map((i) => i.url), ['', '', 'https://x.example/notes', '', '', '']);
  assert.deepEqual(plain(items[3].lines), ['x', 'y']);
  assert.deepEqual(plain(R.newsItems(cfg, rel, 'ru')[3].lines), ['р']);
});

test('news keeps the newest twelve, equal dates ordered by publication time', () => {
  const rel = Array.from({ length: 15 }, (_, i) => ({
    kind: 'patches', version: '', title: `r${i}`, date: '2026-01-01', ts: String(10 + i),
  }));
  const items = R.newsItems({}, rel, 'en');
  assert.equal(items.length, 12);
  assert.equal(items[0].title, 'r14');
  assert.equal(items[11].title, 'r3');
});

test('events: the window of the next 14 days and the tags counting down', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const at = (min) => new Date(now + min * 60000).toISOString();
  const list = [
    { title: 'later', start: at(60 * 24 * 15) },
    { title: 'soon', start: at(90) },
    { title: 'past, no end', start: at(-180) },
    { title: 'running', start: at(-180), end: at(60 * 24) },
    { title: 'unparsable', start: 'someday' },
    { title: 'in 13 days', start: at(60 * 24 * 13) },
  ];
  const cards = R.eventCards(list, now);
  assert.deepEqual(cards.map((c) => c.e.title), ['running', 'soon', 'in 13 days']);
  const tags = [
    [-5, 'evNow'], [0, 'evNow'], [0.2, 'evInM(n=1)'], [30, 'evInM(n=30)'], [59.6, 'evInH(n=1)'],
    [90, 'evInH(n=2)'], [119, 'evInH(n=2)'], [120, ''],
  ];
  for (const [min, want] of tags) assert.equal(R.eventTag(now + min * 60000, now), want, `${min} min`);
});

test('event lines: the list, the language list, else the place', () => {
  assert.deepEqual(plain(R.eventLines({ info: ['a', 'b', 'c', 'd'] }, 'en')), ['a', 'b', 'c']);
  assert.deepEqual(plain(R.eventLines({ info: { ru: ['р'], en: ['e'] } }, 'ru')), ['р']);
  assert.deepEqual(plain(R.eventLines({ info: { en: ['e'] } }, 'de')), ['e']);
  assert.deepEqual(plain(R.eventLines({ place: 'Discord' }, 'en')), ['Discord']);
});

test('download speed: measured over the last seconds, nothing once no byte came for a second', () => {
  // [downloaded, bytes done, time in ms, speed in bytes per second after it, still]
  const rows = [
    [0, 0, 0, 0, false], // one sample: no figure yet
    [100000, 100000, 100, 0, false], // under a quarter second of samples
    [500000, 500000, 500, 1000000, false], // 500 KB in 0.5 s
    [1500000, 1500000, 1500, 1000000, false],
    [3500000, 3500000, 2500, 1400000, false], // 3.5 MB in 2.5 s
    [9500000, 9500000, 4500, 2666667, false], // 8 MB in the last 3 s (from the sample at 1.5 s)
    [9500000, 9500000, 5000, 2285714, false], // nothing new for half a second: the figure falls
    [9500000, 9500000, 5500, 0, true], // a second without a byte: none, and the line waits
    [9500000, 9600000, 5600, 0, false], // bytes from the cache move the job, not the speed
    [1000, 1000, 5700, 0, false], // the next run: its count starts over
    [501000, 501000, 6200, 1000000, false],
  ];
  let samples = [];
  for (const [n, d, tMs, speed, still] of rows) {
    samples = R.speedTake(samples, n, d, tMs);
    assert.equal(Math.round(R.speedAt(samples, tMs)), speed, `at ${tMs} ms`);
    assert.equal(R.speedStill(samples, tMs), still, `at ${tMs} ms`);
  }
  // A held answer: only the look of the footer's timer, no sample.
  assert.equal(R.speedAt(samples, 7200), 0);
  assert.equal(R.speedStill(samples, 7200), true);
  assert.equal(R.percentOf(5, 0), 0);
  assert.equal(R.percentOf(3, 3), 100);
  assert.equal(R.percentOf(7, 3), 100);
  assert.equal(R.percentOf(1, 3), 33);
});

test('add-on categories, withdrawn add-ons and the home list', () => {
  const cats = [
    [{ id: 'x', category: 'gameplay' }, 'gameplay'],
    [{ id: 'hostlobby_r3', category: '' }, 'network'],
    [{ id: 'lobbytally_off' }, 'interface'],
    [{ id: 'relay', category: 'bogus' }, 'network'],
    [{ id: 'other_thing' }, 'other'],
  ];
  for (const [c, want] of cats) assert.equal(R.compCat(c), want, c.id);
  const s = {
    components: [
      { id: 'relay', latest: '1.0' },
      { id: 'gone', latest: '0.3.1-off', home: true, enabled: true },
      { id: 'gone2', latest: 'OFF' },
      { id: 'tally', latest: 'lobbytally-0.2' },
    ],
  };
  const shown = R.shownComps(s);
  assert.deepEqual(shown.map((c) => c.id), ['relay', 'tally']);
  assert.deepEqual(R.homeComps(shown).map((c) => c.id), ['relay']);
  assert.deepEqual(R.homeComps([{ id: 'a', home: true }, { id: 'relay' }]).map((c) => c.id), ['a']);
  assert.deepEqual(R.homeComps([{ id: 'a' }]).length, 0);
});

test('add-ons out of line with the choices need a sync', () => {
  const rows = [
    [{}, false],
    [{ enabled: true, installed: '' }, true],
    [{ enabled: false, installed: '1.0' }, true],
    [{ enabled: true, installed: '0.9' }, true],
    [{ enabled: true, installed: '1.0', conflicts: ['x'] }, true],
    [{ enabled: true, installed: '1.0' }, false],
    // withdrawn ("off" version): switched on but not installed is in line, since no sync can
    // install it and the player cannot switch a hidden add-on off
    [{ enabled: true, installed: '', latest: 'off' }, false],
    [{ enabled: true, installed: '', latest: '0.3.1-OFF' }, false],
    // installed copies of a withdrawn add-on still go
    [{ enabled: true, installed: '0.3.1', latest: '0.3.1-off' }, true],
    [{ enabled: false, installed: '0.3.1', latest: 'off' }, true],
  ];
  for (const [c, want] of rows) {
    const comp = { id: 'a', enabled: false, installed: '', latest: '1.0', conflicts: [], ...c };
    assert.equal(R.compsNeedSync({ components: [comp], old_copies: [] }), want, JSON.stringify(c));
  }
  assert.equal(R.compsNeedSync({ components: [], old_copies: ['Obryn_DLLs/old.dll'] }), true);
  // installed, and gone from the catalogue: only the record's own list names it
  assert.equal(R.compsNeedSync({ components: [], old_copies: [], unlisted_addons: ['gone'] }), true);
  assert.equal(R.compsNeedSync({ components: [], old_copies: [], unlisted_addons: [] }), false);
});

test('catalogue changes: new, other version, other options, removed', () => {
  const before = R.compSnap({
    components: [
      { id: 'a', name: 'A', version: 'a-1.0', options: [{ id: 'o', choices: [{ value: '1' }] }] },
      { id: 'b', name: 'B', version: '1.0', options: [{ id: 'o' }] },
      { id: 'c', name: 'C', version: '1.0' },
      { id: 'gone', name: { en: 'Gone' }, version: '1.0' },
    ],
  });
  const after = R.compSnap({
    components: [
      { id: 'a', name: 'A', version: 'a-1.1', options: [{ id: 'o', choices: [{ value: '1' }] }] },
      { id: 'b', name: 'B', version: '1.0', settings: [{ id: 'o', choices: [{ value: '2' }] }] },
      { id: 'c', name: 'C', version: '1.0' },
      { id: 'new' },
    ],
  });
  const diff = R.compDiff(before, after);
  assert.deepEqual(plain(diff.map((d) => [d.id, d.kind, d.text])), [
    ['a', 'ver', 'addonChgVer(name=A,from=1.0,to=1.1)'],
    ['b', 'opts', 'addonOpts(name=B)'],
    ['new', 'new', 'addonNew(name=new)'],
    ['gone', 'gone', 'addonGone(name=Gone)'],
  ]);
  assert.equal(R.compChangeText(diff), 'addonChangedN(n=4) · addonGone(name=Gone)');
});

const channels = [
  { id: 'stable', name: 'Obryn 1.3', version: '1.3.0' },
  { id: 'beta', name: 'Beta', version: '1.4.0' },
];

test('version rows: the installed channel, costs and the update offer', () => {
  const s = {
    ...installed, installed_version: '1.3.0', installed_channel: 'stable', channel: 'stable',
    config: { channels }, costs: { '1.4.0': 0 },
  };
  const active = R.activeChannel(s);
  assert.equal(active.id, 'stable');
  assert.equal(R.channelHint(channels[0], active, s.costs).text, '✓');
  assert.equal(R.channelHint(channels[1], active, s.costs).text, 'instant');
  assert.equal(R.channelHint(channels[1], active, { '1.4.0': 2500000 }).text, 'upTo(s=2.50 MB)');
  assert.equal(R.channelHint(channels[1], active, {}).text, 'needDl');
  assert.equal(R.updateOffer(s), null);
  const newer = {
    ...s, installed_version: '1.2.9', config: { channels, update_text: 'Get {name} ({version})' },
    costs: { '1.3.0': 3000000 },
  };
  const offer = R.updateOffer(newer);
  assert.equal(offer.text, 'Get Obryn 1.3 (1.3.0)');
  assert.equal(offer.size, 'upTo(s=3.00 MB)');
  assert.equal(R.updateOffer({ ...newer, last_error: 'x' }), null);
  assert.equal(R.updateOffer({ ...newer, game_running: true }), null);
  assert.equal(R.updateOffer({ ...newer, starting: true }), null);
  assert.equal(R.updateOffer({ ...newer, config: { channels } }).text, 'switchTo(name=Obryn 1.3)');
});

test('status line when no job runs', () => {
  const cfg = { channels, launch: { linux: { hint: 'Steam must run' } } };
  const base = { ...installed, installed_version: '1.3.0', installed_channel: 'stable', os: 'linux', game_dir: '/g', last_error: '' };
  const line = (text, err, meta, why = '', retry = false) => ({ text, err, meta, why, retry });
  const rows = [
    [{ config: cfg }, line('ready(v=1.3)', false, 'Steam must run · /g')],
    [{ config: { channels } }, line('', false, '')],
    [{ config: cfg, last_error: 'Network: down' }, line('Network: down', true, 'Steam must run · /g')],
    [{ config: null, last_error: 'Network: down' }, line('offline', false, '/g', 'Network: down')],
    [{ config: null, installed_version: '' }, line('connecting', false, '/g')],
    // A first start that cannot reach the update server says so and offers the next try.
    [{ config: null, installed_version: '', last_error: 'Network: down' }, line('offlineNone', false, '/g', 'Network: down', true)],
    [{ config: cfg, installed_version: '', last_error: 'Network: down' }, line('Network: down', true, 'Steam must run · /g')],
    [{ config: cfg, installed_version: '2.0.0' }, line('ready(v=2.0.0)', false, 'Steam must run · /g')],
    // What failed is told from what happened; "no connection" only when nothing answered.
    [{ config: null, last_error: 'offline: sig', last_failure: { kind: 'signature', mirror: 'm2', file: 'launcher.json', text: 'sig' } },
      line('failSignature(file=launcher.json,mirror=m2)', false, '/g', 'offline: sig')],
    [{ config: null, last_error: 'offline: x', last_failure: { kind: 'network', net: 'connect', mirror: 'm1', tried: 3, answered: false, text: 'x' } },
      line('offline', false, '/g', 'offline: x')],
    [{ config: cfg, last_error: 'offline: x', last_failure: { kind: 'network', net: 'connect', mirror: 'm1', tried: 3, answered: false, text: 'x' } },
      line('failNoAnswer', true, 'Steam must run · /g', 'offline: x')],
    [{ config: cfg, last_error: 'Network: m1: dropped', last_failure: { kind: 'network', net: 'dropped', mirror: 'm1', tried: 0, answered: true, text: 'Network: m1: dropped' } },
      line('failNet(mirror=m1,why=netDropped)', true, 'Steam must run · /g', 'Network: m1: dropped')],
    [{ config: cfg, last_error: 'Network: m1: no range support (HTTP 200)', last_failure: { kind: 'no_ranges', http: 200, mirror: 'm1', tried: 2, text: '…' } },
      line('failNoRanges(mirror=m1,status=200) failTried(n=2)', true, 'Steam must run · /g', 'Network: m1: no range support (HTTP 200)')],
  ];
  for (const [change, want] of rows) assert.deepEqual(plain(R.idleStatus({ ...base, ...change })), want, JSON.stringify(change));
});

test('footer link icons follow the address', () => {
  const rows = [
    ['https://discord.gg/x', 'discord'], ['https://www.moddb.com/mods/obryn', 'sheet'],
    ['https://a.example/stats/', 'chart'], ['https://a.example/ladder', 'chart'],
    ['https://a.example/ladderboard', 'link'], ['https://a.example/', 'link'],
  ];
  for (const [url, want] of rows) assert.equal(R.linkIcon(url), want, url);
});
