// The Online block: who is looking for a game, in the launcher, or in a match.
// Besides the frame (00-09), uses: 11-dom (elt); 24-nick (nickBind); 44-rooms-rules (mapName);
// 47-online-rules (LIVE, ON, onLost, onMins, onName, onShutStore, onTotal); 51-chat-state
// (chNoService).

const ON_STATE_TEXT = { menu: 'st_menu', game: 'st_game', search: 'st_search', match: 'st_match' };
const ON_EVERY_MS = 30000;

function onMarkup(cls, html) {
  const s = elt('span', cls);
  s.innerHTML = html;
  return s.firstChild || s;
}

// A tag without a text would show as an empty box: nothing then.
function onTag(text, cls = 'tag') {
  return text == null || text === '' ? document.createTextNode('') : elt('span', cls, text);
}

function onAvatar(sid) {
  const u = LIVE.users[String(sid)];
  const a = onMarkup('', avatar(u && u.avatar ? u.avatar : '', 'sm'));
  nickBind(a, String(sid), (LIVE.users[String(sid)] || {}).name ? onName(sid) : '', false, false);
  return a;
}

function onWho(sid) {
  const u = LIVE.users[String(sid)];
  const b = elt('button', 'on-who', onName(sid));
  b.type = 'button';
  b.dataset.steam = String(sid);
  nickBind(b, String(sid), u && u.name ? String(u.name) : '', false, false);
  return b;
}

function onRt(sid) {
  const u = LIVE.users[String(sid)];
  const r = u ? Number(u.rating) : NaN;
  if (u && u.rating != null && u.rating !== '' && Number.isFinite(r)) {
    return elt('span', 'on-rt', String(Math.round(r)));
  }
  const none = elt('span', 'on-rt none', '—');
  none.title = t('prNoGames');
  return none;
}

function onRow(sid, ...extra) {
  const row = elt('div', 'on-row');
  row.append(onAvatar(sid), onWho(sid), ...extra);
  return row;
}

function onGroup(key, title, count, body) {
  const g = elt('div', 'on-grp ' + key);
  g.dataset.group = key;
  const head = elt('button', 'on-gh');
  head.type = 'button';
  head.append(elt('span', 'on-dot ' + key), elt('span', 'on-gt', t(title)),
    elt('span', 'count', String(count)), elt('span', 'on-fold' + (ON.shut.has(key) ? ' shut' : ''), '▾'));
  head.addEventListener('click', () => {
    if (ON.shut.has(key)) ON.shut.delete(key); else ON.shut.add(key);
    onShutStore();
    onRender();
  });
  g.appendChild(head);
  if (!ON.shut.has(key)) {
    const b = elt('div', 'on-gb');
    b.append(...body());
    g.appendChild(b);
  }
  return g;
}

function onMatchCard(m) {
  const card = elt('div', 'on-match');
  const head = elt('div', 'on-mh');
  const playing = m.state === 'playing';
  head.appendChild(onTag(m.mode, playing ? 'tag live' : 'tag'));
  head.appendChild(elt('span', 'on-map', mapName(m.map)));
  const st = playing
    ? t('onStatePlaying') + (m.started != null ? ' · ' + onMins(m.started) : '')
    : t('onStateCreating');
  head.appendChild(elt('span', 'on-st', st));
  card.appendChild(head);
  const side = (list) => (Array.isArray(list) ? list : []).filter(Boolean)
    .map((p) => onRow(p.steam, onMarkup('', raceImg(p.race)), onRt(p.steam)));
  card.append(...side(m.team1), elt('div', 'on-vs', 'vs'), ...side(m.team2));
  const w = Array.isArray(m.watchers) ? m.watchers : [];
  if (w.length) {
    const line = elt('div', 'on-watch', t('onWatchers') + ': ');
    w.forEach((sid, i) => {
      if (i) line.appendChild(document.createTextNode(', '));
      line.appendChild(onWho(sid));
    });
    card.appendChild(line);
  }
  return card;
}

function onPlaceholder() {
  const box = elt('div', 'on-ph');
  box.setAttribute('role', 'status');
  box.setAttribute('aria-label', t('onLoading'));
  for (const w of [70, 55, 80, 45, 62]) {
    const row = elt('div', 'on-ph-row');
    const bar = elt('span', 'on-ph-bar');
    bar.style.width = w + '%';
    row.append(elt('span', 'on-ph-dot'), bar);
    box.appendChild(row);
  }
  return box;
}

function onRender() {
  const box = $('onGroups');
  if (!box || !S) return;
  const total = $('onTotal');
  const ladder = $('onLadder');
  if (ladder) ladder.hidden = !LIVE.host;
  if (chNoService()) {
    if (total) total.textContent = '';
    box.replaceChildren(elt('p', 'note', t('onNoService')));
    return;
  }
  if (!LIVE.ok) {
    if (total) total.textContent = '';
    box.replaceChildren(ON.err ? elt('p', 'note', t('onOffline')) : onPlaceholder());
    return;
  }
  if (total) total.textContent = String(onTotal());
  const out = [];
  if (ON.err) out.push(elt('p', 'on-old', t('onOffline')));
  box.classList.toggle('old', ON.err);
  const { searching, launcher, ingame } = LIVE;
  if (!searching.length && !launcher.length && !ingame.length) out.push(elt('p', 'note', t('onNobody')));
  if (searching.length) {
    out.push(onGroup('look', 'onSearching', searching.length, () => searching.map((p) =>
      onRow(p.steam, onMarkup('', raceImg(p.race)), onTag(p.mode === 'watch' ? t('onWatcher') : p.mode)))));
  }
  if (launcher.length) {
    const nameOf = (p) => String((LIVE.users[String(p.steam)] || {}).name || '');
    const sorted = [...launcher].sort((a, b) => nameOf(a).localeCompare(nameOf(b), lang));
    out.push(onGroup('launcher', 'chMembers', launcher.length, () => sorted.map((p) => {
      const dot = elt('span', 'on-st-dot ' + (ON_STATE_TEXT[p.state] ? p.state : 'menu'));
      dot.title = t(ON_STATE_TEXT[p.state] || 'st_menu');
      return onRow(p.steam, onRt(p.steam), dot);
    })));
  }
  if (ingame.length) {
    const n = ingame.reduce((a, m) => a + (m.team1 || []).length + (m.team2 || []).length, 0);
    out.push(onGroup('match', 'onInMatchH', n, () => ingame.map(onMatchCard)));
  }
  box.replaceChildren(...out);
}

function onInit() {
  const ladder = $('onLadder');
  if (ladder) ladder.addEventListener('click', () => open(String(LIVE.host).replace(/\/+$/, '') + '/ladder/'));
  every(() => { if (LIVE.ok) onRender(); }, ON_EVERY_MS);
  listen('events_lost', (e) => onLost(e.payload));
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', onInit);
  else onInit();
}
