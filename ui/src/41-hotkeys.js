// The Hotkeys panel: drawing, waiting for a key press, saving and resetting.
// Besides the frame (00-09), uses: 11-dom (elt); 40-hotkeys-rules (HK and its rules).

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
  cb.addEventListener('change', () => {
    HK.grid = cb.checked;
    HK.dirty = true;
    hkRender();
    hkCommit();
  });
  sw.appendChild(cb);
  const lab = elt('span', 'hk-switch-text');
  const l1 = elt('b', '', t('hkGrid'));
  l1.dataset.t = 'hkGrid';
  const l2 = elt('small', 'note', t('hkGridNote'));
  l2.dataset.t = 'hkGridNote';
  lab.append(l1, l2);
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
    if (HK.err) grid.appendChild(elt('p', 'note', backText(HK.err)));
    return;
  }
  $('hkGrid').checked = HK.grid;
  const dups = hkDups();
  hkGridBox(dups);
  hkMainList(dups);
  hkAllList(dups);
  const n = hkCount();
  const state = $('hkState');
  state.classList.toggle('warn', HK.dirty);
  state.textContent = HK.dirty ? t('hkUnsaved') : n > 0 ? t('hkCustom', { n }) : '';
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
      HK.dirty = true;
    }
  }
  hkRender();
  if (HK.dirty) hkCommit();
}

// Each call of the panel takes the next number. The back end answers saves and resets in the
// order sent, but a read runs beside them: only the latest call's answer or failure is shown
// as such. An earlier read arriving late changes nothing; an earlier save or reset still tells
// what the file holds (hkTakeEarlier).
const hkAsk = () => ++HK.asked;
const hkLatest = (n) => n === HK.asked;

async function hkCommit() {
  const before = hkDups();
  const dupKeys = [...before];
  const n = hkAsk();
  try {
    const ans = await invoke('hotkeys_save', { changes: { ...HK.edits }, grid: HK.grid });
    if (!hkLatest(n)) {
      if (hkTakeEarlier(n, ans)) hkRender();
      return;
    }
    hkTake(ans, true, n);
    hkRender();
    if (dupKeys.length) {
      const texts = [...new Set(dupKeys.map(hkVal).filter((v) => v !== ''))];
      toast(t('hkSaved') + '. ' + t('hkDup', { k: texts.join(', ') }), true);
    } else toast(note('hkSaved'));
  } catch (e) {
    if (!hkLatest(n)) return;
    hkRender();
    toastErr(e);
  }
}

// The reset supersedes the edits not saved yet: a later save sends only what was edited after
// it, so nothing from before comes back. Should the reset fail, those edits stand again, except
// where a key was edited since.
async function hkReset() {
  const n = hkAsk();
  const superseded = HK.edits;
  HK.edits = {};
  try {
    const ans = await invoke('hotkeys_reset');
    if (!hkLatest(n)) {
      if (hkTakeEarlier(n, ans)) hkRender();
      return;
    }
    hkTake(ans, true, n);
    hkRender();
    toast(note('hkSaved'));
  } catch (e) {
    HK.edits = { ...superseded, ...HK.edits };
    hkRender();
    if (hkLatest(n)) toastErr(e);
  }
}

async function hkLoad() {
  const n = hkAsk();
  try {
    const ans = await invoke('hotkeys_get');
    if (!hkLatest(n)) return;
    hkTake(ans, false, n);
  } catch (e) {
    if (!hkLatest(n)) return;
    if (!HK.data) HK.err = String(e);
  }
  hkRender();
}

window.addEventListener('keydown', hkKeyDown, true);
document.addEventListener('visibilitychange', () => { if (document.hidden) hkStopWait(); });
onLangChange(() => { if (HK.data || HK.err) hkRender(); });
