import test from 'node:test';
import assert from 'node:assert/strict';
import { loadHome, settle } from './home_support.mjs';
import { fakeClock } from './chat_support.mjs';

const comp = (over) => ({
  id: 'relay', name: 'Relay', latest: '1.0', installed: '1.0', enabled: true, conflicts: [], options: [], ...over,
});
const inLine = {
  busy: false, game_running: false, game_found: true, installed_version: '1.3.0', config_loaded: true,
  config: { channels: [], components: [{ id: 'relay', version: '1.0' }] },
  components: [comp()], old_copies: [],
};
const needsSync = { ...inLine, components: [comp({ installed: '' })] };

const statusText = (doc) => doc.get('statusText').textContent;

test('Play with every add-on in line starts the game at once', async () => {
  const h = loadHome({ status: inLine, answers: { get_status: inLine, play: { loader: false, off: [] } } });
  await h.page.doPlay();
  assert.deepEqual(h.backend.names(), ['get_status', 'play']);
  assert.deepEqual(h.toasts, [{ m: 'starting', err: false }]);
});

test('from the press until play answers the game counts as starting, on every record taken meanwhile', async () => {
  const rows = [
    [{ loader: false, off: [] }, { m: 'starting', err: false }],
    [new Error('the game is already running'), { m: 'the game is already running', err: true }],
  ];
  for (const [answer, notice] of rows) {
    let during = null;
    const h = loadHome({
      status: inLine,
      answers: {
        get_status: inLine,
        play: () => {
          during = [h.page.S.starting, h.page.playState(h.page.S).text];
          return answer;
        },
      },
    });
    const pressed = h.page.doPlay();
    assert.equal(h.page.S.starting, true);
    await pressed;
    assert.deepEqual(during, [true, 'starting']);
    assert.equal(h.page.S.starting, false);
    assert.deepEqual(h.toasts, [notice]);
  }
});

test('after play answers the start lasts until the back end says it ended', async () => {
  // The back end says the start began while play runs; `over`: it also said the start ended
  // before play answered (a start that failed at once).
  const rows = [
    { what: 'still under way', over: false, after: true },
    { what: 'ended before the answer', over: true, after: false },
  ];
  for (const row of rows) {
    const h = loadHome({
      status: inLine,
      answers: {
        get_status: inLine,
        play: () => {
          h.backend.emit('game_starting', true);
          if (row.over) h.backend.emit('game_starting', false);
          return { loader: false, off: [] };
        },
      },
    });
    await h.page.doPlay();
    assert.equal(h.page.S.starting, row.after, row.what);
    assert.equal(h.page.playState(h.page.S).text, row.after ? 'starting' : 'play', row.what);
    if (!row.after) continue;
    // A record taken meanwhile carries the back end's word and keeps the mark.
    h.backend.answers.refresh = { ...inLine, game_starting: true };
    await h.page.refresh();
    assert.equal(h.page.S.starting, true, row.what);
    h.backend.emit('game_starting', false);
    assert.equal(h.page.S.starting, false, row.what);
    assert.equal(h.page.playState(h.page.S).text, 'play', row.what);
  }
});

test('a record taken during a start the page did not press marks it too', () => {
  const h = loadHome({ status: inLine });
  h.page.takeRecord({ ...inLine, game_starting: true });
  assert.equal(h.page.S.starting, true);
  h.page.takeRecord({ ...inLine, game_starting: false });
  assert.equal(h.page.S.starting, false);
});

test('Play names what was turned off, and warns about a stray loader', async () => {
  const h = loadHome({ status: inLine, answers: { get_status: inLine, play: { loader: true, off: ['a', 'b'] } } });
  await h.page.doPlay();
  assert.deepEqual(h.toasts, [{ m: 'starting guardOff(list=a, b) guardLoader', err: true }]);
});

test('Play names the add-ons it could not turn off, by their catalogue names, as a warning', async () => {
  const status = { ...inLine, components: [{ id: 'hud', name: 'Big HUD', enabled: false, installed: '' }] };
  const h = loadHome({ status, answers: { get_status: status, play: { loader: false, off: [], stuck: ['hud', 'gone'] } } });
  await h.page.doPlay();
  assert.deepEqual(h.toasts, [{ m: 'starting guardStuck(list=Big HUD, gone)', err: true }]);
});

test('Play syncs out-of-line add-ons first, then starts the game when the job ends', async () => {
  let status = needsSync;
  const h = loadHome({
    status: needsSync,
    answers: { get_status: () => status, start_update: null, play: { loader: false, off: [] } },
  });
  await h.page.doPlay();
  assert.deepEqual(h.backend.calls, [['get_status'], ['start_update', { repair: false, componentsOnly: true }]]);
  assert.equal(h.page.S.busy, true);
  assert.deepEqual(h.toasts, [{ m: 'playAfterSync', err: false }]);
  status = inLine;
  h.backend.emit('update_done', { ok: true, summary: { updated: 0 } });
  await settle();
  assert.deepEqual(h.backend.names(), ['get_status', 'start_update', 'get_status', 'get_status', 'play']);
  assert.equal(h.toasts.at(-1).m, 'starting');
});

test('after Cancel the game does not start; after a failed sync it does', async () => {
  const rows = [
    [{ ok: false, cancelled: true }, { m: 'cancelled', err: false }, false],
    [{ ok: false, cancelled: false, error: 'Network: mirror down' }, { m: 'Network: mirror down', err: true }, true],
    // The mirror that was serving and why, worded by the page; the back end's text in Details.
    [{ ok: false, cancelled: false, error: 'Network: m1: x (2 other mirrors tried too)',
      failure: { kind: 'network', net: 'dropped', mirror: 'm1', tried: 2, answered: true, text: 'Network: m1: x (2 other mirrors tried too)' } },
    { m: 'failNet(mirror=m1,why=netDropped) failTried(n=2)', err: true, details: ['Network: m1: x (2 other mirrors tried too)'] }, true],
  ];
  for (const [done, notice, plays] of rows) {
    const h = loadHome({
      status: needsSync,
      answers: { get_status: needsSync, start_update: null, play: { off: [] } },
    });
    await h.page.doPlay();
    h.page.S.busy = true;
    h.backend.emit('update_done', done);
    await settle();
    assert.deepEqual(h.toasts[1], notice);
    assert.equal(h.backend.names().includes('play'), plays, JSON.stringify(done));
  }
});

test('a refused sync does not stop Play', async () => {
  const h = loadHome({
    status: needsSync,
    answers: { get_status: needsSync, start_update: new Error('already running'), play: { off: [] } },
  });
  await h.page.doPlay();
  assert.deepEqual(h.backend.names(), ['get_status', 'start_update', 'play']);
  assert.equal(h.toasts.at(-1).m, 'starting');
});

test('a failing play shows its text as an error', async () => {
  const h = loadHome({ status: inLine, answers: { get_status: new Error('x'), play: new Error('Steam is not running') } });
  await h.page.doPlay();
  assert.deepEqual(h.backend.names(), ['get_status', 'play']);
  assert.deepEqual(h.toasts, [{ m: 'Steam is not running', err: true }]);
});

test('a whole sync: start, mirror attempts until the first report, progress with speed, done', async () => {
  let clock = 0;
  const h = loadHome({ status: { ...inLine }, clock: () => clock, answers: { get_status: inLine } });
  h.backend.emit('net', 'start');
  assert.equal(h.page.S.busy, true);
  assert.equal(statusText(h.doc), 'netChecking');
  h.backend.emit('net', 'try\tm1.example\t1\t2');
  assert.equal(statusText(h.doc), 'netTry(host=m1.example,k=1,n=2)');
  h.backend.emit('net', 'fail\tm1.example\ttimed out');
  assert.equal(statusText(h.doc), 'netFail(host=m1.example)');
  const report = { phase: 'download', file: 'GameAssets/Data/big.sga', bytes_total: 4000000, reused: 0, from_cache: 0, mirror: 'm2.example' };
  h.backend.emit('progress', { ...report, bytes_done: 0, downloaded: 0 });
  assert.equal(statusText(h.doc), 'downloading(file=big.sga) 0%');
  h.backend.emit('net', 'try\tm2.example\t2\t2');
  assert.equal(statusText(h.doc), 'downloading(file=big.sga) 0%', 'attempt lines end with the first report');
  clock = 1000;
  h.backend.emit('progress', { ...report, bytes_done: 2000000, downloaded: 2000000 });
  assert.equal(statusText(h.doc), 'downloading(file=big.sga) 50% · 2000 KB/s');
  assert.equal(h.doc.get('barFill').style.width, '50%');
  assert.equal(h.doc.get('statusMeta').textContent, 'meta(dl=2.00 MB,re=0.00 MB,fc=0.00 MB,m=m2.example)');
  h.backend.emit('net', 'fail\tm2.example\tbroken');
  assert.equal(statusText(h.doc), 'netFail(host=m2.example)', 'a failure shows at any time');
  h.backend.emit('update_done', { ok: true, summary: { updated: 3, downloaded: 4000000, reused: 1000000, from_cache: 0 } });
  await settle();
  assert.equal(statusText(h.doc), 'doneLine');
  assert.equal(h.doc.get('bar').hidden, true);
  assert.equal(h.doc.get('statusMeta').textContent, 'metaDone(dl=4.00 MB,re=1.00 MB,fc=0.00 MB)');
  assert.deepEqual(h.toasts, [{ m: 'done(n=3,dl=4.00 MB)', err: false }]);
});

test('a job that placed or took out a file says so; only one that changed nothing is up to date', async () => {
  const rows = [
    [{ updated: 2, removed: 0, downloaded: 2000000 }, 'done(n=2,dl=2.00 MB)'],
    [{ updated: 0, removed: 2, downloaded: 0 }, 'doneRemoved(r=2)'],
    [{ updated: 1, removed: 1, downloaded: 0 }, 'doneBoth(n=1,r=1,dl=0.00 MB)'],
    [{ updated: 0, removed: 0, downloaded: 0 }, 'upToDate'],
  ];
  for (const [summary, notice] of rows) {
    const h = loadHome({ status: { ...inLine }, answers: { get_status: inLine } });
    h.backend.emit('update_done', { ok: true, summary });
    await settle();
    assert.deepEqual(h.toasts, [{ m: notice, err: false }], JSON.stringify(summary));
  }
});

test('a file whose answer is held: the footer stops showing a speed within a second; a run\'s end keeps the name', async () => {
  const time = fakeClock(0);
  const h = loadHome({ status: { ...inLine }, time, answers: { get_status: inLine } });
  h.backend.emit('net', 'start');
  const report = { phase: 'downloading', file: 'Obryn_DLLs/MatchTimer.dll', bytes_total: 4000000, reused: 0, from_cache: 0, mirror: 'm' };
  h.backend.emit('progress', { ...report, bytes_done: 0, downloaded: 0 });
  await time.advance(500);
  h.backend.emit('progress', { ...report, bytes_done: 1000000, downloaded: 1000000 });
  assert.equal(statusText(h.doc), 'downloading(file=MatchTimer.dll) 25% · 2000 KB/s');
  // No report while the answer is held: the footer's own look says so.
  await time.advance(900);
  assert.match(statusText(h.doc), /^downloading\(file=MatchTimer\.dll\) 25% · \d+ KB\/s$/);
  await time.advance(200);
  assert.equal(statusText(h.doc), 'downloading(file=MatchTimer.dll) 25% · dlWaiting');
  await time.advance(300);
  h.backend.emit('progress', { ...report, bytes_done: 4000000, downloaded: 4000000 });
  assert.match(statusText(h.doc), /^downloading\(file=MatchTimer\.dll\) 100% · \d+ KB\/s$/);
  // The report that closes a run names no file; one that only checked says it checked.
  h.backend.emit('progress', { ...report, phase: 'done', file: '', bytes_done: 4000000, downloaded: 4000000 });
  assert.match(statusText(h.doc), /^downloading\(file=MatchTimer\.dll\) 100%/);
  h.backend.emit('progress', { ...report, phase: 'checking', file: '', bytes_done: 10, bytes_total: 10, downloaded: 0 });
  h.backend.emit('progress', { ...report, phase: 'done', file: '', bytes_done: 10, bytes_total: 10, downloaded: 0 });
  assert.equal(statusText(h.doc), 'checking(p=100)');
  // After the job the footer's look ends.
  h.backend.emit('update_done', { ok: true, summary: { updated: 1, downloaded: 4000000 } });
  await settle();
  assert.equal(time.pending(), 0);
});

test('Play decides from the record as it is now: a version gone since the press is installed, not started', async () => {
  const removed = { ...inLine, installed_version: '', main_channel: 'main', components: [] };
  const h = loadHome({ status: { ...inLine }, answers: { get_status: removed, switch_to: null } });
  await h.page.doPlay();
  assert.deepEqual(h.backend.names(), ['get_status', 'switch_to']);
  assert.deepEqual(h.backend.calls[1][1], { id: 'main' });
  assert.equal(h.page.S.starting, false);
});

test('after a removal\'s answer Play waits for a record asked for after it; one asked before is read again', async () => {
  const removed = { ...inLine, installed_version: '', components: [] };
  const h = loadHome({ status: { ...inLine }, answers: { get_status: removed } });
  // A status read already under way when the removal answers carries the folder as it was.
  const earlier = h.page.reload();
  h.page.folderChanged();
  assert.equal(h.page.recordBehind(), true);
  await earlier;
  assert.equal(h.page.recordBehind(), true, 'a record asked for before the change holds Play');
  await settle();
  await settle();
  assert.equal(h.page.recordBehind(), false);
  assert.deepEqual(h.backend.names(), ['get_status', 'get_status']);
  // Play pressed meanwhile decides nothing from the old record.
  const h2 = loadHome({ status: { ...inLine }, answers: { get_status: new Error('x'), play: { loader: false, off: [] } } });
  h2.page.folderChanged();
  await h2.page.doPlay();
  assert.equal(h2.backend.names().includes('play'), false);
  assert.equal(h2.page.S.starting, false);
});

test('checking phase shows the percentage without a speed; an empty total shows 0 %', () => {
  const h = loadHome({ status: { ...inLine } });
  h.backend.emit('progress', { phase: 'checking', bytes_done: 5, bytes_total: 0, downloaded: 0 });
  assert.equal(statusText(h.doc), 'checking(p=0)');
  assert.equal(h.doc.get('barFill').style.width, '0%');
});

test('a job started elsewhere locks the window once, not at every report', () => {
  const h = loadHome({ status: { ...inLine } });
  for (let i = 0; i < 5; i++) h.backend.emit('progress', { phase: 'download', bytes_done: i, bytes_total: 10, downloaded: i });
  assert.equal(h.page.S.busy, true);
  assert.equal(h.renders.count, 1);
});

test('events before the first status record change nothing', () => {
  const h = loadHome({});
  h.backend.emit('progress', { phase: 'download', bytes_done: 1, bytes_total: 2 });
  h.backend.emit('game_running', true);
  assert.equal(h.page.S, null);
  assert.deepEqual(h.backend.calls, []);
});

test('the game stopping refreshes the catalogue at once', async () => {
  const h = loadHome({ status: { ...inLine, game_running: true }, answers: { refresh: inLine } });
  h.backend.emit('game_running', true);
  assert.deepEqual(h.backend.calls, []);
  h.backend.emit('game_running', false);
  assert.equal(h.page.S.game_running, false);
  await settle();
  assert.deepEqual(h.backend.names(), ['refresh']);
});

test('a refresh marks new and changed add-ons, reports removals and syncs a new default add-on', async () => {
  const before = {
    ...inLine,
    config: { components: [{ id: 'relay', version: '1.0' }, { id: 'old', name: 'Old', version: '1.0' }] },
  };
  const after = {
    ...inLine,
    config: { components: [{ id: 'relay', version: '1.1' }, { id: 'tally', name: 'Tally', version: '0.1' }] },
    components: [comp({ latest: '1.1' }), comp({ id: 'tally', installed: '', latest: '0.1' })],
  };
  const h = loadHome({ status: before, answers: { refresh: after, start_update: null } });
  const changes = await h.page.refresh();
  await settle();
  assert.equal(changes.length, 3);
  assert.deepEqual({ ...h.COMP_CHG }, { relay: 'ver', tally: 'new' });
  const msg = 'addonChangedN(n=3) · addonGone(name=Old)';
  assert.equal(h.doc.get('addonCheckNote').textContent, msg);
  assert.deepEqual(h.toasts, [{ m: msg, err: false }]);
  assert.deepEqual(h.backend.calls, [['refresh'], ['start_update', { repair: false, componentsOnly: true }]]);
  assert.equal(h.page.S.busy, true);
});

test('a failed refresh keeps the record and the marks and shows its text', async () => {
  const h = loadHome({ status: inLine, answers: { refresh: new Error('no mirror answered') } });
  assert.equal(await h.page.refresh(), undefined);
  assert.equal(h.page.S.installed_version, '1.3.0');
  assert.deepEqual(h.toasts, [{ m: 'no mirror answered', err: true }]);
});

test('a refresh that did not renew the catalogue tells no changes: the one held may be old', async () => {
  const before = { ...inLine, config: { components: [{ id: 'relay', version: '1.0' }] } };
  const offline = { ...before, last_error: 'offline: Network: m1: down', refreshed: false };
  const h = loadHome({ status: before, answers: { refresh: offline } });
  assert.equal(await h.page.refresh(), null);
  assert.deepEqual(h.toasts, []);
  assert.deepEqual({ ...h.COMP_CHG }, {});
  assert.deepEqual(h.backend.names(), ['refresh']);
  h.backend.answers.refresh = { ...before, refreshed: true };
  assert.deepEqual(JSON.parse(JSON.stringify(await h.page.refresh())), []);
});

test('without the update server and with nothing installed, the refresh is tried again ever less often', async () => {
  const bare = { ...inLine, installed_version: '', config: null, config_loaded: false, components: [] };
  const offline = { ...bare, last_error: 'offline: Network: m1: down' };
  let answer = offline;
  const timers = [];
  const h = loadHome({ status: bare, answers: { refresh: () => answer }, timers });
  const autoTry = async () => {
    timers.at(-1).fn();
    assert.equal(statusText(h.doc), 'netChecking');
    await settle();
  };
  await h.page.refresh();
  await autoTry();
  await autoTry();
  // Tries of the player, on the footer's button and from Settings, keep the wait they found.
  await h.page.refreshNow();
  await h.page.refresh();
  for (let i = 0; i < 4; i += 1) await autoTry();
  assert.deepEqual(timers.map((x) => x.ms), [30000, 60000, 120000, 120000, 120000, 240000, 300000, 300000, 300000]);
  // Back: nothing more is planned, and a later outage starts again from the first wait.
  answer = { ...bare, config: { channels: [] }, config_loaded: true };
  timers.at(-1).fn();
  await settle();
  assert.equal(timers.length, 9);
  answer = offline;
  await h.page.refresh();
  assert.equal(timers.at(-1).ms, 30000);
  // Something installed: the offline text promises it, and the page keeps its usual schedule.
  answer = { ...offline, installed_version: '1.3.0' };
  await h.page.refresh();
  assert.equal(timers.length, 10);
});

test('one refresh at a time, whoever asks: a caller that comes while one runs gets its answer', async () => {
  const h = loadHome({ status: inLine, answers: { refresh: inLine } });
  const answers = await Promise.all([h.page.refresh(), h.page.refreshNow(), h.page.refresh()]);
  assert.deepEqual(h.backend.names(), ['refresh']);
  assert.deepEqual(JSON.parse(JSON.stringify(answers)), [[], [], []]);
  await h.page.refresh();
  assert.deepEqual(h.backend.names(), ['refresh', 'refresh']);
});

test('an add-on switch saves the choice, then syncs only when the mod is installed', async () => {
  const rows = [
    ['1.3.0', [['set_component', { id: 'relay', on: false }], ['start_update', { repair: false, componentsOnly: true }]]],
    ['', [['set_component', { id: 'relay', on: false }], ['get_status']]],
  ];
  for (const [version, calls] of rows) {
    const status = { ...inLine, installed_version: version };
    const h = loadHome({ status, answers: { set_component: null, start_update: null, get_status: status } });
    h.page.switchChanged(status.components[0], false);
    await settle();
    assert.deepEqual(h.backend.calls, calls, `installed "${version}"`);
  }
  const h = loadHome({ status: inLine, answers: { set_component: new Error('the game is running') } });
  h.page.switchChanged(inLine.components[0], true);
  await settle();
  assert.deepEqual(h.backend.names(), ['set_component']);
  assert.deepEqual(h.toasts, [{ m: 'the game is running', err: true }]);
});

test('the add-on lists say why they are locked while the game runs or starts', () => {
  // The game runs only once it is seen; a start under way says so until then.
  const rows = [
    [{ game_running: true }, 'gameRunningAddons'],
    [{ starting: true }, 'gameStartingAddons'],
    [{ starting: true, game_running: true }, 'gameRunningAddons'],
    [{ busy: true }, null],
    [{}, null],
  ];
  for (const [change, note] of rows) {
    const status = { ...inLine, ...change };
    const h = loadHome({ status });
    const box = h.doc.get('allCompList');
    h.page.compList(box, status.components, false);
    const first = box.children[0].textContent;
    assert.equal(['gameRunningAddons', 'gameStartingAddons'].includes(first) ? first : null, note, JSON.stringify(change));
  }
});

test('the add-on lists lock while the game runs and group by category', () => {
  const status = {
    ...inLine, game_running: true,
    components: [comp(), comp({ id: 'hostlobby_r3', enabled: false, installed: '' }), comp({ id: 'x', category: 'gameplay' })],
  };
  const h = loadHome({ status });
  const box = h.doc.get('allCompList');
  h.page.compList(box, status.components, true);
  assert.equal(box.children[0].textContent, 'gameRunningAddons');
  const groups = box.children.slice(1).map((g) => [g.dataset.cat, g.children[0].textContent]);
  assert.deepEqual(groups, [['network', '▾cat_network1 / 2'], ['gameplay', '▾cat_gameplay1 / 1']]);
  const switches = box.all().filter((e) => e.className === 'switch');
  assert.equal(switches.length, 3);
  assert.ok(switches.every((s) => s.disabled));
});

test('after a removal that stopped part-way Play starts no game and repairs instead', async () => {
  const partly = { ...inLine, removal_unfinished: true };
  assert.deepEqual({ ...loadHome({ status: partly }).page.playState(partly) }, { text: 'repairPlay', install: true, enabled: true });
  const h = loadHome({ status: partly, answers: { get_status: partly, start_update: null, play: { off: [] } } });
  await h.page.doPlay();
  assert.deepEqual(h.backend.calls, [['get_status'], ['start_update', { repair: true }]]);
  // With no record left the repair is the install.
  const bare = { ...partly, installed_version: '', main_channel: 'main', config: { channels: [{ id: 'main' }] } };
  const g = loadHome({ status: bare, answers: { get_status: bare, switch_to: null } });
  await g.page.doPlay();
  assert.deepEqual(g.backend.calls, [['get_status'], ['switch_to', { id: 'main' }]]);
});

test('a sync that kept the player\'s newer file names it and its old copy\'s folder, held until closed', async () => {
  const h = loadHome({ status: { ...inLine }, answers: { get_status: inLine } });
  h.backend.emit('update_done', { ok: true, summary: { updated: 0, removed: 2 },
    kept: [{ path: 'Keys.ini', where: '/g/.obryn_cache/old-addons-1' }] });
  await settle();
  assert.deepEqual(h.toasts, [{ m: 'doneRemoved(r=2) unKept(file=Keys.ini,dir=/g/.obryn_cache/old-addons-1)', err: false,
    held: true }]);
});

test('Play tells a file its guard could not move, as a warning held until closed', async () => {
  const h = loadHome({ status: inLine, answers: { get_status: inLine,
    play: { off: [], not_moved: [{ path: 'quellkit/Y.dll', errno: 'EIO', reason: 'Input/output error' }] } } });
  await h.page.doPlay();
  assert.equal(h.toasts.length, 1);
  assert.equal(h.toasts[0].held, true);
  assert.equal(h.toasts[0].err, true);
  assert.equal(h.toasts[0].m, 'starting notMoved(path=quellkit/Y.dll,cause=causeIo)');
});
