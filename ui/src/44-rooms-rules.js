// Lobbies: the rules of a room card, written as markup from escaped texts only.

const RM = { timer: 0, host: '' };

// The room pictures lie under the service's host, else under the second built-in community base
// (API_BASES, written by the build); empty when the build has no usable one.
function roomAssets() {
  const base = String(RM.host || API_BASES[1] || '').replace(/\/+$/, '');
  return base ? base + '/obryn/assets/' : '';
}

// A two-letter country code as its flag, from the regional indicator symbols.
function roomFlag(code) {
  const s = String(code ?? '');
  if (!/^[A-Za-z]{2}$/.test(s)) return '';
  return String.fromCodePoint(...[...s.toUpperCase()].map((c) => 0x1F1A5 + c.charCodeAt(0)));
}

function roomGateOn() {
  if (!S) return false;
  if (S.roomgate_dll === true) return true;
  const comps = Array.isArray(S.components) ? S.components : [];
  return comps.some((c) => c && c.enabled &&
    String(c.id ?? '').replace(/(_r\d+|_off)$/, '') === 'roomgate');
}

// Player slots: the room's cap, else the digit a "4p_..." map starts with, else none.
function roomCap(room) {
  const cap = Number(room.cap);
  if (Number.isFinite(cap) && cap !== 0) return cap;
  const m = /^(\d)p_/i.exec(String(room.map ?? ''));
  return m ? Number(m[1]) : 0;
}

const roomTeamSlots = (cap) => (cap > 0 ? Math.max(1, Math.round(cap / 2)) : 0);

const mapName = (id) => String(id ?? '').replace(/^\d+p_/i, '').replace(/_/g, ' ');
const roomMapName = (room) => (room.map_title ? String(room.map_title) : mapName(room.map));

function roomIsObserver(p) {
  if (p.observer === true) return true;
  return p.team != null && p.team !== 0 && p.team !== 1 && p.team !== '0' && p.team !== '1';
}

const roomTeamOf = (p) => (p.team == null ? 0 : Number(p.team));

function roomCanJoin(room) {
  const full = room.free != null && Number(room.free) <= 0;
  return roomGateOn() && room.game === 'obryn' && !room.password && !full &&
    room.id != null && String(room.id) !== '';
}

function roomPic(p) {
  const race = p.race != null && String(p.race) !== '' ? String(p.race) : '';
  const base = roomAssets();
  // Without a picture host the page's own race icon stands in.
  if (!race || !base) return raceImg(race, 'rpic');
  const fb = base + 'races/' + encodeURIComponent(race) + '.png';
  const src = p.hero != null && String(p.hero) !== ''
    ? base + 'heroes/' + encodeURIComponent(race) + '_' + encodeURIComponent(String(p.hero)) + '.png'
    : fb;
  return `<img class="rpic" src="${esc(src)}" data-fb="${esc(fb)}" alt="" draggable="false">`;
}

function roomNameSpan(p) {
  return `<span class="rname" data-steam="${esc(p.steam ?? '')}" data-name="${esc(p.name ?? '')}">${esc(p.name ?? '')}</span>`;
}

function roomPlayer(p) {
  const cls = p.host ? 'rp host' : 'rp';
  const rating = p.rating != null && p.rating !== '' ? `<span class="rrt">${esc(p.rating)}</span>` : '';
  return `<div class="${cls}">${roomPic(p)}<span class="flag">${roomFlag(p.country)}</span>` +
    `${roomNameSpan(p)}${rating}</div>`;
}

function roomGameTag(game) {
  if (game === 'obryn') return '<span class="tag obryn">Obryn</span>';
  if (game === 'vanilla') return `<span class="tag van">${esc(t('roomsVan'))}</span>`;
  if (game === 'other') return `<span class="tag oth">${esc(t('roomsOther'))}</span>`;
  return '';
}

const ROOM_EYE = '<svg class="eye" viewBox="0 0 24 24" aria-hidden="true"><path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/></svg>';
const ROOM_JOIN = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M10 4h9v16h-9M3 12h11M10 8l4 4-4 4"/></svg>';
const ROOM_LOCK = '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="5" y="11" width="14" height="10" rx="1.5"/><path d="M8 11V7.5a4 4 0 0 1 8 0V11"/></svg>';

function roomObsLine(obsPlayers, count) {
  if (count <= 0) return '';
  let body;
  if (obsPlayers.length) {
    body = obsPlayers.map((p) => `<span class="flag">${roomFlag(p.country)}</span>${roomNameSpan(p)}`)
      .join(' · ');
    if (count > obsPlayers.length) body += ' +' + (count - obsPlayers.length);
  } else body = esc(count);
  return `<div class="robs"><span class="robs-i" title="${esc(t('roomsObs'))}">${ROOM_EYE}</span> ${body}</div>`;
}

function roomCard(room) {
  const r = room && typeof room === 'object' ? room : {};
  const players = (Array.isArray(r.players) ? r.players : []).filter((p) => p && typeof p === 'object');
  const cap = roomCap(r);
  const slots = roomTeamSlots(cap);
  const obsPlayers = players.filter(roomIsObserver);
  const obsCount = Math.max(Number(r.observers) || 0, obsPlayers.length);
  const teams = [0, 1].map((team) => {
    const list = players.filter((p) => !roomIsObserver(p) && roomTeamOf(p) === team);
    const free = Math.max(0, slots - list.length);
    return `<div class="rteam">${list.map(roomPlayer).join('')}` +
      `<div class="rp free">${esc(t('roomsFree'))}</div>`.repeat(free) + '</div>';
  });
  const name = r.name != null && String(r.name) !== '' ? String(r.name) : '—';
  const join = roomCanJoin(r)
    ? `<button type="button" class="icon-btn rjoin" title="${esc(t('roomsJoin'))}" aria-label="${esc(t('roomsJoin'))}" data-id="${esc(r.id)}" data-name="${esc(r.name ?? '')}">${ROOM_JOIN}</button>`
    : '';
  const mini = r.minimap && roomAssets() ? ` style="background-image:url('${avatarUrl(roomAssets() + String(r.minimap).replace(/^\/+/, ''))}')"` : '';
  const count = cap > 0 ? ' · ' + players.length + '/' + cap : '';
  return `<div class="room"><div class="rmini"${mini}></div><div class="rbody">` +
    `<div class="rhead">${r.mode ? `<span class="tag">${esc(r.mode)}</span>` : ''}${roomGameTag(r.game)}` +
    `${r.password ? `<span class="tag lock">${ROOM_LOCK}</span>` : ''}` +
    `<span class="rtitle" title="${esc(name)}">${esc(name)}</span>${join}</div>` +
    `<div class="rmap">${esc(roomMapName(r))}${count}</div>` +
    `<div class="rteams">${teams.join('')}</div>${roomObsLine(obsPlayers, obsCount)}` +
    `${r.password ? `<div class="rpw">${esc(t('roomsPw'))}</div>` : ''}</div></div>`;
}
