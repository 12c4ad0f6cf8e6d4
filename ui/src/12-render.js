// The window's redraw: every region is rebuilt from the status record `S`, so two calls with the
// same record draw the same window.
// Besides the frame (00-09), uses: 10-home-rules (homeComps, idleStatus, newsItems, offlineBare,
// playState, shownComps, updateOffer, utcDay, visibleAnnouncements); 11-dom (elt, icon,
// iconButton, linkIcon, show); 13-events (renderEvents); 14-picker (renderPicker); 20-flow
// (doPlay, drawFooter, installMain, pickDir, recordBehind, refreshNow, reload, switchTo);
// 22-addons (compList); 30-banners (luInstalling, renderFwdBanner, renderLauncherBanner);
// 34-servers (renderNet); 37-gamenet (renderGameNet); 45-rooms (roomsOnStatus); 48-online
// (onRender).

const NEWS_OPEN = new Set();

function render() {
  if (!S) return;
  const relang = applyLang();
  renderFwdBanner();
  applyTextAttrs();
  renderLauncherBanner();
  renderAnnouncements();
  renderNews();
  renderLinks();
  renderSetup();
  renderPicker();
  const shown = shownComps(S);
  const home = homeComps(shown);
  show($('compBox'), home.length > 0);
  compList($('components'), home, false);
  compList($('allCompList'), shown, true);
  renderPlay();
  renderOffer();
  renderIdleStatus();
  renderSettingsFields();
  onRender();
  roomsOnStatus();
  if (relang) langRedraw();
}

function renderAnnouncements() {
  const box = $('announcements');
  box.replaceChildren();
  for (const a of visibleAnnouncements(S.config, S.dismissed, utcDay(now()))) {
    const bar = elt('div', `ann ${a.style ? String(a.style).replace(/[^\w-]/g, '') : ''}`);
    bar.appendChild(elt('span', 'ann-text', L(a.text)));
    if (a.id) {
      const x = elt('button', 'ann-x', '✕');
      x.type = 'button';
      x.addEventListener('click', (ev) => {
        ev.stopPropagation();
        invoke('set_setting', { key: 'dismiss', value: a.id }).then(() => reload(), (e) => toast(e, true));
      });
      bar.appendChild(x);
    }
    bar.addEventListener('click', () => { if (a.url) open(a.url); });
    box.appendChild(bar);
  }
}

function renderNews() {
  const box = $('news');
  box.replaceChildren();
  const items = newsItems(S.config, S.release_news, lang);
  if (!items.length) {
    box.appendChild(elt('div', 'empty', t(S.config_loaded ? 'noNews' : S.last_error ? 'newsOffline' : 'connecting')));
  }
  for (const it of items) {
    const key = `${it.date}|${it.title}`;
    const unfolded = NEWS_OPEN.has(key);
    const item = elt('article', `news-item${unfolded ? ' open' : ''}`);
    const head = elt('div', 'news-head');
    head.appendChild(elt('span', 'news-title', it.title));
    if (it.url) head.appendChild(iconButton('link', 'newsLink', () => open(it.url)));
    if (it.date) head.appendChild(elt('span', 'news-date', day(it.date)));
    item.appendChild(head);
    if (it.text) item.appendChild(elt('div', 'news-text', it.text));
    if (it.lines.length) {
      const ul = elt('ul', 'news-lines');
      for (const line of unfolded ? it.lines : it.lines.slice(0, 3)) ul.appendChild(elt('li', '', line));
      item.appendChild(ul);
    }
    const fold = elt('button', 'link-btn news-fold', t(unfolded ? 'newsLess' : 'newsAll'));
    fold.type = 'button';
    fold.hidden = true;
    fold.dataset.open = unfolded ? '1' : '';
    fold.dataset.more = it.lines.length > 3 ? '1' : '';
    fold.addEventListener('click', () => {
      if (NEWS_OPEN.has(key)) NEWS_OPEN.delete(key); else NEWS_OPEN.add(key);
      renderNews();
    });
    item.appendChild(fold);
    box.appendChild(item);
  }
  newsFolds();
  renderEvents();
}

// A fold button shows when its item is open, has more lines, or its text is cut; only decided
// while the list is on screen, since a hidden list has no heights to compare.
function newsFolds() {
  const box = $('news');
  if (!box || box.offsetWidth === 0) return;
  for (const item of box.querySelectorAll('.news-item')) {
    const fold = item.querySelector('.news-fold');
    const text = item.querySelector('.news-text');
    const cut = text ? text.scrollHeight - text.clientHeight > 1 : false;
    fold.hidden = !(fold.dataset.open || fold.dataset.more || cut);
  }
}

function renderLinks() {
  const box = $('footLinks');
  box.replaceChildren();
  const links = S.config && Array.isArray(S.config.links) ? S.config.links : [];
  for (const l of links) {
    if (!l) continue;
    const b = elt('button', 'foot-link');
    b.type = 'button';
    b.title = l.url || '';
    b.appendChild(icon(linkIcon(l.url)));
    b.appendChild(elt('span', '', L(l.title)));
    b.addEventListener('click', () => { if (l.url) open(l.url); });
    box.appendChild(b);
  }
}

function renderSetup() {
  const box = $('setup');
  box.replaceChildren();
  show(box, !S.game_found);
  if (S.game_found) return;
  const game = (S.config && S.config.game) || {};
  box.appendChild(elt('h3', '', t('noGame')));
  box.appendChild(elt('p', '', L(game.requirements) || t('noGameText')));
  const row = elt('div', 'btns');
  const add = (id, cls, fn) => {
    const b = elt('button', `btn ${cls}`, t(id));
    b.type = 'button';
    b.addEventListener('click', fn);
    row.appendChild(b);
  };
  if (!S.steam_found) add('getSteam', 'red', () => open('https://store.steampowered.com/about/'));
  add('getGame', 'gold', () => open(game.store_url || 'steam://store/56400'));
  add('browse', '', () => pickDir());
  // Without a catalogue the search also asks the update server again: its answer is the same
  // record, with the game folder looked for anew.
  add('rescan', '', () => (offlineBare(S) ? refreshNow() : reload().catch((e) => toast(e, true))));
  box.appendChild(row);
}

function renderPlay() {
  const st = playState(S);
  const play = $('play');
  play.textContent = t(st.text);
  play.classList.toggle('install', st.install);
  // A removal answered a moment ago may have taken the version this record still names.
  play.disabled = !st.enabled || recordBehind();
  show($('cancel'), !!S.busy);
}

function playClick() {
  if (!S) return;
  if (S.installed_version || S.removal_unfinished) doPlay();
  else installMain();
}

function renderOffer() {
  const offer = updateOffer(S);
  show($('updBox'), !!offer);
  const box = $('updText');
  box.replaceChildren();
  if (!offer) return;
  box.appendChild(elt('b', '', offer.text));
  if (offer.size) box.appendChild(elt('span', '', offer.size));
  $('updateBtn').onclick = () => switchTo(offer.target.id);
}

// While a job runs (or the launcher installs itself) the status line belongs to their handlers.
function renderIdleStatus() {
  if (S.busy) return;
  if (luInstalling()) return;
  const st = idleStatus(S);
  let line = st.text === '' ? [] : [st.text];
  if (st.why || st.retry) {
    // The failure's own text on hover; the control stays whole when the words are cut.
    const row = elt('span', 'status-row');
    const text = elt('span', 'status-msg', st.text);
    text.title = st.why;
    row.appendChild(text);
    if (st.retry) {
      const b = elt('button', 'link-btn', t('retryNow'));
      b.type = 'button';
      b.id = 'retryNow';
      b.addEventListener('click', () => refreshNow());
      row.appendChild(b);
    }
    line = [row];
  }
  drawFooter({ line, err: st.err, bar: null, meta: st.meta });
}

// Fields of the Settings view, filled when that view is part of the page.
function renderSettingsFields() {
  const set = (id, fn) => { const e = $(id); if (e) fn(e); };
  set('gameDir', (e) => { e.textContent = S.game_dir || '—'; });
  set('lang', (e) => {
    e.value = S.lang || '';
    const def = e.querySelector('option[value=""]');
    if (def) def.textContent = t('langDefault', { name: LANG_NAMES[sysLang()] || 'English' });
  });
  set('cache', (e) => { e.value = String(S.cache_mb); });
  set('usage', (e) => { e.checked = S.usage_stats !== false; });
  set('lanShare', (e) => { e.checked = S.lan_share !== false; });
  set('muteMention', (e) => { e.checked = S.mute_mention === true; });
  set('closeQuits', (e) => { e.checked = S.close_quits === true; });
  set('mirror', (e) => { if (document.activeElement !== e) e.value = S.extra_mirror || ''; });
  set('mirrorInfo', (e) => { e.textContent = t('mirrors', { n: S.mirror_count }); });
  renderNet();
  renderGameNet();
  const locked = !!(S.busy || S.game_running || S.starting || !S.installed_version);
  set('repair', (e) => { e.disabled = locked; });
  set('junk', (e) => { e.disabled = locked; });
  set('about', (e) => { e.textContent = `Obryn Launcher ${S.launcher_version || ''} · ${S.os || ''}`; });
  $('hdrVer').textContent = S.launcher_version ? `v${S.launcher_version}` : '';
}
