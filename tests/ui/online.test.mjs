import test from 'node:test';
import assert from 'node:assert/strict';
import { lobbyPage } from './lobby_support.mjs';

const names = ['LIVE', 'ON', 'liveSnapshot', 'liveRead', 'onLive', 'onEvent', 'onLost', 'onSoon', 'onMins', 'onTotal'];

// The rules with a counting stand-in for the drawing and an optional local storage.
function online(storage) {
  let draws = 0;
  const extra = { onRender: () => { draws++; }, chNoService: () => false };
  if (storage) extra.localStorage = storage;
  const { page, clock } = lobbyPage(['47-online-rules.js'], names, extra);
  return { O: page, clock, draws: () => draws };
}

test('minutes are counted on the service clock', () => {
  const { O, clock } = online();
  const local = clock.ms / 1000;
  // The local clock is an hour behind the service.
  const serviceNow = Math.floor(local) + 3600;
  O.onLive({ now: serviceNow, users: {} });
  assert.equal(O.onMins(serviceNow - 185), 'onMin(n=3)');
  assert.equal(O.onMins(serviceNow + 600), 'onMin(n=0)');
});

test('presence moves a player between the groups without duplicates', () => {
  const { O } = online();
  O.onLive({ users: {}, searching: [{ steam: '1', mode: '1v1' }], launcher: [{ steam: '2', state: 'menu' }] });
  O.onEvent('presence', { steam: '1', group: 'launcher', state: 'game' });
  assert.deepEqual(O.LIVE.searching.map((p) => p.steam), []);
  assert.deepEqual(O.LIVE.launcher.map((p) => p.steam), ['2', '1']);
  O.onEvent('presence', { steam: '1', group: 'searching', mode: '2v2' });
  O.onEvent('presence', { steam: '2', group: 'match' });
  assert.deepEqual(O.LIVE.searching.map((p) => p.steam), ['1']);
  assert.deepEqual(O.LIVE.launcher.map((p) => p.steam), []);
  O.onEvent('match', { id: 5, team1: [{ steam: '2' }], team2: [] });
  O.onEvent('match', { id: 5, team1: [{ steam: '2' }], team2: [{ steam: '3' }], watchers: ['1'] });
  assert.equal(O.LIVE.ingame.length, 1);
  assert.equal(O.onTotal(), 3);
  O.onEvent('match_end', { id: 9 });
  assert.equal(O.LIVE.ingame.length, 1);
  O.onEvent('match_end', { id: 5 });
  assert.equal(O.LIVE.ingame.length, 0);
  O.onEvent('user', { steam: '7', name: 'New', rating: 1500 });
  assert.equal(O.LIVE.users['7'].name, 'New');
});

test('changes the launcher dropped make the block read its whole snapshot again', async () => {
  const { O, clock } = online();
  O.onLive({ users: {}, launcher: [{ steam: '1', state: 'menu' }, { steam: '2', state: 'menu' }] });
  // Player 1 left with an event that was dropped; player 3's arrival came through.
  O.onEvent('presence', { steam: '3', group: 'launcher', state: 'menu' });
  const service = { users: {}, searching: [], ingame: [], launcher: [{ steam: '2', state: 'menu' }, { steam: '3', state: 'menu' }] };
  clock.answers['c_api:live'] = service;
  for (const kinds of [[['net']], [['c_ev', 'msg', 'all']], [], null]) {
    O.onLost(kinds);
  }
  assert.equal(clock.calls.length, 0, 'only the block\'s own events matter to it');
  O.onLost([['c_ev', 'msg', 'all'], ['c_ev', 'presence']]);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(clock.calls.map((c) => c[1].path), ['live']);
  assert.deepEqual(O.LIVE.launcher.map((p) => p.steam), ['2', '3']);
});

// Each snapshot read waits until the test answers it: the answer functions in the order asked.
function heldReads(clock) {
  const answer = [];
  Object.defineProperty(clock.answers, 'c_api:live', {
    get: () => new Promise((resolve) => answer.push(resolve)),
  });
  return answer;
}
const settled = () => new Promise((r) => setImmediate(r));

test('a snapshot that lands after a newer one was asked for is left out', async () => {
  const { O, clock } = online();
  const answer = heldReads(clock);
  O.liveRead();
  O.liveRead();
  answer[1]({ users: {}, launcher: [{ steam: '2', state: 'menu' }] });
  await settled();
  answer[0]({ users: {}, launcher: [{ steam: '1', state: 'menu' }] });
  await settled();
  assert.deepEqual(O.LIVE.launcher.map((p) => p.steam), ['2']);
});

test('changes that arrive while the snapshot is read again are kept, and a pushed snapshot wins', async () => {
  const { O, clock } = online();
  const answer = heldReads(clock);
  const launcher = () => O.LIVE.launcher.map((p) => p.steam).sort();
  O.onLive({ users: {}, launcher: [{ steam: '1', state: 'menu' }] });
  // The service read its lists before player 3 came and player 1 left.
  O.liveRead();
  O.onEvent('presence', { steam: '3', group: 'launcher', state: 'menu' });
  O.onEvent('presence', { steam: '1', group: 'gone' });
  answer[0]({ users: {}, launcher: [{ steam: '1', state: 'menu' }, { steam: '2', state: 'menu' }] });
  await settled();
  assert.deepEqual(launcher(), ['2', '3']);
  // A whole snapshot pushed while a read is out: the read's answer is older.
  O.liveRead();
  O.onEvent('online', { users: {}, launcher: [{ steam: '4', state: 'menu' }] });
  O.onEvent('presence', { steam: '5', group: 'launcher', state: 'menu' });
  answer[1]({ users: {}, launcher: [{ steam: '1', state: 'menu' }] });
  await settled();
  assert.deepEqual(launcher(), ['4', '5']);
});

test('a burst of events is drawn once per half second', () => {
  const { O, clock, draws } = online();
  for (let i = 0; i < 10; i++) {
    O.onEvent('presence', { steam: String(i), group: 'launcher' });
    clock.advance(10);
  }
  assert.equal(draws(), 0);
  clock.advance(400);
  assert.equal(draws(), 1);
  O.onEvent('unknown', {});
  clock.advance(1000);
  assert.equal(draws(), 1, 'an unknown event does not redraw');
  O.onEvent('match_end', { id: 1 });
  clock.advance(500);
  assert.equal(draws(), 2);
});

test('the live answer is taken as it is', async () => {
  const { O, clock } = online();
  const live = { now: 5, users: { 1: { name: 'a' } }, searching: [], ingame: [], launcher: [] };
  clock.answers['c_api:live'] = live;
  assert.deepEqual(await O.liveSnapshot(), live);
  assert.deepEqual(clock.calls.map((c) => c[0]), ['c_api']);
});

test('without a live answer the snapshot is built from the matchmaking and online lists', async () => {
  const { O, clock } = online();
  clock.answers['c_api:live'] = { ok: true };
  clock.answers.mm_live = {
    host: 'https://h.example',
    searching: [{ steam: 10, mode: '1v1', race: 'orks', waiting: 30 }, { steam: 11, mode: '1v1' }, { steam: '' }],
    matches: [
      { id: 1, mode: '1v1', map: '2p_x', state: 'playing', since: 120,
        team1: [{ steam: 11, race: 'eldar', name: 'Eleven' }], team2: [{ steam: 12 }], watchers: ['13', ''] },
      { id: 2, state: 'lobby', since: 50, team1: [], team2: [] },
    ],
  };
  clock.answers['c_api:online'] = { online: [
    { steam: '10', name: 'Ten', avatar: 'a.png', state: 'search' }, { steam: '14' }, { steam: '12', name: 'Twelve' },
  ] };
  const s = await O.liveSnapshot();
  const nowS = Math.floor(clock.ms / 1000);
  assert.equal(s.now, nowS);
  assert.equal(s.host, 'https://h.example');
  // 11 is in a match, so only in the match; 10 is searching, so not in the launcher list.
  assert.deepEqual(JSON.parse(JSON.stringify(s.searching)), [{ steam: '10', mode: '1v1', race: 'orks', since: nowS - 30 }]);
  assert.deepEqual(JSON.parse(JSON.stringify(s.launcher)), [{ steam: '14', state: 'menu' }]);
  assert.equal(s.ingame[0].started, nowS - 120);
  assert.equal(s.ingame[1].state, 'setup');
  assert.equal(s.ingame[1].started, null);
  assert.deepEqual([...s.ingame[0].watchers], ['13']);
  assert.equal(s.users['10'].avatar, 'a.png');
  assert.equal(s.users['11'].name, 'Eleven');
  assert.equal(s.users['14'].name, 'Player');
  assert.equal(s.users['12'].name, 'Twelve', 'the online list comes first and carries the names');
  delete clock.answers['c_api:online'];
  await assert.rejects(O.liveSnapshot());
});

test('folded groups are kept in local storage; a bad value opens all', () => {
  const store = new Map([['onShut', '["look","match",7]']]);
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
  assert.deepEqual([...online(storage).O.ON.shut], ['look', 'match']);
  store.set('onShut', '{oops');
  assert.deepEqual([...online(storage).O.ON.shut], []);
});
