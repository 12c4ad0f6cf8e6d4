// Settings: the panel tabs, the General panel's controls, clean-up, removal, the log upload
// with its nickname, and the footer's Cancel and the Add-ons view's check, whose handlers sit
// with these.
// Besides the frame (00-09), uses: 11-dom (elt); 12-render (render); 31-account-rules
// (cleanupAccount, removalAccount); 20-flow (folderChanged,
// pickDir, refresh, reload, startUpdate); 34-servers (netCheck, renderNet); 36-gamenet-rules
// (gnDueOnOpen); 37-gamenet (GN, gameNetCheck, gnOutdated); 41-hotkeys (hkLoad, hkStopWait).

const UN_ARM_MS = 6000;
const UN_RESET_MS = 6100;
let unArmed = 0;
let unBusy = false;
// The clean-up moves files on the back end's pool: its button waits for the answer.
let junkBusy = false;
// Upload buttons in flight: a redraw must not put their label back while they wait.
const LOGS_SENDING = new Set();
let diagTyped = false;
let diagSaved = diagLoad();

function diagLoad() {
  try {
    const v = globalThis.localStorage ? globalThis.localStorage.getItem('diagName') : null;
    return typeof v === 'string' ? v : '';
  } catch (e) {
    return '';
  }
}

function diagStore(name) {
  try {
    if (globalThis.localStorage) globalThis.localStorage.setItem('diagName', name);
  } catch (e) {
    // Without storage the nickname is simply not remembered.
  }
}

// Saves one setting; the window is drawn again from a fresh record only once the back end
// took it. A refused value is reported and no record is asked for.
function saveSetting(key, value) {
  return invoke('set_setting', { key, value }).then(() => reload().catch(() => {}), (e) => {
    toast(e, true);
    // The control shows the value that is still in force, not the refused one.
    render();
  });
}

function setTab(name) {
  hkStopWait();
  for (const b of document.querySelectorAll('.set-tab')) b.classList.toggle('on', b.dataset.set === name);
  for (const id of ['setMain', 'setNet', 'setGame', 'hotkeys']) {
    const p = $(id);
    if (p) p.hidden = id !== name;
  }
  // The key bindings are read at every opening: the game may have changed the files since.
  if (name === 'hotkeys') hkLoad();
  if (name === 'setGame' && gnDueOnOpen(GN, gnOutdated())) gameNetCheck();
}

// Labels that change with the state they show; drawn on every redraw after the fixed texts.
function renderSetButtons() {
  const un = $('uninstall');
  if (un) {
    un.textContent = t(unArmed && now() - unArmed < UN_ARM_MS ? 'unSure' : 'unBtn');
    // As Repair and Clean-up: a removal meeting a job or a game would only be refused.
    un.disabled = unBusy || junkBusy || !!(S && (S.busy || S.game_running || S.starting));
  }
  const junk = $('junk');
  if (junk && (junkBusy || unBusy)) junk.disabled = true;
  for (const id of ['sendLogs', 'sendLogsHome']) {
    const b = $(id);
    if (!b) continue;
    b.textContent = t(LOGS_SENDING.has(id) ? 'sending' : 'sendLogs');
    b.disabled = LOGS_SENDING.has(id);
  }
  const diag = $('diagName');
  if (diag) diag.placeholder = t('diagName');
  const mirror = $('mirror');
  if (mirror) mirror.placeholder = 'https://mirror.example.org/obryn/';
}

async function uninstallClick() {
  if (!unArmed || now() - unArmed > UN_ARM_MS) {
    const armedAt = now();
    unArmed = armedAt;
    renderSetButtons();
    later(() => {
      if (unArmed === armedAt && now() - unArmed >= UN_ARM_MS) renderSetButtons();
    }, UN_RESET_MS);
    return;
  }
  unArmed = 0;
  await finishRemoval();
}

// The removal itself, pressed twice here or once from the version box after a removal that
// stopped part-way (the player asked for it already).
async function finishRemoval() {
  if (unBusy) return;
  unBusy = true;
  renderSetButtons();
  render();
  try {
    const ans = await invoke('uninstall_obryn');
    folderChanged();
    toastAccount(removalAccount(ans, false));
    await refresh();
  } catch (e) {
    // A removal that failed part way may have changed the folder too: its account says what
    // went, what stays and why, and where the player's files went.
    folderChanged();
    if (isFailure(e) && e.kind === 'removal') toastAccount(removalAccount(e, true), true, [failureDetails(e)]);
    else toast(e, true);
    // The removal marks the back end busy while it runs: a status read meanwhile is stale now.
    reload().catch(() => {});
  }
  unBusy = false;
  renderSetButtons();
}

async function sendLogs(btnId) {
  LOGS_SENDING.add(btnId);
  renderSetButtons();
  const field = $('diagName');
  try {
    const ref = await invoke('send_logs', { who: field ? field.value.trim() : '' });
    toast(note('logsSent', { id: ref }));
  } catch (e) {
    toast(e, true);
  }
  LOGS_SENDING.delete(btnId);
  renderSetButtons();
}

// Called by the player card on every redraw and by the developers' chat at start.
function diagNameFromProfile(profile) {
  const name = profile && typeof profile.name === 'string' ? profile.name.trim() : '';
  const fb = $('fbName');
  if (name && fb && fb.value.trim() === '') {
    fb.value = name;
    invoke('fb_set_name', { name }).catch(() => {});
  }
  const diag = $('diagName');
  if (!diagTyped && diag) diag.value = name || diagSaved;
}

// A modal dialog of its own over the window; the add-ons' popover stays untouched.
function junkAsk() {
  junkClose();
  const back = elt('div', 'modal-back');
  back.id = 'junkDlg';
  const dlg = elt('div', 'modal');
  dlg.setAttribute('role', 'dialog');
  dlg.setAttribute('aria-modal', 'true');
  dlg.appendChild(elt('h3', '', t('junkAsk')));
  dlg.appendChild(elt('p', '', t('junkText')));
  const row = elt('div', 'btns');
  const go = elt('button', 'btn red', t('junkDo'));
  go.id = 'jkDo';
  go.type = 'button';
  const no = elt('button', 'btn gold', t('junkCancel'));
  no.id = 'jkNo';
  no.type = 'button';
  go.addEventListener('click', () => {
    junkClose();
    junkRun();
  });
  no.addEventListener('click', () => junkClose());
  row.append(go, no);
  dlg.appendChild(row);
  back.appendChild(dlg);
  document.body.appendChild(back);
  no.focus();
}

function junkClose() {
  const dlg = $('junkDlg');
  if (dlg) dlg.remove();
}

async function junkRun() {
  let ans;
  junkBusy = true;
  renderSetButtons();
  try {
    ans = await invoke('clean_junk');
  } catch (e) {
    // Its account: what could not be moved and why, and where the rest went.
    if (isFailure(e) && e.kind === 'cleanup') toastAccount(cleanupAccount(e, true), true, [failureDetails(e)]);
    else toast(e, true);
    // The clean-up marks the back end busy while it runs: a status read meanwhile is stale now.
    reload().catch(() => {});
    return;
  } finally {
    junkBusy = false;
    renderSetButtons();
  }
  // An account of moved files stays on screen until closed; the repair's own notices wait
  // behind it.
  const account = cleanupAccount(ans, false);
  if (account.lines.length || account.more) toastAccount(account);
  else toast(account.msg);
  await startUpdate(true);
}

// A refused address stays in the field to be mended; a stored one is said, then the catalogue
// is read again through the new list.
function mirrorSave() {
  const url = $('mirror').value.trim();
  return invoke('set_setting', { key: 'extra_mirror', value: url }).then(() => {
    toast(url ? note('mirrorSaved', { url }) : note('mirrorCleared'));
    return refresh();
  }, (e) => toast(e, true));
}

async function addonCheck() {
  const btn = $('addonCheck');
  const note = $('addonCheckNote');
  btn.disabled = true;
  note.textContent = t('addonChecking');
  const changes = await refresh();
  btn.disabled = false;
  if (changes === null) note.textContent = t('addonOffline', { time: hm(now()) });
  else if (!Array.isArray(changes)) note.textContent = '';
  else if (!changes.length) note.textContent = t('addonSame', { time: hm(now()) });
}

function setWire() {
  for (const b of document.querySelectorAll('.set-tab')) b.addEventListener('click', () => setTab(b.dataset.set));
  const on = (id, ev, fn) => { const e = $(id); if (e) e.addEventListener(ev, fn); };
  on('browse', 'click', () => pickDir());
  on('openDir', 'click', () => invoke('open_game_dir').catch((e) => openFailed(openDirFailNote(e))));
  on('lang', 'change', (ev) => saveSetting('lang', ev.target.value));
  on('cache', 'change', (ev) => saveSetting('cache_mb', Number(ev.target.value)));
  for (const [id, key] of [['usage', 'usage_stats'], ['muteMention', 'mute_mention'],
    ['closeQuits', 'close_quits'], ['lanShare', 'lan_share']]) {
    on(id, 'change', (ev) => saveSetting(key, !!ev.target.checked));
  }
  on('repair', 'click', () => startUpdate(true));
  on('junk', 'click', () => junkAsk());
  on('uninstall', 'click', () => uninstallClick());
  on('sendLogs', 'click', () => sendLogs('sendLogs'));
  on('sendLogsHome', 'click', () => sendLogs('sendLogsHome'));
  on('diagName', 'input', () => { diagTyped = true; });
  on('diagName', 'change', (ev) => {
    diagSaved = ev.target.value.trim();
    diagStore(diagSaved);
  });
  const diag = $('diagName');
  if (diag) diag.value = diagSaved;
  on('cancel', 'click', () => invoke('cancel_update').catch(() => {}));
  on('addonCheck', 'click', () => addonCheck());
  on('netCheck', 'click', () => netCheck());
  on('saveMirror', 'click', () => mirrorSave());
  on('gnCheck', 'click', () => gameNetCheck());
  listen('net_rank', (e) => renderNet(e.payload));
}
