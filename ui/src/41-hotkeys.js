// The Hotkeys panel: drawing, waiting for a key press, saving and resetting.
// Besides the frame (00-09), uses: 11-dom (elt); 40-hotkeys-rules (HK and its rules).
// The panel shows the key files as they are: they are read at every opening and again when the
// game closes, and after every refusal.

let hkBuilt = false;
// The panel's controls: shown only over bindings they can change. Without an answer (the key
// file cannot be read, is too large, or the answer is still on its way) none of them can act.
const hkControls = [];

// The panel's fixed frame, built once; the lists inside are redrawn from HK.
function hkFrame() {
  const box = $('hotkeys');
  if (!box || hkBuilt) return box;
  hkBuilt = true;
  box.replaceChildren();
  const head = elt('h2', 'ph');
  head.appendChild(elt('span', '', t('hotkeys')));
  head.firstChild.dataset.t = 'hotkeys';
  box.appendChild(head);
  const sw = elt('label', 'hk-switch');
  const cb = elt('input');
  cb.type = 'checkbox';
  cb.id = 'hkGrid';
  cb.addEventListener('change', () => hkSwitch(cb.checked));
  sw.appendChild(cb);
  const lab = elt('span', 'hk-switch-text');
  const l1 = elt('b', '', t('hkGrid'));
  l1.dataset.t = 'hkGrid';
  const l2 = elt('small', 'note', t('hkGridNote'));
  l2.dataset.t = 'hkGridNote';
  // Shown instead of a state when configuration.lua cannot be read for certain.
  const l3 = elt('small', 'note warn');
  l3.id = 'hkGridDoubt';
  l3.hidden = true;
  lab.append(l1, l2, l3);
  sw.appendChild(lab);
  box.appendChild(sw);
  hkControls.push(sw);
  const grid = elt('div', 'hk-grid');
  grid.id = 'hkGridBox';
  box.appendChild(grid);
  const mh = elt('h3', 'hk-h', t('hkMain'));
  mh.dataset.t = 'hkMain';
  box.appendChild(mh);
  const main = elt('div', 'hk-main');
  main.id = 'hkMain';
  box.appendChild(main);
  hkControls.push(mh, main);
  // The state line and Save stand above the long list of every key, so they stay in view
  // however far that list is opened.
  const foot = elt('div', 'hk-foot');
  const state = elt('span', 'hk-state');
  state.id = 'hkState';
  const reset = elt('button', 'btn small', t('hkReset'));
  reset.id = 'hkReset';
  reset.type = 'button';
  reset.dataset.t = 'hkReset';
  reset.addEventListener('click', hkReset);
  const save = elt('button', 'btn small primary', t('save'));
  save.id = 'hkSave';
  save.type = 'button';
  save.dataset.t = 'save';
  save.hidden = true;
  save.addEventListener('click', () => hkCommit());
  foot.append(state, save, reset);
  box.appendChild(foot);
  const all = elt('details', 'hk-all');
  const sum = elt('summary', '', t('hkAll'));
  sum.dataset.t = 'hkAll';
  all.appendChild(sum);
  const q = elt('input', 'hk-search');
  q.id = 'hkSearch';
  q.type = 'search';
  q.dataset.tp = 'hkSearch';
  q.placeholder = t('hkSearch');
  q.addEventListener('input', () => hkRender());
  all.appendChild(q);
  const list = elt('div', 'hk-all-list');
  list.id = 'hkAllList';
  all.appendChild(list);
  box.appendChild(all);
  hkControls.push(all);
  const how = elt('p', 'note', t('hkHow'));
  how.id = 'hkHow';
  how.dataset.t = 'hkHow';
  box.appendChild(how);
  hkControls.push(foot, how);
  return box;
}

function hkBtn(key, multi, dups) {
  const b = hkRec(key);
  if (!b) return elt('span', 'hk-empty');
  const btn = elt('button', 'hk-key', hkVal(key) || '—');
  btn.type = 'button';
  btn.dataset.key = key;
  btn.title = String(b.name ?? '') + ' — ' + t('hkNone') + ': ' + String(b.default ?? '');
  if (hkVal(key) !== String(b.default ?? '')) btn.classList.add('changed');
  if (hkUnsavedKey(key)) {
    btn.classList.add('unsaved');
    btn.title += ' — ' + t('hkKeyUnsaved');
  }
  if (multi && multi.length > 1) btn.dataset.multi = JSON.stringify(multi);
  if (dups && dups.has(key)) btn.classList.add('dup');
  if (HK.wait === key) {
    btn.classList.add('wait');
    btn.textContent = t('hkPress');
  }
  btn.addEventListener('click', (ev) => { ev.stopPropagation(); hkWait(btn); });
  return btn;
}

function hkGridBox(dups) {
  const box = $('hkGridBox');
  box.replaceChildren();
  box.classList.toggle('dim', !HK.grid);
  const lines = [['hkAb', AB], ['hkUc1', UC(1)], ['hkUc2', UC(2)], ['hkUc3', UC(3)]];
  for (const [label, keys] of lines) {
    const row = elt('div', 'hk-grow');
    row.appendChild(elt('span', 'hk-glabel', t(label)));
    for (const k of keys) row.appendChild(hkBtn(k, null, dups));
    box.appendChild(row);
  }
}

function hkMainList(dups) {
  const box = $('hkMain');
  box.replaceChildren();
  for (const cmd of MAIN) {
    const key = hkMainKey(cmd);
    if (!key || !hkHas(key)) continue;
    const row = elt('div', 'hk-row');
    const label = elt('span', 'hk-name', hkLabel(cmd));
    label.title = hkLabel(cmd) + '\n' + cmd;
    row.append(label, hkBtn(key, hkMulti(cmd), dups));
    box.appendChild(row);
  }
}

function hkGroupHead(g, n, opened) {
  const head = elt('button', 'hk-ghead' + (opened ? ' open' : ''));
  head.type = 'button';
  if (g !== 'observer') head.insertAdjacentHTML('beforeend', raceImg(g, 'hk-race'));
  head.appendChild(elt('span', 'hk-gtitle', t(g === 'observer' ? 'hkGrpObserver' : 'race_' + g)));
  head.appendChild(elt('span', 'count', String(n)));
  head.addEventListener('click', () => {
    if (HK.open.has(g)) HK.open.delete(g); else HK.open.add(g);
    hkRender();
  });
  return head;
}

function hkAllList(dups) {
  const box = $('hkAllList');
  box.replaceChildren();
  const q = String($('hkSearch').value || '').toLowerCase();
  for (const g of HK_GROUPS) {
    const hits = HK.data.bindings.filter((b) => b && b.group === g && hkHit(b, q));
    if (!hits.length) continue;
    const opened = q !== '' || HK.open.has(g);
    const grp = elt('div', 'hk-group');
    grp.dataset.group = g;
    grp.appendChild(hkGroupHead(g, hits.length, opened));
    if (opened) {
      let section = null;
      for (const b of hits) {
        const dim = hkShadowed(b.section);
        if (b.section !== section) {
          section = b.section;
          const h = elt('div', 'hk-sec' + (dim ? ' dim' : ''), section);
          if (dim) h.appendChild(elt('small', 'hk-shadow', t('hkGridShadow')));
          grp.appendChild(h);
        }
        const row = elt('div', 'hk-row' + (dim ? ' dim' : ''));
        const label = elt('span', 'hk-name', hkPretty(b.name));
        label.title = hkPretty(b.name) + '\n' + String(b.name ?? '');
        row.append(label, hkBtn(hkKey(b), null, dups));
        grp.appendChild(row);
      }
    }
    box.appendChild(grp);
  }
}

function hkRender() {
  const box = hkFrame();
  if (!box) return;
  for (const el of hkControls) el.hidden = !HK.data;
  if (!HK.data) {
    const grid = $('hkGridBox');
    grid.replaceChildren();
    if (HK.err) grid.appendChild(elt('p', 'note', hkWhy(HK.err)));
    return;
  }
  const cb = $('hkGrid');
  const doubt = HK.switching == null ? HK.data.gridDoubt : '';
  cb.checked = HK.grid;
  cb.indeterminate = !!doubt;
  const why = $('hkGridDoubt');
  why.hidden = !doubt;
  why.textContent = doubt ? t('hkGridUnknown', { why: hkWhy(doubt) }) : '';
  const dups = hkDups();
  hkGridBox(dups);
  hkMainList(dups);
  hkAllList(dups);
  const n = hkCount();
  const state = $('hkState');
  state.classList.toggle('warn', HK.dirty);
  state.textContent = HK.dirty ? hkUnsavedText(!!(S && (S.game_running || S.starting))) : n > 0 ? t('hkCustom', { n }) : '';
  $('hkSave').hidden = !HK.dirty;
}

// Every waiting button but `keep` gets its normal look and text back.
function hkUnmarkWait(keep) {
  for (const other of document.querySelectorAll('#hotkeys .hk-key.wait')) {
    if (other === keep) continue;
    other.classList.remove('wait');
    other.textContent = hkVal(other.dataset.key) || '—';
  }
}

// Leaving the panel (another tab or screen, the window hidden) ends the waiting without a
// change, so that keys typed elsewhere reach the field they are typed into.
function hkStopWait() {
  if (!HK.wait) return;
  HK.wait = null;
  HK.waitAll = null;
  hkUnmarkWait(null);
}

function hkWait(btn) {
  hkUnmarkWait(btn);
  HK.wait = btn.dataset.key;
  HK.waitAll = btn.dataset.multi ? JSON.parse(btn.dataset.multi) : null;
  btn.classList.add('wait');
  btn.textContent = t('hkPress');
}

// Seen before any other handler of the page, so that the key being bound does not also act.
function hkKeyDown(ev) {
  if (!HK.wait) return;
  if (HK_MODIFIERS.has(ev.code) || ['Control', 'Shift', 'Alt', 'Meta'].includes(ev.key)) return;
  ev.preventDefault();
  ev.stopImmediatePropagation();
  const keys = HK.waitAll || [HK.wait];
  HK.wait = null;
  HK.waitAll = null;
  if (ev.code !== 'Escape' && ev.key !== 'Escape') {
    const text = dowKey(ev);
    if (text) {
      for (const k of keys) HK.edits[k] = text;
      hkRender();
      hkCommit();
      return;
    }
  }
  hkRender();
  // Escape after a refused save tries the edits again.
  if (HK.dirty) hkCommit();
}

// Each call of the panel takes the next number (hkFresh decides whose answer is shown). A
// save, switch or reset is a write, counted while it is out; its failure comes as { why }.
async function hkWrite(cmd, args) {
  HK.writing += 1;
  try {
    return await invoke(cmd, args);
  } catch (e) {
    throw { why: e };
  } finally {
    HK.writing -= 1;
  }
}

// Saves the bindings alone: the grid switch is never carried by a key save.
async function hkCommit() {
  const dupKeys = [...hkDups()];
  const sent = { ...HK.edits };
  const n = ++HK.asked;
  HK.keys = n;
  let ans;
  try {
    ans = await hkWrite('hotkeys_save', { changes: sent });
  } catch (e) {
    hkKeysRefused(n, e.why);
    hkRender();
    if (n !== HK.keys) return;
    toast(hkWhy(e.why), true);
    hkLoad();
    return;
  }
  if (hkFresh(n, false)) hkTake(ans, n);
  hkKeysSaved(n, sent);
  hkRender();
  if (n !== HK.keys) return;
  if (dupKeys.length) {
    const texts = [...new Set(dupKeys.map(hkVal).filter((v) => v !== ''))];
    toast(sentences([note('hkSaved'), note('hkDup', { k: texts.join(', ') })]), true);
  } else toast(note('hkSaved'));
}

// The grid switch on its own: a refusal puts it back to what configuration.lua holds.
let hkSwitches = 0;
async function hkSwitch(on) {
  const mine = ++hkSwitches;
  HK.switching = on;
  HK.grid = on;
  hkRender();
  const n = ++HK.asked;
  let ans;
  try {
    ans = await hkWrite('hotkeys_grid', { grid: on });
  } catch (e) {
    if (mine !== hkSwitches) return;  // a later switch decides
    HK.switching = null;
    if (HK.data) HK.grid = HK.data.grid;
    hkRender();
    toast(hkWhy(e.why), true);
    hkLoad();
    return;
  }
  if (mine === hkSwitches) HK.switching = null;
  if (hkFresh(n, false)) hkTake(ans, n);
  hkRender();
  if (mine === hkSwitches) toast(note('hkSaved'));
}

// The reset supersedes the edits not saved yet: a later save sends only what was edited after
// it, so nothing from before comes back. Should the reset fail, those edits stand again, except
// where a key was edited since.
async function hkReset() {
  const superseded = HK.edits;
  HK.edits = {};
  const n = ++HK.asked;
  HK.keys = n;
  let ans;
  try {
    ans = await hkWrite('hotkeys_reset');
  } catch (e) {
    HK.edits = { ...superseded, ...HK.edits };
    hkRender();
    if (n === HK.keys) toast(hkWhy(e.why), true);
    return;
  }
  if (hkFresh(n, false)) hkTake(ans, n);
  if (n === HK.keys) {
    HK.dirty = false;
    HK.why = '';
  }
  hkRender();
  if (n === HK.keys) toast(note('hkSaved'));
}

// Reads the files as they are now. A failed read shows why in place of the keys; edits not saved
// yet stay for when the files can be read again.
async function hkLoad() {
  const n = ++HK.asked;
  try {
    const ans = await invoke('hotkeys_get');
    if (!hkFresh(n, true)) return;
    hkTake(ans, n);
  } catch (e) {
    if (!hkFresh(n, true)) return;
    HK.data = null;
    HK.err = isFailure(e) ? e : String(e);
    HK.shown = n;
  }
  hkRender();
}

// Whether the Hotkeys panel is on screen.
function hkShown() {
  const box = $('hotkeys');
  return !!(box && !box.hidden && box.offsetParent !== null);
}

// The game writes its settings as it closes: the panel open then reads them again. While it runs
// the state line says to close it; once it has closed, no longer.
function hkGameRunning(running) {
  if (!HK.data && !HK.err) return;
  if (!running && hkShown()) hkLoad();
  else hkRender();
}

window.addEventListener('keydown', hkKeyDown, true);
document.addEventListener('visibilitychange', () => { if (document.hidden) hkStopWait(); });
onLangChange(() => { if (HK.data || HK.err) hkRender(); });
listen('game_running', (e) => hkGameRunning(!!e.payload));
// A start holds the key files as the game does; the flow notes it in S first, so the panel
// looks once that listener has run.
listen('game_starting', () => Promise.resolve().then(() => hkGameRunning(!!(S && (S.game_running || S.starting)))));
// Coming back to the Settings view with the Hotkeys panel chosen opens the panel again: a click
// on a header tab reaches here after the tab's own handlers have switched the view.
document.addEventListener('click', (ev) => {
  const tab = ev.target instanceof Element ? ev.target.closest('.tab') : null;
  if (tab && (HK.data || HK.err) && hkShown()) hkLoad();
});
