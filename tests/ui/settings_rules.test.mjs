// Header banners, the Servers list and the Online play panel as data: texts show their id and
// values (see home_support.mjs), so each case reads which text was chosen.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';
import { t, L } from './home_support.mjs';

function load(extra = {}) {
  const calls = [];
  const timers = [];
  const page = loadPage({
    parts: ['30-banners.js', '34-servers.js', '36-gamenet-rules.js'],
    names: ['versionNewer', 'launcherBannerModel', 'launcherRecheckSoon', 'relicWhy', 'fwdDismissKey',
      'fwdOfferShown', 'netModel', 'netPlace', 'netHost', 'gameNetModel', 'gnSecs', 'gnNothingToCheck',
      'gnDueOnOpen', 'gnCheckOff'],
    globals: {
      t, L, S: null,
      // The build writes these from its game-network settings; here a fixture's.
      GN_PLACE: { '192.0.2.11': 'gnPoland', '192.0.2.12': 'netGermany', '192.0.2.13': 'netMoscow' },
      GN_RELIC_API_HOST: 'api.relic.example',
      NET_PLACE: { 'eu1.obryn.example': 'netGermany', 'ru.obryn.example': 'netMoscow', 'eu2.obryn.example': 'netGermany' },
      NET_STORAGE_DOMAIN: 'r2.dev',
      ownKey: (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k),
      invoke: (cmd, args) => { calls.push([cmd, args]); return Promise.resolve(null); },
      later: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
      ...extra,
    },
  });
  // Answers cross from the page's context as plain values, so deep comparisons see no realm.
  const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const wrapped = {};
  for (const [k, fn] of Object.entries(page)) wrapped[k] = (...a) => plain(fn(...a));
  return { page: wrapped, calls, timers };
}

const { page } = load();

test('versions compare part by part as whole numbers', () => {
  const cases = [
    ['1.4.10', '1.4.9', true], ['1.4.9', '1.4.10', false], ['1.4', '1.4.0', false], ['1.4.1', '1.4', true],
    ['2.0-rc1', '1.9.9', true], ['1.0.0', '1.0.0', false], ['1.x.2', '1.0.1', true], ['', '0.0.1', false],
  ];
  for (const [a, b, want] of cases) assert.equal(page.versionNewer(a, b), want, `${a} vs ${b}`);
});

test('launcher banner: game folder first, then the package found, else the catalogue link', () => {
  const note = (v) => ({ launcher_update: { version: v, text: null, url: 'https://dl.example/get' } });
  const cases = [
    ['in the game folder wins over a package', { in_game_dir: true, ...note('1.5') }, { version: '1.5' },
      { hidden: false, text: 'inGameDir', url: '', btn: false, recheck: false }],
    ['nothing newer', { launcher_update: null }, null, { hidden: true, recheck: false }],
    ['catalogue only: link and re-check', note('1.4.9'), null,
      { hidden: false, text: 'launcherUpdate(v=1.4.9)', url: 'https://dl.example/get', btn: false, recheck: true }],
    ['package older than the catalogue: offered, re-check goes on', note('1.4.10'), { version: '1.4.9' },
      { hidden: false, text: 'launcherNew(v=1.4.9)', url: '', btn: true, recheck: true }],
    ['package as new as the catalogue', note('1.4.9'), { version: '1.4.9' },
      { hidden: false, text: 'launcherNew(v=1.4.9)', btn: true, recheck: false }],
    ['installing hides the button', {}, { version: '1.5', installing: true, pct: '40%' },
      { hidden: false, text: 'launcherUpdating(p=40%)', btn: false, recheck: false }],
  ];
  for (const [name, st, lu, want] of cases) {
    const m = page.launcherBannerModel(st, lu);
    for (const [k, v] of Object.entries(want)) assert.equal(m[k], v, `${name}: ${k}`);
  }
  assert.equal(page.launcherBannerModel({ busy: true }, { version: '2' }).btnOff, true);
  assert.equal(page.launcherBannerModel({ game_running: true }, { version: '2' }).btnOff, true);
  assert.equal(page.launcherBannerModel({}, { version: '2' }).btnOff, false);
  const text = { launcher_update: { version: '2', text: { en: 'Get 2 now' }, url: 'u' } };
  assert.equal(page.launcherBannerModel(text, null).text, 'Get 2 now');
});

test('quick re-checks: the first at once, then every minute, at most 60 in a run', async () => {
  const h = load();
  for (let i = 0; i < 100; i++) {
    h.page.launcherRecheckSoon();
    h.page.launcherRecheckSoon();  // one pending at a time
    const timer = h.timers[h.timers.length - 1];
    if (timer.fired) break;
    timer.fired = true;
    timer.fn();
    await new Promise((r) => setImmediate(r));
  }
  assert.equal(h.timers.length, 60);
  assert.deepEqual(h.timers.map((x) => x.ms), [0, ...Array(59).fill(60000)]);
  assert.equal(h.calls.filter(([c]) => c === 'launcher_check').length, 60);
});

test('forwarding offer: shown only for a problem, an existing add-on that is off, not dismissed this UTC month', () => {
  const march = Date.UTC(2026, 2, 31, 23, 30);
  const april = Date.UTC(2026, 3, 1, 0, 5);
  assert.equal(page.fwdDismissKey(march), 'fwdoffer:2026-03');
  assert.equal(page.fwdDismissKey(april), 'fwdoffer:2026-04');
  const st = (over) => ({ components: [{ id: 'relay_fwd', enabled: false }], dismissed: [], ...over });
  const bad = { problem: true };
  const cases = [
    ['troubled', st(), bad, march, true],
    ['no problem', st(), { problem: false }, march, false],
    ['no result', st(), null, march, false],
    ['skipped', st(), { skipped: 'game' }, march, false],
    ['already on', st({ components: [{ id: 'relay_fwd', enabled: true }] }), bad, march, false],
    ['no such add-on', st({ components: [] }), bad, march, false],
    ['dismissed in March', st({ dismissed: ['fwdoffer:2026-03'] }), bad, march, false],
    ['back in April', st({ dismissed: ['fwdoffer:2026-03'] }), bad, april, true],
    ['launcher in the game folder', st({ in_game_dir: true }), bad, march, false],
    ['no route to the publisher', st(), { problem: true, closed: 3, no_route: true }, march, false],
  ];
  for (const [name, s, fwd, ms, want] of cases) assert.equal(page.fwdOfferShown(s, fwd, ms), want, name);
});

test('the reason of a troubled publisher check', () => {
  const cases = [
    [null, ''],
    [{ closed: 3, relays: ['a', 'b', 'c'], no_route: true }, 'gnWhyNoRoute'],
    [{ closed: 2, relays: ['a', 'b', 'c', 'd'], no_route: false }, 'gnWhyClosed(n=2,m=4)'],
    [{ closed: 1, relays_ms: [-1, 5] }, 'gnWhyClosed(n=1,m=2)'],
    [{ closed: 1 }, 'gnWhyClosed(n=1,m=3)'],
    [{ closed: 0, stream_ok: false }, 'gnWhyStream(kb=0)'],
    [{ closed: 0, stream_ok: false, stream_reached: true }, 'gnWhyStream(kb=0)'],
    [{ closed: 0, stream_ok: false, stream_reached: false, stream_kb: 0 }, 'gnWhyStreamNone'],
    [{ stream_ok: false, stream_kb: 33, median_ms: 900 }, 'gnWhyStream(kb=33)'],
    [{ stream_ok: true, median_ms: 201 }, 'gnWhySlow(n=201)'],
    [{ stream_ok: true, median_ms: 200, old_bridge: true }, 'gnWhyBridge'],
    [{ stream_ok: true, why: 'odd answer' }, 'odd answer'],
  ];
  for (const [r, want] of cases) assert.equal(page.relicWhy(r), want, JSON.stringify(r));
});

test('Servers list: groups in order, "in use" only on a measured first row, note by both checks', () => {
  const probe = (base, ms) => (ms == null ? { base } : { base, ms });
  const m = page.netModel({
    data: { checked: true, list: [probe('https://pub-7.r2.dev/eu/x/', 80), probe('https://ru.obryn.example/eu/', 120),
      probe('https://cat.example.net/m/')] },
    api: { checked: false, list: [probe('https://EU2.obryn.example:8443')] },
  });
  assert.deepEqual(m.groups.map((g) => g.head), ['netFiles', 'netApi']);
  assert.deepEqual(m.groups[0].rows.map((r) => [r.cls, r.place, r.host, r.info, r.chip]), [
    ['ok', 'netR2', 'pub-7.r2.dev', 'netMs(n=80)', 'netUsed'],
    ['ok', 'netMoscow', 'ru.obryn.example', 'netMs(n=120)', ''],
    ['off', 'cat.example.net', 'cat.example.net', 'netNone', ''],
  ]);
  // An API base on a mirror's host takes its place, whatever its port.
  assert.deepEqual([m.groups[1].rows[0].place, m.groups[1].rows[0].host], ['netGermany', 'EU2.obryn.example:8443']);
  assert.equal(m.note, 'netNoteOld');

  const failedFirst = page.netModel({ data: { checked: true, list: [probe('https://a.example/')] }, api: { checked: true, list: [] } });
  assert.deepEqual(failedFirst.groups.map((g) => g.rows.map((r) => r.chip)), [['']]);
  assert.equal(failedFirst.note, 'netNoteDone');

  const empty = page.netModel({ data: { list: [] }, api: {} });
  assert.deepEqual([empty.groups.length, empty.wait], [0, 'netWait']);
  assert.equal(page.netPlace('https://bucket.r2.dev/obryn/'), 'netR2');
  assert.equal(page.netHost('http://h.example:8080/a/b'), 'h.example:8080');
});

const comps = (on) => Object.entries(on).map(([id, enabled]) => ({ id, enabled }));
const st = (over = {}) => ({ game_running: false, busy: false, components: comps({ relay_r2: true, hostlobby: true, relay_fwd: false }), ...over });

test('Online play: publisher rows at the thresholds and the API row', () => {
  const r = { relays: ['a:1', 'b:2', 'c:3', 'd:4', 'e:5'], relays_ms: [-1, 0, 200, 201, 35], stream_ok: false, stream_kb: 33, problem: true, closed: 1 };
  const [relic] = page.gameNetModel(st(), null, r, false);
  assert.deepEqual(relic.rows.map((x) => [x.cls, x.host, x.info]), [
    ['bad', 'a:1', 'gnClosed'], ['ok', 'b:2', 'netMs(n=0)'], ['ok', 'c:3', 'netMs(n=200)'],
    ['warn', 'd:4', 'gnSlowMs(n=201)'], ['ok', 'e:5', 'netMs(n=35)'],
    ['bad', 'api.relic.example', 'gnStreamCut(kb=33)'],
  ]);
  assert.deepEqual(relic.sums, [{ cls: 'bad', text: 'gnRelicBad(why=gnWhyClosed(n=1,m=5))' }]);
  const fwdOn = page.gameNetModel(st({ components: comps({ relay_fwd: true }) }), null, r, false)[0];
  assert.equal(fwdOn.sums[0].cls, 'warn');
  const fine = page.gameNetModel(st(), null, { relays: ['a'], relays_ms: [10], stream_ok: true, stream_kb: 64, stream_s: 1.2 }, false)[0];
  assert.deepEqual(fine.rows[1].info, 'gnStreamOk(kb=64,s=1.2)');
  assert.deepEqual(fine.sums, [{ cls: 'ok', text: 'gnRelicOk' }]);
  assert.equal(page.gameNetModel(st(), null, null, false)[0].wait, 'gnRelicWait');
  // No route at all: its own verdict, without the forwarding advice, whether forwarding is on or off.
  const noRoute = { ...r, relays: ['a:1', 'b:2', 'c:3'], relays_ms: [-1, -1, -1], closed: 3, no_route: true };
  for (const s of [st(), st({ components: comps({ relay_fwd: true }) })]) {
    assert.deepEqual(page.gameNetModel(s, null, noRoute, false)[0].sums, [{ cls: 'bad', text: 'gnRelicNoRoute' }]);
  }
});

const node = (ip, udp, tcp = { state: 'ok', kb: 64 }, name = '') => ({ ip, name, udp, tcp });
const GN = {
  nearest: '192.0.2.12', port: 47100, list: 'ladder', ts: 1,
  nodes: [
    node('192.0.2.11', { ms: 40, got: 38, n: 40, tail: 6, usable: true }, { state: 'cut', kb: 33 }),
    node('192.0.2.12', { ms: 25, got: 40, n: 40, tail: 6, usable: true }),
    node('198.51.100.7', { ms: 90, got: 12, n: 40, tail: 1, usable: false }, { state: 'none' }, 'Extra'),
    node('198.51.100.8', {}, {}),
  ],
  lobby: {
    pick: 0,
    servers: [
      { host: 'lobby1.example', port: 47443, ip: '203.0.113.5', state: 'cut', connect_ms: 30, stream: true, bytes: 2000, stream_ms: 1250 },
      { host: 'lobby2.example', port: 47443, ip: 'lobby2.example', state: 'ok', connect_ms: 50, stream: true, bytes: 65536 },
      { host: 'lobby3.example', port: 47443, state: 'dns' },
      { host: 'lobby4.example', port: 47443, state: 'none', connect_ms: 80, stream: false },
    ],
  },
};

test('Online play: relay nodes, their chips and summaries', () => {
  const own = page.gameNetModel(st(), GN, null, false)[1];
  assert.deepEqual(own.tick, { text: 'gnTickOn', hot: true });
  assert.deepEqual(own.rows.map((x) => [x.cls, x.place, x.info, x.chip, !!x.chipDim]), [
    ['ok', 'gnPoland', 'gnUdpMs(n=40) · gnBurst(got=38,n=40) · gnTcpCut(kb=33)', '', false],
    ['ok', 'netGermany', 'gnUdpMs(n=25) · gnBurst(got=40,n=40) · gnTcpOk(kb=64)', 'gnNearest', false],
    ['warn', 'Extra', 'gnUdpMs(n=90) · gnBurstCut(got=12,n=40,tail=1) · gnTcpNone', 'gnNotUsed', true],
    ['bad', '198.51.100.8', 'gnUdpNone · gnTcpNone', 'gnNotUsed', true],
  ]);
  assert.deepEqual(own.sums, [{ cls: 'ok', text: 'gnOwnPick(node=netGermany)' }]);
  assert.deepEqual(own.notes, ['gnOwnHow gnTcpInfo', 'gnListLadder(port=47100)']);
  const off = page.gameNetModel(st({ components: comps({ relay_r2: false }) }), { ...GN, list: 'builtin' }, null, false)[1];
  assert.deepEqual(off.sums, [{ cls: 'na', text: 'gnOwnOff' }]);
  assert.equal(off.notes[1], 'gnListBuiltin(port=47100)');
  const none = page.gameNetModel(st({ components: [] }), GN, null, false)[1];
  assert.deepEqual([none.tick.text, none.sums.length], ['gnTickNone', 0]);
  const noNearest = page.gameNetModel(st(), { ...GN, nearest: '' }, null, false)[1];
  assert.deepEqual(noNearest.sums, [{ cls: 'bad', text: 'gnOwnNone' }]);
});

test('Online play: without a route nothing reads as a closed port or a stopped stream', () => {
  const rows = (r) => page.gameNetModel(st(), null, r, false)[0].rows.map((x) => [x.cls, x.host, x.info]);
  const base = { relays: ['a:1', 'b:2', 'c:3'], stream_ok: false, stream_kb: 0, problem: true };
  // No route at all: every endpoint and the API say so, under the no-route verdict.
  const none = { ...base, relays_ms: [-1, -1, -1], closed: 3, no_route: true,
    relays_no_route: [true, true, true], stream_reached: false };
  assert.deepEqual(rows(none), [
    ['off', 'a:1', 'gnNoRoute'], ['off', 'b:2', 'gnNoRoute'], ['off', 'c:3', 'gnNoRoute'],
    ['off', 'api.relic.example', 'gnStreamNone'],
  ]);
  // A verdict of no route without the per-endpoint list still never shows a closed port.
  assert.deepEqual(rows({ ...none, relays_no_route: undefined }).map((x) => x[2]),
    ['gnNoRoute', 'gnNoRoute', 'gnNoRoute', 'gnStreamNone']);
  // Each endpoint for itself: no route, refused, open; an API that answered with an error stopped.
  assert.deepEqual(rows({ ...base, relays_ms: [-1, -1, 30], closed: 2, no_route: false,
    relays_no_route: [true, false, false], stream_reached: true }), [
    ['off', 'a:1', 'gnNoRoute'], ['bad', 'b:2', 'gnClosed'], ['ok', 'c:3', 'netMs(n=30)'],
    ['bad', 'api.relic.example', 'gnStreamCut(kb=0)'],
  ]);

  const gn = {
    ...GN,
    nearest: '',
    nodes: [
      node('192.0.2.11', { ms: null, got: 0, n: 40, tail: 0, usable: false, no_route: true }, { state: 'none', no_route: true }),
      node('192.0.2.12', { ms: null, got: 0, n: 40, tail: 0, usable: false, no_route: true }, { state: 'none', no_route: false }),
      node('192.0.2.13', { ms: null, got: 0, n: 40, tail: 0, usable: false, no_route: false }, { state: 'none', no_route: true }),
    ],
    lobby: { pick: null, servers: [
      { host: 'lobby1.example', port: 47443, ip: '203.0.113.5', state: 'none', no_route: true },
      { host: 'lobby2.example', port: 47443, ip: '203.0.113.6', state: 'none', no_route: false },
    ] },
  };
  const [, own, lobby] = page.gameNetModel(st(), gn, none, false);
  assert.deepEqual(own.rows.map((x) => [x.cls, x.info, x.chip]), [
    ['off', 'gnNoRoute', 'gnNotUsed'],
    ['off', 'gnUdpNoRoute · gnTcpNone', 'gnNotUsed'],
    ['bad', 'gnUdpNone · gnTcpNoRoute', 'gnNotUsed'],
  ]);
  assert.deepEqual(lobby.rows.map((x) => [x.cls, x.info, x.chip]), [
    ['off', 'gnNoRoute', 'gnNotUsed'],
    ['bad', 'gnLobbyNone', 'gnNotUsed'],
  ]);
});

test('Online play: lobby servers, the pick decides the chip, stream seconds with one decimal', () => {
  const lg = page.gameNetModel(st(), GN, null, false)[2];
  assert.deepEqual(lg.rows.map((x) => [x.cls, x.place, x.host, x.info, x.chip]), [
    ['warn', 'lobby1.example:47443', '203.0.113.5', 'gnLobbyConn(n=30) · gnLobbyCut(b=2000,s=1.3)', 'gnLobbyUsed'],
    ['ok', 'lobby2.example:47443', '', 'gnLobbyConn(n=50) · gnLobbyStream(b=65536,s=0)', ''],
    ['bad', 'lobby3.example:47443', '', 'gnLobbyDns', 'gnNotUsed'],
    ['warn', 'lobby4.example:47443', '', 'gnLobbyNone · gnLobbyNoStream', 'gnNotUsed'],
  ]);
  assert.deepEqual(lg.sums, [{ cls: 'ok', text: 'gnLobbyPick(host=lobby1.example:47443)' }]);
  const relic = page.gameNetModel(st(), { ...GN, lobby: { ...GN.lobby, pick: null } }, null, false)[2];
  assert.deepEqual(relic.sums, [{ cls: 'bad', text: 'gnLobbyRelic' }]);
  assert.equal(page.gnSecs(1250), '1.3');
  assert.equal(page.gnSecs(undefined), '0');
});

test('Online play: forwarding summaries and the button', () => {
  const problem = { relays: [], relays_ms: [], problem: true, stream_ok: false };
  const fg = (s, gn, r) => page.gameNetModel(s, gn, r, false)[3];
  const offer = fg(st(), GN, problem);
  assert.deepEqual(offer.sums.map((x) => [x.cls, x.text]),
    [['na', 'gnFwdFit(list=gnPoland, netGermany)'], ['warn', 'gnFwdOff']]);
  assert.deepEqual(offer.sums[1].btn, { text: 'fwdOn', off: false });
  assert.equal(fg(st({ busy: true }), GN, problem).sums[1].btn.off, true);
  const noNode = fg(st(), { ...GN, nearest: '', nodes: GN.nodes.slice(2) }, problem);
  assert.deepEqual(noNode.sums, [{ cls: 'bad', text: 'gnFwdNone' }]);
  const on = fg(st({ components: comps({ relay_fwd: true }) }), GN, problem);
  assert.deepEqual(on.sums.map((x) => [x.cls, x.text]),
    [['ok', 'gnFwdFit(list=gnPoland, netGermany)'], ['ok', 'gnFwdVia(node=netGermany)']]);
  assert.deepEqual(fg(st(), { ...GN, nodes: GN.nodes.slice(2), nearest: '' }, { problem: false }).sums,
    [{ cls: 'na', text: 'gnFwdNotNeeded' }]);
  assert.deepEqual(fg(st(), GN, null).sums.at(-1), { cls: 'na', text: 'gnFwdOff' });
  // Forwarding cannot help a computer without a route: no offer, and no "not needed" either.
  assert.deepEqual(fg(st(), GN, { ...problem, no_route: true }).sums.map((x) => [x.cls, x.text, !!x.btn]),
    [['na', 'gnFwdFit(list=gnPoland, netGermany)', false], ['na', 'gnFwdOff', false]]);
  const noAddon = fg(st({ components: [] }), GN, problem);
  assert.deepEqual([noAddon.sums.length, noAddon.wait, noAddon.tick.text], [0, null, 'gnTickNone']);
});

test('Online play: a build without servers of a kind says so in that group until a refresh or an update', () => {
  const bare = { ...GN, nodes: [], nearest: '', lobby: { servers: [], pick: null }, unconfigured: ['nodes', 'lobby', 'relic'] };
  const unconfigured = { configured: false, problem: false };
  for (const s of [st(), st({ game_running: true })]) {
    const groups = page.gameNetModel(s, bare, unconfigured, false);
    assert.deepEqual(groups.map((g) => [g.notes, g.wait, g.rows.length, g.sums.length]),
      [[['gnNoServers'], null, 0, 0], [['gnNoServers'], null, 0, 0], [['gnNoServers'], null, 0, 0],
        [['gnNoServers'], null, 0, 0]]);
  }
  // Nodes the player's own Relay.ini names are still shown; an empty lobby list of the player's
  // HostLobby.ini is no missing setting of the build.
  const own = page.gameNetModel(st(), { ...bare, nodes: GN.nodes.slice(2), unconfigured: ['nodes'] }, null, false);
  assert.deepEqual([own[1].rows.length, own[1].notes.includes('gnNoServers'), own[2].notes, own[2].wait],
    [2, false, [], 'gnNever']);
  // Only a build without any kind, and nothing named by the player, has nothing to check at all.
  const rows = [
    [null, false],
    [bare, true],
    [{ ...bare, unconfigured: ['nodes', 'lobby'] }, false],
    [{ ...bare, nodes: GN.nodes.slice(2) }, false],
    [{ ...bare, lobby: { servers: [{ host: 'lobby.example', port: 80, state: 'none' }], pick: null } }, false],
  ];
  for (const [gn, want] of rows) assert.equal(page.gnNothingToCheck(gn), want, JSON.stringify(gn && gn.unconfigured));
  // A refresh or an update that ended since the check may have brought a Relay.ini or
  // HostLobby.ini: opening the panel checks again, and Check is on again.
  const full = { ...bare, nodes: GN.nodes };
  const panel = [
    // result held, outdated, busy, game on: [checks on opening, Check off]
    [null, false, false, false, [true, false]],
    [bare, false, false, false, [false, true]],
    [bare, true, false, false, [true, false]],
    [bare, true, true, false, [true, true]],
    [bare, true, false, true, [true, true]],
    [full, false, false, false, [false, false]],
    [full, true, false, false, [true, false]],
    [full, false, false, true, [false, true]],
  ];
  for (const [gn, outdated, busy, running, want] of panel) {
    assert.deepEqual([page.gnDueOnOpen(gn, outdated), page.gnCheckOff(gn, outdated, busy, running)], want,
      JSON.stringify([gn && gn.nodes.length, outdated, busy, running]));
  }
});

test('Online play: waiting notes follow the check and go quiet while the game runs', () => {
  const waits = (s, busy) => page.gameNetModel(s, null, null, busy).map((g) => g.wait);
  assert.deepEqual(waits(st(), false), ['gnRelicWait', 'gnNever', 'gnNever', 'gnNever']);
  assert.deepEqual(waits(st(), true), ['gnRelicWait', 'gnChecking', 'gnChecking', 'gnChecking']);
  assert.deepEqual(waits(st({ game_running: true }), false), ['', '', '', '']);
});
