// Header banners: the launcher's own update (or the warning that it sits in the game folder)
// and the offer of the forwarding servers when the publisher's servers are troubled.
// Besides the frame (00-09), uses: 11-dom (elt, show); 12-render (render); 20-flow (drawFooter,
// markBusy, reload); 37-gamenet (renderGameNet).

// The package this copy can install itself ({version, notes} plus installing/pct), once found.
let LU = null;
// The pending quick re-check and how many were scheduled in this run.
let luRetry = null;
let luTries = 0;
const LU_RETRY_MAX = 60;
const LU_RETRY_MS = 60000;
// The publisher check that drives the offer, and the last one that was not skipped.
let FWD = null;
let FWD_LAST = null;
// Where a click on the link banner goes; empty while the banner is no link.
let luLinkUrl = '';

// "1.4.10" is newer than "1.4.9": parts compare as whole numbers read from their leading
// digits, a missing part counting 0.
function versionNewer(a, b) {
  const parts = (v) => String(v == null ? '' : v).split('.').map((p) => {
    const m = /^\d+/.exec(p);
    return m ? Number(m[0]) : 0;
  });
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

// What the launcher banner shows for a status record and the package held: the text, whether
// it is a link (and where to), the button's state, and whether the page should ask again soon
// because the catalogue names a newer launcher than the package found so far.
function launcherBannerModel(st, lu) {
  const hidden = { hidden: true, text: '', url: '', btn: false, btnOff: true, recheck: false };
  if (!st) return hidden;
  if (st.in_game_dir === true) return { ...hidden, hidden: false, text: t('inGameDir') };
  const note = st.launcher_update && typeof st.launcher_update === 'object' ? st.launcher_update : null;
  const version = lu ? lu.version : note ? note.version : null;
  if (version == null || version === '') return hidden;
  const recheck = !!note && (!lu || versionNewer(note.version, lu.version));
  if (lu) {
    return {
      hidden: false,
      text: lu.installing ? t('launcherUpdating', { p: lu.pct || '' }) : t('launcherNew', { v: lu.version }),
      url: '',
      btn: !lu.installing,
      btnOff: !!(st.busy || st.game_running || st.starting),
      recheck,
    };
  }
  return {
    hidden: false,
    text: L(note.text) || t('launcherUpdate', { v: note.version }),
    url: note.url || '',
    btn: false,
    btnOff: true,
    recheck,
  };
}

function renderLauncherBanner() {
  const box = $('launcherBanner');
  if (!box) return;
  const m = launcherBannerModel(S, LU);
  show(box, !m.hidden);
  $('launcherText').textContent = m.text;
  // A narrow header shows only the button; the text is then read here.
  box.title = m.btn ? m.text : '';
  box.classList.toggle('act', m.btn);
  luLinkUrl = m.url;
  box.classList.toggle('link', !!m.url);
  const btn = $('launcherBtn');
  btn.textContent = t('launcherUpdateBtn');
  show(btn, m.btn);
  btn.disabled = m.btnOff;
  if (m.recheck) launcherRecheckSoon();
}

// The mirrors carry a release a little after the catalogue names it, so the page asks again
// every minute instead of every 15, and gives up after an hour (a copy that cannot update
// itself never finds a package).
function launcherRecheckSoon() {
  if (luRetry != null || luTries >= LU_RETRY_MAX) return;
  const wait = luTries === 0 ? 0 : LU_RETRY_MS;
  luTries += 1;
  luRetry = later(() => {
    luRetry = null;
    launcherCheck();
  }, wait);
}

function launcherCheck() {
  return invoke('launcher_check').then((ans) => {
    if (ans && typeof ans === 'object' && !(LU && LU.installing)) LU = ans;
  }, () => {}).then(() => {
    if (S) renderLauncherBanner();
  });
}

function launcherInstall() {
  if (!LU) return Promise.resolve();
  LU.installing = true;
  LU.pct = '';
  renderLauncherBanner();
  return invoke('launcher_install').then(() => {}, (e) => {
    if (LU) LU.installing = false;
    // The progress drawn so far belonged to the install: the footer goes back to what it shows
    // without it, or stays empty for a job's next report.
    drawFooter({ line: [], err: false, bar: null, meta: '' });
    render();
    toast(note('launcherFail', { e: back(e) }), true);
  });
}

function onLauncherProgress(p) {
  // A report that comes after the install's answer must not draw the bar again.
  if (!LU || !LU.installing) return;
  const done = Number(p && p.done) || 0;
  const total = p && p.total != null && Number(p.total) > 0 ? Number(p.total) : null;
  const pct = total ? Math.min(100, Math.round((done / total) * 100)) : 0;
  LU.pct = total ? `${pct}%` : mb(done);
  renderLauncherBanner();
  drawFooter({
    line: [`${t('launcherUpdating', { p: '' })} `, elt('b', '', LU.pct)],
    err: false,
    bar: pct,
    meta: total ? `${mb(done)} / ${mb(total)}` : mb(done),
  });
}

// The reason of a troubled publisher check, in the interface language.
function relicWhy(r) {
  if (!r) return '';
  if (r.no_route === true) return t('gnWhyNoRoute');
  if (Number(r.closed) > 0) {
    const m = Array.isArray(r.relays) ? r.relays.length : Array.isArray(r.relays_ms) ? r.relays_ms.length : 3;
    return t('gnWhyClosed', { n: r.closed, m });
  }
  if (r.stream_ok === false && r.stream_reached === false) return t('gnWhyStreamNone');
  if (r.stream_ok === false) return t('gnWhyStream', { kb: r.stream_kb == null ? 0 : r.stream_kb });
  if (Number(r.median_ms) > 200) return t('gnWhySlow', { n: r.median_ms });
  if (r.old_bridge === true) return t('gnWhyBridge');
  return r.why ? String(r.why) : '';
}

// The offer's dismissal lasts for the calendar month in UTC.
function fwdDismissKey(ms) {
  const d = new Date(ms);
  return `fwdoffer:${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, '0')}`;
}

function compById(st, id) {
  const list = st && Array.isArray(st.components) ? st.components : [];
  return list.find((c) => c && c.id === id) || null;
}

function fwdOfferShown(st, fwd, ms) {
  // Without a route to the publisher the forwarding servers are out of reach as well.
  if (!st || !fwd || !fwd.problem || fwd.no_route === true) return false;
  const comp = compById(st, 'relay_fwd');
  if (!comp || comp.enabled) return false;
  const dismissed = Array.isArray(st.dismissed) ? st.dismissed : [];
  if (dismissed.includes(fwdDismissKey(ms))) return false;
  return st.in_game_dir !== true;
}

function renderFwdBanner() {
  const box = $('fwdBanner');
  if (!box) return;
  const on = fwdOfferShown(S, FWD, now());
  show(box, on);
  if (!on) return;
  const text = t('fwdOffer', { why: relicWhy(FWD) });
  $('fwdText').textContent = text;
  box.title = text;
  const btn = $('fwdBtn');
  btn.textContent = t('fwdOn');
  btn.disabled = !!(S.busy || S.game_running || S.starting);
  $('fwdLater').textContent = t('fwdLater');
}

function fwdLater() {
  return invoke('set_setting', { key: 'dismiss', value: fwdDismissKey(now()) }).catch(() => {}).then(() => {
    FWD = null;
    renderFwdBanner();
    return reload().catch(() => {});
  });
}

async function fwdTurnOn() {
  try {
    await invoke('set_component', { id: 'relay_fwd', on: true });
    if (S && S.installed_version) {
      await invoke('start_update', { repair: false, componentsOnly: true });
      markBusy();
    }
  } catch (e) {
    toast(e, true);
    return;
  }
  toast(note('fwdDone'));
  FWD = null;
  await reload().catch(() => {});
}

function relicProbe() {
  return invoke('relic_probe').then((ans) => ans, () => null).then((ans) => {
    FWD = ans && typeof ans === 'object' ? ans : null;
    if (FWD && !FWD.skipped) FWD_LAST = FWD;
    if (S) {
      renderFwdBanner();
      renderGameNet();
    }
  });
}

// While the launcher installs itself its progress owns the footer.
function luInstalling() {
  return !!(LU && LU.installing);
}

// Answers whether the last publisher check was skipped (the game ran), so it is due again.
function fwdSkipped() {
  return !!(FWD && FWD.skipped);
}

// The publisher check shown by the Online play panel: its own full check's part, else the
// last check that was not skipped.
function fwdLast() {
  return FWD_LAST;
}

// A full game-network check measured the publisher's relays: its result drives the offer.
function fwdTake(relic) {
  FWD = relic;
  FWD_LAST = relic;
  renderFwdBanner();
}

function bannersWire() {
  listen('launcher_progress', (e) => onLauncherProgress(e.payload));
  $('launcherBtn').addEventListener('click', (ev) => {
    ev.stopPropagation();
    launcherInstall();
  });
  $('launcherBanner').addEventListener('click', () => { if (luLinkUrl) open(luLinkUrl); });
  $('fwdBtn').addEventListener('click', () => fwdTurnOn());
  $('fwdLater').addEventListener('click', () => fwdLater());
}
