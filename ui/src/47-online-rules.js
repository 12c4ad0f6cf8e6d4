// The Online block's data: the ladder service's snapshot of who is online, kept current by the
// chat stream's events.
// Besides the frame (00-09), uses: 48-online (onRender); 51-chat-state (CH, chNoService);
// 54-chat-sign (chMe).

const LIVE = { users: {}, searching: [], ingame: [], launcher: [], host: '', ok: false, skew: 0 };
// `reads`: snapshots asked for so far; only the newest one's answer is drawn. `since`: the
// changes that arrived while that read was out, applied again over its answer (null while no
// read is out); `again`: too many came to keep, so the answer is read once more instead.
const ON = { err: false, shut: onShutRead(), t: null, reads: 0, since: null, again: false };
const ON_SINCE_MAX = 5000;
const ON_REDRAW_MS = 500;

function onShutRead() {
  try {
    const list = JSON.parse(globalThis.localStorage.getItem('onShut'));
    return new Set(Array.isArray(list) ? list.filter((k) => typeof k === 'string') : []);
  } catch (e) {
    return new Set();
  }
}

function onShutStore() {
  try {
    globalThis.localStorage.setItem('onShut', JSON.stringify([...ON.shut]));
  } catch (e) { /* a full or missing storage only forgets the folding */ }
}

const unixNow = () => now() / 1000;

// The snapshot from the two older answers, for a service that has no "live" path.
function liveFromPair(mm, online) {
  const nowS = Math.floor(unixNow());
  const users = {};
  const put = (p) => {
    const sid = p && p.steam != null ? String(p.steam) : '';
    if (sid !== '' && !Object.prototype.hasOwnProperty.call(users, sid)) {
      users[sid] = { name: p.name || 'Player', avatar: p.avatar || '', rating: p.rating };
    }
    return sid;
  };
  const onlineList = online && Array.isArray(online.online) ? online.online : [];
  for (const p of onlineList) put(p);
  const team = (list) => (Array.isArray(list) ? list : []).map((p) => ({ steam: put(p), race: p && p.race }));
  const ingame = (mm && Array.isArray(mm.matches) ? mm.matches : []).filter(Boolean).map((m) => {
    const playing = m.state === 'playing';
    return {
      id: m.id, mode: m.mode, map: m.map, state: playing ? 'playing' : 'setup',
      started: playing && m.since != null ? nowS - m.since : null,
      team1: team(m.team1), team2: team(m.team2),
      watchers: (Array.isArray(m.watchers) ? m.watchers : [])
        .map((w) => put(typeof w === 'object' ? w : { steam: w })).filter((s) => s !== ''),
    };
  });
  const busy = new Set();
  for (const m of ingame) {
    for (const p of m.team1.concat(m.team2)) busy.add(p.steam);
    for (const w of m.watchers) busy.add(w);
  }
  const searching = [];
  for (const s of mm && Array.isArray(mm.searching) ? mm.searching : []) {
    const sid = s && s.steam != null ? String(s.steam) : '';
    if (sid === '' || busy.has(sid)) continue;
    searching.push({ steam: put(s), mode: s.mode, race: s.race, since: nowS - (s.waiting || 0) });
    busy.add(sid);
  }
  const launcher = onlineList.filter((p) => p && p.steam != null && String(p.steam) !== '' &&
    !busy.has(String(p.steam))).map((p) => ({ steam: String(p.steam), state: p.state || 'menu' }));
  return { now: nowS, host: mm ? mm.host : undefined, users, searching, ingame, launcher };
}

async function liveSnapshot() {
  try {
    const ans = await invoke('c_api', { path: 'live' });
    if (ans && typeof ans === 'object' && ans.users) return ans;
  } catch (e) { /* the older pair of answers below */ }
  const [mm, online] = await Promise.all([invoke('mm_live'), invoke('c_api', { path: 'online' })]);
  return liveFromPair(mm, online);
}

// The snapshot could not be read again: the block shows its error.
function liveFailed() {
  ON.err = true;
  onRender();
}

// The snapshot read again. An answer that lands after a newer read was asked for, or after the
// service pushed a whole snapshot, is older than what that brings: it is left out. Changes
// that arrive while the read is out may be newer than its answer: they are applied again over
// it.
function liveRead() {
  const n = ++ON.reads;
  ON.since = [];
  ON.again = false;
  liveSnapshot().then((snap) => {
    if (n !== ON.reads) return;
    const since = ON.since;
    const again = ON.again;
    ON.since = null;
    if (again) {
      liveRead();
      return;
    }
    onLive(snap);
    for (const [name, data] of since) onEvent(name, data);
  }, () => {
    if (n !== ON.reads) return;
    ON.since = null;
    liveFailed();
  });
}

// Keeps a change that arrived while a snapshot read is out, to apply again over its answer.
function liveSince(name, data) {
  if (!ON.since || ON.again) return;
  if (ON.since.length >= ON_SINCE_MAX) {
    ON.again = true;
    ON.since = [];
    return;
  }
  ON.since.push([name, data]);
}

// The events that change the block's lists; the snapshot replaces them all.
const ON_CHANGES = ['online', 'user', 'presence', 'match', 'match_end'];

// The launcher had to drop events waiting for the page (`kinds` as it names them): when some
// of them changed the block's lists, the lists are wrong until the whole snapshot is read again.
function onLost(kinds) {
  const ours = (k) => Array.isArray(k) && k[0] === 'c_ev' && ON_CHANGES.includes(k[1]);
  if (Array.isArray(kinds) && kinds.some(ours) && !chNoService()) liveRead();
}

// The community host the chat stream is connected to; the ladder link and the statistics
// pages follow it.
function liveHost(host) {
  LIVE.host = host;
}

function onLive(snap) {
  const s = snap && typeof snap === 'object' ? snap : {};
  LIVE.users = s.users && typeof s.users === 'object' ? s.users : {};
  LIVE.searching = Array.isArray(s.searching) ? s.searching : [];
  LIVE.ingame = Array.isArray(s.ingame) ? s.ingame : [];
  LIVE.launcher = Array.isArray(s.launcher) ? s.launcher : [];
  LIVE.ok = true;
  if (s.host) LIVE.host = String(s.host);
  if (s.now != null && Number.isFinite(Number(s.now))) LIVE.skew = Number(s.now) - unixNow();
  ON.err = false;
  onSoon();
}

function onEvent(name, data) {
  const d = data && typeof data === 'object' ? data : {};
  const sid = d.steam != null ? String(d.steam) : '';
  switch (name) {
    case 'online':
      // A whole snapshot from the service: any read still out is older.
      ON.reads += 1;
      ON.since = null;
      onLive(d);
      return;
    case 'user':
      if (sid === '') return;
      LIVE.users[sid] = { name: d.name, avatar: d.avatar, rating: d.rating };
      if (CH.me && String(CH.me.steam || '') === sid) chMe();
      break;
    case 'presence':
      LIVE.searching = LIVE.searching.filter((p) => String(p.steam) !== sid);
      LIVE.launcher = LIVE.launcher.filter((p) => String(p.steam) !== sid);
      if (d.group === 'searching') {
        LIVE.searching.push({ steam: d.steam, mode: d.mode, race: d.race, since: d.since });
      } else if (d.group === 'launcher') LIVE.launcher.push({ steam: d.steam, state: d.state });
      break;
    case 'match': {
      const i = LIVE.ingame.findIndex((m) => m && m.id === d.id);
      if (i >= 0) LIVE.ingame[i] = d; else LIVE.ingame.push(d);
      break;
    }
    case 'match_end':
      LIVE.ingame = LIVE.ingame.filter((m) => !(m && m.id === d.id));
      break;
    default:
      return;
  }
  liveSince(name, data);
  onSoon();
}

// However many events arrive, the block is drawn at most once per half second.
function onSoon() {
  if (ON.t != null) return;
  ON.t = later(() => {
    ON.t = null;
    onRender();
  }, ON_REDRAW_MS);
}

function onMins(time) {
  const n = Math.max(0, Math.round((unixNow() + LIVE.skew - Number(time)) / 60));
  return t('onMin', { n });
}

// Distinct SteamIDs over every group.
function onTotal() {
  const ids = new Set();
  for (const p of LIVE.searching) ids.add(String(p.steam));
  for (const m of LIVE.ingame) {
    for (const p of [].concat(m.team1 || [], m.team2 || [])) ids.add(String(p && p.steam));
    for (const w of m.watchers || []) ids.add(String(w));
  }
  for (const p of LIVE.launcher) ids.add(String(p.steam));
  return ids.size;
}

const onName = (sid) => {
  const u = LIVE.users[String(sid)];
  return u && u.name ? String(u.name) : 'Player';
};
