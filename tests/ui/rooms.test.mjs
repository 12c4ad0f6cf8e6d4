import test from 'node:test';
import assert from 'node:assert/strict';
import { lobbyPage } from './lobby_support.mjs';

const names = ['RM', 'roomFlag', 'roomGateOn', 'roomCap', 'roomTeamSlots', 'roomMapName', 'roomCard',
  'roomCanJoin'];
// The build writes the built-in bases from its settings; here a fixture's.
const { page: R } = lobbyPage(['44-rooms-rules.js'], names,
  { API_BASES: ['https://api1.obryn.example', 'https://api2.obryn.example'] });

// A card's markup read back as counts of the parts a test looks at.
function card(room) {
  const html = R.roomCard(room);
  const teams = html.split('<div class="rteam">').slice(1).map((part) => ({
    players: (part.match(/class="rp( host)?"/g) || []).length,
    free: (part.match(/class="rp free"/g) || []).length,
  }));
  const map = /<div class="rmap">([^<]*)<\/div>/.exec(html)[1];
  const obs = /<div class="robs">.*?<\/span> (.*?)<\/div>/.exec(html);
  return { html, teams, map, obs: obs ? obs[1].replace(/<[^>]*>/g, '') : null, join: html.includes('rjoin') };
}

test('slots come from cap, else from a digit-prefixed map', () => {
  const rows = [
    [{ map: '4p_quest_triumph', players: [{ name: 'a' }] }, [{ players: 1, free: 1 }, { players: 0, free: 2 }], 'quest triumph · 1/4'],
    [{ map: '6P_Vandean_Coast' }, [{ players: 0, free: 3 }, { players: 0, free: 3 }], 'Vandean Coast · 0/6'],
    [{ map: 'quest_triumph', players: [{ name: 'a' }] }, [{ players: 1, free: 0 }, { players: 0, free: 0 }], 'quest triumph'],
    [{ cap: 3, map: '4p_x', map_title: 'Titled' }, [{ players: 0, free: 2 }, { players: 0, free: 2 }], 'Titled · 0/3'],
    [{ cap: 1 }, [{ players: 0, free: 1 }, { players: 0, free: 1 }], ' · 0/1'],
  ];
  for (const [room, teams, map] of rows) {
    const c = card(room);
    assert.deepEqual(c.teams, teams, JSON.stringify(room));
    assert.equal(c.map, map, JSON.stringify(room));
  }
});

test('teams and observers', () => {
  const c = card({ cap: 4, observers: 3, players: [
    { name: 'nobody', host: true }, { name: 'one', team: 1 }, { name: 'watcher', team: 2, country: 'de' },
    { name: 'flagged', team: 0, observer: true },
  ] });
  assert.deepEqual(c.teams, [{ players: 1, free: 1 }, { players: 1, free: 1 }]);
  assert.equal(c.obs, '🇩🇪watcher · flagged +1');
  assert.ok(c.html.includes('class="rp host"'));
  assert.equal(card({ observers: 2 }).obs, '2');
  assert.equal(card({ observers: 0 }).obs, null);
});

test('flags only for exactly two letters', () => {
  assert.equal(R.roomFlag('de'), '🇩🇪');
  assert.equal(R.roomFlag('RU'), '🇷🇺');
  for (const bad of ['deu', '', '1a', null, undefined]) assert.equal(R.roomFlag(bad), '', String(bad));
});

test('Join shows only for an open room of the mod with the room-join add-on on', () => {
  const S = R.S;
  S.roomgate_dll = true;
  const open = { id: 17, game: 'obryn', name: 'x' };
  const rows = [
    [open, true],
    [{ ...open, free: 0 }, false],
    [{ ...open, free: 2 }, true],
    [{ ...open, password: true }, false],
    [{ ...open, game: 'vanilla' }, false],
    [{ ...open, id: '' }, false],
    [{ ...open, id: undefined }, false],
  ];
  for (const [room, want] of rows) assert.equal(card(room).join, want, JSON.stringify(room));
  S.roomgate_dll = false;
  assert.equal(card(open).join, false);
  const comps = [
    [{ id: 'roomgate_r12', enabled: true }, true],
    [{ id: 'roomgate_off', enabled: true }, true],
    [{ id: 'roomgate', enabled: false }, false],
    [{ id: 'roomgate_r12_off', enabled: true }, false],
    [{ id: 'myroomgate', enabled: true }, false],
  ];
  for (const [c, want] of comps) {
    S.components = [c];
    assert.equal(R.roomGateOn(), want, JSON.stringify(c));
  }
  S.components = [];
});

test('service texts are escaped and pictures fall back to the race', () => {
  const c = card({ name: '<b>x</b>', mode: '"1v1"', minimap: 'maps/a.jpg', players: [
    { name: '<img src=x onerror=alert(1)>', race: 'orks', hero: 2, steam: '7"' }, { name: 'r', team: 1 },
  ] });
  assert.ok(!c.html.includes('<b>x'));
  assert.ok(!c.html.includes('<img src=x'));
  assert.ok(c.html.includes('src="https://api2.obryn.example/obryn/assets/heroes/orks_2.png"'));
  assert.ok(c.html.includes('data-fb="https://api2.obryn.example/obryn/assets/races/orks.png"'));
  assert.ok(c.html.includes('data-race=""'), 'no race: the random mark');
  assert.ok(c.html.includes("maps/a.jpg"));
  R.RM.host = 'https://h.example/';
  assert.ok(card({ players: [{ race: 'eldar' }] }).html.includes('https://h.example/obryn/assets/races/eldar.png'));
  R.RM.host = '';
  assert.ok(card({ name: '' }).html.includes('title="—"'));
});

test('a build without a usable picture host draws no picture from anywhere', () => {
  const { page: bare } = lobbyPage(['44-rooms-rules.js'], ['roomCard'], { API_BASES: ['', ''] });
  const html = bare.roomCard({ minimap: 'maps/a.jpg', players: [{ name: 'o', race: 'orks', hero: 2 }, { name: 'r' }] });
  assert.ok(!/src="(?!data-race)[^"]*\/|url\(/.test(html), html);
  assert.ok(html.includes('data-race="orks"'), 'the page\'s own race icon');
  assert.ok(html.includes('<div class="rmini"></div>'), 'no minimap');
});
