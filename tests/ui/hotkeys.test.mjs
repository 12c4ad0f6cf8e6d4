import test from 'node:test';
import assert from 'node:assert/strict';
import { lobbyPage } from './lobby_support.mjs';

const names = ['HK', 'hkTake', 'hkTakeEarlier', 'hkVal', 'hkLinkVal', 'hkMainKey', 'hkMulti', 'hkDups', 'hkCount',
  'hkPretty', 'hkLabel', 'dowKey', 'hkHit', 'hkShadowed'];

// The panel as it takes an answer of the back end, which sends each section's text once.
function hotkeys(bindings, { grid = false, edits = {}, lang = 'en' } = {}) {
  const { page } = lobbyPage(['40-hotkeys-rules.js'], names, { lang });
  const sections = [...new Set(bindings.map((x) => x.section ?? ''))];
  const sent = bindings.map((x) => ({ ...x, section: sections.indexOf(x.section ?? '') }));
  page.hkTake({ bindings: sent, sections, grid, custom: 0 }, true);
  Object.assign(page.HK.edits, edits);
  return page;
}

const b = (name, value, def = value, extra = {}) => ({ scope: '', name, value, default: def, ...extra });
const g = (name, value, def = value) => ({ scope: 'grid', name, value, default: def });
const sorted = (set) => [...set].sort();

test('key text of a key press: code, then Control, Shift, Alt in that order', () => {
  const { page } = lobbyPage(['40-hotkeys-rules.js'], names);
  const rows = [
    [{ code: 'KeyQ', shiftKey: true }, 'Shift+Q'],
    [{ code: 'F5', ctrlKey: true, altKey: true }, 'Control+Alt+F5'],
    [{ code: 'F5', altKey: true, shiftKey: true, ctrlKey: true }, 'Control+Shift+Alt+F5'],
    [{ code: 'Digit7' }, '7'],
    [{ code: 'Numpad3' }, 'Numpad3'],
    [{ code: 'NumpadDivide' }, 'NumpadSlash'],
    [{ code: 'Quote' }, 'Apostrophe'],
    [{ code: 'F12' }, 'F12'],
    [{ code: 'F13' }, null],
    [{ code: 'PrintScreen' }, null],
    [{ code: 'Keyq' }, null],
  ];
  for (const [ev, want] of rows) assert.equal(page.dowKey(ev), want, JSON.stringify(ev));
});

test('a clash counts only when the player moved one of the keys', () => {
  const base = [b('attack', 'A'), b('attackmelee', 'A'), b('halt', 'H'), b('stance', 'S')];
  const rows = [
    ['defaults sharing a key', {}, []],
    ['player sets a third command onto the shared key', { ':halt': 'a' }, [':attack', ':attackmelee', ':halt']],
    ['player moves one of the pair', { ':attack': 'S' }, [':attack', ':stance']],
    ['player moves a key somewhere free', { ':halt': 'J' }, []],
  ];
  for (const [what, edits, want] of rows) {
    assert.deepEqual(sorted(hotkeys(base, { edits }).hkDups()), want, what);
  }
});

test('building keys clash only among themselves, and only with grid hotkeys on', () => {
  const list = [b('attack', 'A'), g('AB_key_1', 'Q'), g('UC_Row1_Col1', 'Q'), g('UC_Row2_Col3', 'W')];
  assert.deepEqual(sorted(hotkeys(list, { grid: true }).hkDups()), []);
  const twoRows = { 'grid:UC_Row2_Col3': 'Q' };
  assert.deepEqual(sorted(hotkeys(list, { grid: true, edits: twoRows }).hkDups()),
    ['grid:UC_Row1_Col1', 'grid:UC_Row2_Col3']);
  assert.deepEqual(sorted(hotkeys(list, { grid: false, edits: twoRows }).hkDups()), []);
  // An ability key is in the squad's set only with grid hotkeys on.
  const ab = { 'grid:AB_key_1': 'A' };
  assert.deepEqual(sorted(hotkeys(list, { grid: true, edits: ab }).hkDups()), [':attack', 'grid:AB_key_1']);
  assert.deepEqual(sorted(hotkeys(list, { grid: false, edits: ab }).hkDups()), []);
});

test('linked repair: the row follows the shared race key and sets only the races that share it', () => {
  const races = [b('repair', 'E'), b('sm_repair_pvp', 'P'), b('ork_repair', 'P'), b('eld_repair', 'P'), b('tau_repair', 'P')];
  let hk = hotkeys(races);
  assert.equal(hk.hkMainKey('repair'), ':sm_repair_pvp');
  assert.equal(hk.hkVal(hk.hkMainKey('repair')), 'P');
  assert.deepEqual([...hk.hkMulti('repair')],
    [':repair', ':sm_repair_pvp', ':ork_repair', ':eld_repair', ':tau_repair']);
  hk = hotkeys(races, { edits: { ':sm_repair_pvp': 'K' } });
  assert.equal(hk.hkVal(hk.hkMainKey('repair')), 'P');
  assert.deepEqual([...hk.hkMulti('repair')], [':repair', ':ork_repair', ':eld_repair', ':tau_repair']);
  // A tie goes to the key met first in the link order.
  hk = hotkeys([b('sm_repair_pvp', 'P'), b('ork_repair', 'K'), b('eld_repair', 'K'), b('tau_repair', 'P')]);
  assert.equal(hk.hkLinkVal('repair'), 'P');
  assert.deepEqual([...hk.hkMulti('repair')], [':sm_repair_pvp', ':tau_repair']);
  // A command without links sets only its own key.
  assert.deepEqual([...hk.hkMulti('attack')], []);
});

test('the main rows edit the grid binding only while grid hotkeys are on', () => {
  const list = [b('reinforce', 'R'), g('reinforce', 'T'), b('attack', 'A')];
  assert.equal(hotkeys(list, { grid: true }).hkMainKey('reinforce'), 'grid:reinforce');
  assert.equal(hotkeys(list, { grid: false }).hkMainKey('reinforce'), ':reinforce');
  assert.equal(hotkeys(list, { grid: true }).hkMainKey('attack'), ':attack');
});

test('a later binding with the same key replaces the earlier one, and the change count', () => {
  const hk = hotkeys([b('attack', 'A'), b('attack', 'Z', 'A'), b('halt', 'H'), b('stance', 'S')],
    { edits: { ':halt': 'J', ':stance': 'S' } });
  assert.equal(hk.hkVal(':attack'), 'Z');
  // Each record counts: the second attack record is off its default; halt's edit changes the
  // value, stance's edit does not.
  assert.equal(hk.hkCount(), 2);
});

test('search: name, section or exactly the key', () => {
  const hk = hotkeys([b('sm_repair_pvp', 'R', 'R', { section: 'Abilities' }), b('attack', 'P'),
    b('halt', 'H', 'H', { section: 'Unit Upgrades' }), b('stance', 'Shift+P')]);
  const hits = hk.HK.data.bindings.filter((x) => hk.hkHit(x, 'p')).map((x) => x.name);
  assert.deepEqual(hits, ['sm_repair_pvp', 'attack', 'halt']);
  assert.equal(hk.hkShadowed('Unit Upgrades'), false);
  const on = hotkeys([], { grid: true });
  assert.equal(on.hkShadowed('Space Marines: HERO WARGEAR'), true);
  assert.equal(on.hkShadowed('Commands'), false);
});

test('labels and readable names', () => {
  const en = hotkeys([]);
  assert.equal(en.hkLabel('overwatch'), 'auto-reinforce');
  assert.equal(en.hkLabel('retreat_queue'), 'retreat queue');
  assert.equal(hotkeys([], { lang: 'ru' }).hkLabel('overwatch'), 'Автоподкрепление');
  assert.equal(en.hkPretty('AB_key_3'), '3');
  assert.equal(en.hkPretty('UC_Row2_Col5'), 'row 2 · 5');
  assert.equal(en.hkPretty('sm_repair_pvp'), 'sm repair pvp');
});

test('a save or reset answered while a later call was out tells what the file holds', () => {
  const answer = (attack, grid) => ({ bindings: [{ scope: '', name: 'attack', value: attack, default: 'A', section: 0 }],
    sections: [''], grid, custom: 0 });
  // The panel shows call 2's answer (attack J, grid on); call 4 is out with the edit of halt.
  const rows = [
    ['a later answer is shown already', 1, false, false, 'J', true],
    ['the latest answer shown is older', 3, false, true, 'Z', true],
    ['the player turned the grid off since', 3, true, true, 'Z', false],
  ];
  for (const [what, n, gridOff, taken, attack, grid] of rows) {
    const hk = hotkeys([b('attack', 'J', 'A')], { grid: true });
    Object.assign(hk.HK, { asked: 4, shown: 2, dirty: true, edits: { ':halt': 'K' } });
    if (gridOff) hk.HK.grid = false;
    assert.equal(hk.hkTakeEarlier(n, answer('Z', true)), taken, what);
    assert.equal(hk.hkVal(':attack'), attack, what);
    assert.equal(hk.HK.grid, grid, what);
    assert.deepEqual({ ...hk.HK.edits }, { ':halt': 'K' }, what);
    assert.equal(hk.HK.dirty, true, what);
  }
});
