// Key bindings: the state of the Hotkeys panel and the rules that do not need the document
// (which key a row edits, which keys clash, the key text of a key press).

// `asked` numbers the panel's calls; `shown` is the number of the call whose answer the data is;
// `writing` counts the saves, switches and resets still out; `keys` is the number of the latest
// call that wrote the bindings (a save or reset), `why` the refusal of the latest key save;
// `switching` the grid choice still on its way, or null.
const HK = { data: null, edits: {}, grid: false, wait: null, waitAll: null, dirty: false,
  why: '', open: new Set(), err: '', asked: 0, shown: 0, writing: 0, keys: 0, switching: null };

const AB = [1, 2, 3, 4, 5, 6, 7].map((i) => 'grid:AB_key_' + i);
const UC = (r) => [1, 2, 3, 4, 5, 6, 7].map((c) => 'grid:UC_Row' + r + '_Col' + c);

const MAIN = ['attack', 'retreat', 'retreat_queue', 'repair', 'reinforce', 'overwatch',
  'attackground', 'attackmelee', 'halt', 'stance', 'rally', 'unload', 'retire', 'select_all',
  'select_hq', 'select_hero', 'retreat_hero', 'retreat_all', 'retreat_beacon',
  'next_primary_selection'];

const HK_GROUPS = ['space_marines', 'chaos_marines', 'eldar', 'orks', 'tyranids',
  'imperial_guard', 'ordo_malleus', 't_tau', 'observer'];

const HK_LINK = { repair: [':sm_repair_pvp', ':ork_repair', ':eld_repair', ':tau_repair'] };

const HK_RU = {
  attack: 'Атака', retreat: 'Отступление', retreat_queue: 'Отступление в очередь',
  repair: 'Ремонт', reinforce: 'Подкрепление', overwatch: 'Автоподкрепление',
  attackground: 'Атака по земле', attackmelee: 'Рукопашная атака', halt: 'Стоп',
  stance: 'Стойка', rally: 'Точка сбора', unload: 'Высадить', retire: 'Распустить',
  select_all: 'Выбрать всех', select_hq: 'Выбрать штаб', select_hero: 'Выбрать героя',
  retreat_hero: 'Отступление героя', retreat_all: 'Отступление всех',
  retreat_beacon: 'Маяк отступления', next_primary_selection: 'Следующий выбранный',
  event_cue_cycle: 'К последнему событию', systemmenu: 'Меню',
};
const HK_EN = { overwatch: 'auto-reinforce' };

// Physical key codes that are not letters, digits, F-keys or numpad digits, by game key name.
const KEYMAP = {
  Space: 'Space', Tab: 'Tab', Enter: 'Enter', Backspace: 'Backspace', Comma: 'Comma',
  Period: 'Period', Slash: 'Slash', Semicolon: 'Semicolon', Quote: 'Apostrophe',
  BracketLeft: 'LBracket', BracketRight: 'RBracket', Backslash: 'Backslash', Minus: 'Minus',
  Equal: 'Equal', Backquote: 'Grave', ArrowDown: 'Down', ArrowRight: 'Right',
  Delete: 'Delete', Insert: 'Insert', Home: 'Home', End: 'End', PageUp: 'PageUp',
  PageDown: 'PageDown', Pause: 'Pause', CapsLock: 'CapsLock', NumpadAdd: 'NumpadPlus',
  NumpadSubtract: 'NumpadMinus', NumpadMultiply: 'NumpadMultiply',
  NumpadDivide: 'NumpadSlash', NumpadDecimal: 'NumpadPeriod', ArrowUp: 'Up',
  ArrowLeft: 'Left',
};

const HK_MODIFIERS = new Set(['ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight',
  'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight']);

const hkKey = (b) => String(b.scope || '') + ':' + String(b.name || '');
const hkHas = (key) => !!(HK.data && Object.prototype.hasOwnProperty.call(HK.data.map, key));
const hkRec = (key) => (hkHas(key) ? HK.data.map[key] : null);

function hkVal(key) {
  if (Object.prototype.hasOwnProperty.call(HK.edits, key)) return HK.edits[key];
  const b = hkRec(key);
  return b && b.value != null ? String(b.value) : '';
}

// An answer (of the call numbered `n`) becomes the panel's data: the files as they are. The
// answer sends each section's text once; a binding names it by its place in `sections`. Edits
// not saved yet stay over it, and a grid choice still on its way stays shown.
function hkTake(ans, n = HK.asked) {
  const bindings = ans && Array.isArray(ans.bindings) ? ans.bindings : [];
  const sections = ans && Array.isArray(ans.sections) ? ans.sections : [];
  const map = Object.create(null);
  for (const b of bindings) {
    if (!b || typeof b !== 'object') continue;
    b.section = Number.isInteger(b.section) ? String(sections[b.section] ?? '') : '';
    map[hkKey(b)] = b;
  }
  // gridDoubt: why configuration.lua's switch cannot be told for certain (shown as unknown).
  const gridDoubt = ans && typeof ans.grid_doubt === 'string' ? ans.grid_doubt : '';
  HK.data = { bindings, grid: !!(ans && ans.grid), gridDoubt, custom: ans ? ans.custom : 0, map };
  HK.grid = HK.switching ?? HK.data.grid;
  HK.err = '';
  HK.shown = n;
}

// Whether the answer of call `n` tells what the files hold now. Saves, switches and resets land
// in the order sent, each answering the files after it: one is taken unless a later answer is
// shown already. A read runs beside them: it is taken only when no later answer is shown and no
// write is still out (that write's answer comes after it).
function hkFresh(n, read) {
  if (read) return n > HK.shown && HK.writing === 0;
  return n >= HK.shown;
}

// A key save (call `n`, which sent `sent`) succeeded: the edits it carried are in the files, and
// an edit made since stays pending.
function hkKeysSaved(n, sent) {
  for (const [k, v] of Object.entries(sent)) if (HK.edits[k] === v) delete HK.edits[k];
  if (n === HK.keys) {
    HK.dirty = false;
    HK.why = '';
  }
}

// A key save (call `n`) was refused with `why`: its edits stay pending, marked, with the reason.
function hkKeysRefused(n, why) {
  if (n !== HK.keys) return;
  HK.dirty = true;
  HK.why = why == null ? '' : isFailure(why) ? why : String(why);
}

const hkLinked = (cmd) => (HK_LINK[cmd] || []).filter(hkHas);

// The key most of a command's linked bindings share; a tie goes to the earliest of them.
function hkLinkVal(cmd) {
  const counts = new Map();
  for (const k of hkLinked(cmd)) {
    const v = hkVal(k);
    counts.set(v, (counts.get(v) || 0) + 1);
  }
  let best = null;
  let n = 0;
  for (const [v, c] of counts) if (c > n) { best = v; n = c; }
  return best;
}

function hkMainKey(cmd) {
  const linked = hkLinked(cmd);
  if (linked.length) {
    const shared = hkLinkVal(cmd);
    return linked.find((k) => hkVal(k) === shared);
  }
  // With grid hotkeys on, the game's grid table moves some commands; those keys are the ones
  // that work.
  if (HK.grid && hkHas('grid:' + cmd)) return 'grid:' + cmd;
  return ':' + cmd;
}

function hkMulti(cmd) {
  const linked = hkLinked(cmd);
  if (!(HK_LINK[cmd] || []).length) return [];
  const shared = hkLinkVal(cmd);
  const out = hkHas(':' + cmd) ? [':' + cmd] : [];
  // A race whose repair key was changed on its own keeps it.
  for (const k of linked) if (hkVal(k) === shared) out.push(k);
  return out;
}

// Keys used twice among commands that work at the same moment. Only clashes the player made
// count: the game's own defaults share keys on purpose.
function hkDups() {
  const sets = [MAIN.map(hkMainKey).concat(HK.grid ? AB : [])];
  if (HK.grid) sets.push(UC(1).concat(UC(2), UC(3)));
  const out = new Set();
  for (const set of sets) {
    const byVal = new Map();
    for (const k of new Set(set)) {
      if (!k || !hkHas(k)) continue;
      const v = hkVal(k);
      if (v === '') continue;
      const low = v.toLowerCase();
      if (!byVal.has(low)) byVal.set(low, []);
      byVal.get(low).push(k);
    }
    for (const keys of byVal.values()) {
      if (keys.length < 2) continue;
      if (keys.some((k) => hkVal(k) !== String(hkRec(k).default ?? ''))) {
        for (const k of keys) out.add(k);
      }
    }
  }
  return out;
}

// Pending edits that change a value, plus bindings away from their default with no edit.
function hkCount() {
  let n = 0;
  for (const b of HK.data ? HK.data.bindings : []) {
    if (!b || typeof b !== 'object') continue;
    const k = hkKey(b);
    if (Object.prototype.hasOwnProperty.call(HK.edits, k)) {
      if (HK.edits[k] !== String(b.value ?? '')) n++;
    } else if (String(b.value ?? '') !== String(b.default ?? '')) n++;
  }
  return n;
}

function hkPretty(name) {
  return String(name || '').replace(/_/g, ' ').replace(/^AB key /, '')
    .replace(/^UC Row(\d) Col(\d)/, 'row $1 · $2');
}

function hkLabel(cmd) {
  if (lang === 'ru' && HK_RU[cmd]) return HK_RU[cmd];
  if (lang !== 'ru' && HK_EN[cmd]) return HK_EN[cmd];
  return hkPretty(cmd);
}

// The game's key text of a key press, or null for a key the game has no name for.
function dowKey(ev) {
  const code = String(ev.code || '');
  let name = null;
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) name = m[1];
  else if ((m = /^Digit([0-9])$/.exec(code))) name = m[1];
  else if (/^F([1-9]|1[0-2])$/.test(code)) name = code;
  else if (/^Numpad[0-9]$/.test(code)) name = code;
  else if (Object.prototype.hasOwnProperty.call(KEYMAP, code)) name = KEYMAP[code];
  if (!name) return null;
  return (ev.ctrlKey ? 'Control+' : '') + (ev.shiftKey ? 'Shift+' : '') +
    (ev.altKey ? 'Alt+' : '') + name;
}

// Whether a binding is listed for the search text (already in lower case).
function hkHit(b, q) {
  if (!q) return true;
  return String(b.name || '').toLowerCase().includes(q) ||
    hkVal(hkKey(b)).toLowerCase() === q ||
    String(b.section || '').toLowerCase().includes(q);
}

const HK_SHADOW = ['unit creation', 'unit abilities', 'hero abilities', 'unit upgrades',
  'hero upgrades', 'hero wargear'];
const hkShadowed = (section) => HK.grid &&
  HK_SHADOW.some((s) => String(section || '').toLowerCase().includes(s));

// The launcher's own refusals about the key files, worded in the player's language; a file name
// stays as it is, and a failure that passes on the system's reason (a file name, ": " and that
// reason) is shown as it comes.
const HK_REFUSALS = {
  'Documents folder not found': 'hkNoDocuments',
  'the game has not written its key settings yet: start the game once, then come back': 'hkNotYet',
  'configuration.lua: the game cannot load it as it stands, so the launcher leaves it alone': 'hkCfgNotLua',
  'configuration.lua: it holds code beside its settings, so the launcher cannot tell the gridkeys setting for certain and leaves it alone': 'hkCfgCode',
  'configuration.lua: a name is set twice in one table, so the launcher cannot tell the gridkeys setting for certain and leaves it alone': 'hkCfgNameTwice',
  'configuration.lua: gridkeys is set in more than one place, so the launcher leaves it alone': 'hkCfgTwice',
  'configuration.lua: gridkeys has no value': 'hkCfgNoValue',
  'configuration.lua: the gridkeys value is not a plain value, so the launcher leaves it alone': 'hkCfgNotPlain',
  'configuration.lua is not what we expect': 'hkCfgNoTable',
  'configuration.lua: a long string or comment is malformed or left open, so the game cannot load it and the launcher leaves it alone': 'hkCfgLongBracket',
  'configuration.lua: a quoted text is left open or holds an escape Lua does not know, so the game cannot load it and the launcher leaves it alone': 'hkCfgQuoted',
  'configuration.lua: a number is malformed, so the game cannot load it and the launcher leaves it alone': 'hkCfgNumber',
  'configuration.lua: it holds a character Lua does not know, so the game cannot load it and the launcher leaves it alone': 'hkCfgCharacter',
  'configuration.lua: a table holds something Lua cannot take as a field, so the game cannot load it and the launcher leaves it alone': 'hkCfgField',
  'configuration.lua: its tables are nested deeper than the game can load, so the launcher leaves it alone': 'hkCfgDeep',
  'configuration.lua: a value there is given by a name, so the launcher cannot tell the gridkeys setting for certain and leaves it alone': 'hkCfgByName',
  'configuration.lua: its tables are nested deeper than 8, so the launcher cannot tell the gridkeys setting for certain and leaves it alone': 'hkCfgTooDeep',
  '_keydefaults.lua: it sets bindings in a way the game does not write, so the launcher cannot tell them for certain and leaves the key settings alone': 'hkKeysNotCertain',
  '_keydefaults.lua: it holds code beside its bindings, so the launcher cannot tell them for certain and leaves the key settings alone': 'hkKeysCode',
  '_keydefaults.lua: a value there is given by a name, so the launcher cannot tell the bindings for certain and leaves the key settings alone': 'hkKeysByName',
  '_keydefaults.lua: a name is set twice in one table, so the launcher cannot tell the bindings for certain and leaves the key settings alone': 'hkKeysNameTwice',
  '_keydefaults.lua: its tables are nested deeper than 8, so the launcher cannot tell the bindings for certain and leaves the key settings alone': 'hkKeysTooDeep',
};

function hkWhy(failure) {
  const text = failureDetails(failure);
  if (ownKey(HK_REFUSALS, text)) return t(HK_REFUSALS[text]);
  return failureText(failure);
}

// The state line while edits wait: "close the game" only while it runs or starts; after a
// refusal for a game that has closed since, only Save is left to press; any other refusal says
// why.
function hkUnsavedText(running) {
  if (running) return t('hkUnsaved');
  if ((isFailure(HK.why) && HK.why.kind === 'keys_busy') || failureDetails(HK.why) === '') return t('hkUnsavedRetry');
  return t('hkNotSaved', { why: hkWhy(HK.why) });
}

// Whether the key of `key` shown is an edit the files do not hold yet.
function hkUnsavedKey(key) {
  return HK.dirty && ownKey(HK.edits, key);
}
