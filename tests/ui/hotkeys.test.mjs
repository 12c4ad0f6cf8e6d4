import test from 'node:test';
import assert from 'node:assert/strict';
import { lobbyPage } from './lobby_support.mjs';

const names = ['HK', 'hkTake', 'hkFresh', 'hkKeysSaved', 'hkKeysRefused', 'hkUnsavedText', 'hkVal', 'hkLinkVal', 'hkMainKey', 'hkMulti', 'hkDups', 'hkCount',
  'hkPretty', 'hkLabel', 'dowKey', 'hkHit', 'hkShadowed'];

// The panel as it takes an answer of the back end, which sends each section's text once.
function hotkeys(bindings, { grid = false, edits = {}, lang = 'en' } = {}) {
  const { page } = lobbyPage(['09-failure.js', '40-hotkeys-rules.js'], names, { lang, ownKey, backText: String });
  const sections = [...new Set(bindings.map((x) => x.section ?? ''))];
  const sent = bindings.map((x) => ({ ...x, section: sections.indexOf(x.section ?? '') }));
  page.hkTake({ bindings: sent, sections, grid, custom: 0 });
  Object.assign(page.HK.edits, edits);
  return page;
}

const b = (name, value, def = value, extra = {}) => ({ scope: '', name, value, default: def, ...extra });
const g = (name, value, def = value) => ({ scope: 'grid', name, value, default: def });
const sorted = (set) => [...set].sort();
const ownKey = (obj, key) => obj != null && Object.prototype.hasOwnProperty.call(obj, key);

test('key text of a key press: code, then Control, Shift, Alt in that order', () => {
  const { page } = lobbyPage(['09-failure.js', '40-hotkeys-rules.js'], names);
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

test('an answer shows the files under the edits still waiting and the switch still on its way', () => {
  const answer = (attack, grid) => ({ bindings: [{ scope: '', name: 'attack', value: attack, default: 'A', section: 0 }],
    sections: [''], grid, custom: 0 });
  // The panel shows call 2's answer; call 4 is out. [what, n, read, writes out, taken]
  const rows = [
    ['an earlier write, a later answer shown already', 1, false, 1, false],
    ['a write after the shown answer', 3, false, 1, true],
    ['a read while a write is out', 5, true, 1, false],
    ['a read with no write out', 5, true, 0, true],
    ['a read no later than the shown answer', 2, true, 0, false],
  ];
  for (const [what, n, read, writing, taken] of rows) {
    const hk = hotkeys([b('attack', 'J', 'A')], { grid: true });
    Object.assign(hk.HK, { asked: 5, shown: 2, writing });
    assert.equal(hk.hkFresh(n, read), taken, what);
  }
  const hk = hotkeys([b('attack', 'J', 'A')], { grid: true, edits: { ':halt': 'K' } });
  Object.assign(hk.HK, { dirty: true, switching: false });
  hk.hkTake(answer('Z', true), 3);
  assert.equal(hk.hkVal(':attack'), 'Z');
  assert.deepEqual({ ...hk.HK.edits }, { ':halt': 'K' });
  assert.equal(hk.HK.dirty, true);
  assert.equal(hk.HK.grid, false, 'the switch the player just turned stays shown');
  assert.equal(hk.HK.data.grid, true);
});

test('a key save clears only what it carried; only the latest save says whether edits wait', () => {
  const hk = hotkeys([b('attack', 'A'), b('halt', 'H')]);
  Object.assign(hk.HK, { keys: 3, edits: { ':attack': 'J', ':halt': 'K' } });
  hk.hkKeysRefused(2, 'keydefaults.lua: Permission denied');
  assert.equal(hk.HK.dirty, false, 'an earlier save refused while a later one is out');
  hk.hkKeysRefused(3, 'keydefaults.lua: Permission denied');
  assert.equal(hk.HK.dirty, true);
  assert.equal(hk.hkUnsavedText(false), 'hkNotSaved(why=keydefaults.lua: Permission denied)');
  // The save carried attack=J and halt=H; halt was edited to K since.
  hk.hkKeysSaved(3, { ':attack': 'J', ':halt': 'H' });
  assert.deepEqual({ ...hk.HK.edits }, { ':halt': 'K' });
  assert.equal(hk.HK.dirty, false);
  assert.equal(hk.HK.why, '');
});

test('the state line says to close the game only while it runs, and why a save was refused', () => {
  const busy = { kind: 'keys_busy', text: 'the game is running or starting: keys cannot be saved until it is closed' };
  const rows = [
    ['the game runs', busy, true, 'hkUnsaved'],
    ['the game closed since', busy, false, 'hkUnsavedRetry'],
    ['a refusal about the files', 'configuration.lua: gridkeys has no value', false, 'hkNotSaved(why=hkCfgNoValue)'],
    ['a key the game does not know', { kind: 'unknown_key', key: ':attack', value: 'Control+', text: 'the back end\'s sentence' }, false,
      'hkNotSaved(why=hkUnknownKey(k=:attack,v=Control+))'],
  ];
  for (const [what, why, running, want] of rows) {
    const hk = hotkeys([b('attack', 'A')]);
    Object.assign(hk.HK, { dirty: true, why });
    assert.equal(hk.hkUnsavedText(running), want, what);
  }
});
