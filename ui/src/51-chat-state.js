// The players' chat state and its rules that need no document: lists keyed by room or by the
// one common feed, the outgoing queue, confirmations and mentions.
// Besides the frame (00-09), uses: 52-chat-draw (chBeep, chUnread).

const CH_ROOMS = ['all', 'ru', 'en'];
// The newest messages a list keeps: enough for a long read back, few enough that a busy day of
// chat never slows the window. Older ones come back through the history read on scrolling up.
const CH_KEEP = 500;
// A list the player holds for reading keeps more, so that a long read back and the live
// messages below it both fit, yet stays bounded however long the player is away.
const CH_HOLD_KEEP = 1500;
const CH = {
  room: 'all',
  chatRoom: 'all',
  msgs: {},
  // Per list key: the list's messages by id, so that no lookup walks the list.
  ids: {},
  // The key of the list whose view the player holds away from the newest messages (scrolled
  // up to read), else null: nothing leaves that list until the view follows the newest again.
  held: null,
  // The messages on screen in the held list, by id: {key, first, last}, as the view last saw
  // them; trimming a held list goes from the end farther from these.
  span: null,
  // Per list key, while a held list lost its newest end to its bound: the newest id up to which
  // it is whole. It takes nothing newer while held (that would stand below a gap); the newest
  // are read afresh when the player returns to them.
  cut: {},
  // Per list key, the newest id the list held before the events now being delivered (null
  // for an empty list), while a delivery runs.
  before: null,
  out: [],
  unread: {},
  full: {},
  me: null,
  prof: null,
  waiting: false,
  feed: false,
  pinged: new Set(),
  shown: false,
  pumping: false,
  older: false,
};

// A build without community API bases has no service: its commands could only fail, so the
// page asks none of them and offers nothing that needs them. Unknown until the sign-in status
// has come; a status that could not be read leaves everything as with the service.
function chNoService() {
  return !!CH.me && CH.me.configured === false;
}

// Local storage may be missing or refuse; the chat then simply does not remember.
function chStoreGet(key) {
  try { return globalThis.localStorage.getItem(key); } catch { return null; }
}
function chStoreSet(key, value) {
  try {
    if (value == null) globalThis.localStorage.removeItem(key);
    else globalThis.localStorage.setItem(key, value);
  } catch { /* not remembered */ }
}

// A client id is made once per message and sent unchanged on every attempt, so that a retry
// never makes a second copy on the server.
function chNewCid() {
  return now().toString(36) + Math.random().toString(36).slice(2, 10);
}

function chKey(room) {
  if (CH.feed) return 'feed';
  return CH_ROOMS.includes(room) ? room : 'all';
}
function chKeys() { return CH.feed ? ['feed'] : CH_ROOMS.slice(); }

const chHas = (obj, key) => obj != null && typeof obj === 'object' &&
  Object.prototype.hasOwnProperty.call(obj, key);

// The source text of a message: as written when the server keeps it, else its text.
function chSrc(m) {
  const v = chHas(m, 'orig') && m.orig != null ? m.orig : m && m.text;
  return v == null ? '' : String(v);
}

// The text a tab shows: the translation of RU and EN when one is there, else the source.
function chText(m, room) {
  if ((room === 'ru' || room === 'en') && typeof m[room] === 'string' && m[room] !== '') return m[room];
  return chSrc(m);
}

function chSignedIn() { return !!(CH.me && CH.me.signed_in); }

function chMentionsMe(m) {
  if (!chSignedIn()) return false;
  const name = CH.me.name == null ? '' : String(CH.me.name);
  if (name === '') return false;
  if (String(m.steam ?? '') === String(CH.me.steam ?? '')) return false;
  return chSrc(m).toLowerCase().includes('@' + name.toLowerCase());
}

// Whether an arriving message is the server's copy of a queued entry: the same client id, or,
// from a server that keeps none, the player's own text within two minutes of an accepted send.
function chConfirms(m, e) {
  if (m.cid != null && String(m.cid) !== '' && String(m.cid) === e.cid) return true;
  return e.state === 'sent' && chSignedIn() && String(m.steam ?? '') === String(CH.me.steam ?? '') &&
    chSrc(m) === e.text && Math.abs(Number(m.ts) - e.ts) < 120;
}

// A list and its index by id, made when first needed.
function chList(key) {
  if (!CH.msgs[key]) {
    CH.msgs[key] = [];
    CH.ids[key] = new Map();
  }
  return CH.msgs[key];
}

// Empties a list (or puts the given one in its place), index and bound included.
function chListSet(key, list) {
  CH.msgs[key] = list;
  CH.ids[key] = new Map(list.map((m) => [Number(m.id), m]));
}

// Where a message of this id goes: after every message whose id is not greater.
function chInsertAt(list, id) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (Number(list[mid].id) > id) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Drops the messages past the list's bound; answers how many went. A list followed at the
// newest keeps its newest CH_KEEP. A list the player holds keeps CH_HOLD_KEEP, dropped from
// the end farther from the rows on screen (from both ends once they are as far), so that what
// is being read stays: dropped at the top, the oldest can be read again from the history; at
// the bottom, the newest are read afresh when the player returns to them.
function chTrim(key) {
  const list = CH.msgs[key];
  if (!list) return 0;
  const held = CH.held === key;
  const over = list.length - (held ? CH_HOLD_KEEP : CH_KEEP);
  if (over <= 0) return 0;
  let top = over;
  const span = held && CH.span && CH.span.key === key ? CH.span : null;
  if (span) {
    const above = Math.max(0, chInsertAt(list, span.first) - 1);
    const below = list.length - chInsertAt(list, span.last);
    // The larger side first, then both alike.
    const lead = Math.min(over, Math.abs(above - below));
    const rest = over - lead;
    top = (above >= below ? lead : 0) + Math.ceil(rest / 2);
    top = Math.min(top, above);
  }
  const bottom = over - top;
  const ids = CH.ids[key];
  if (top > 0) {
    for (const m of list.splice(0, top)) ids.delete(Number(m.id));
    CH.full[key] = false;
  }
  if (bottom > 0) {
    for (const m of list.splice(list.length - bottom, bottom)) ids.delete(Number(m.id));
    CH.cut[key] = Number(list[list.length - 1].id);
  }
  return over;
}

// The player holds the view of list `key` away from the newest messages (scrolled up, reading
// back), or no list with null. A held list keeps its larger bound; a list let go returns to
// its own, and one that lost its newest end reads them afresh. Answers how many messages that
// dropped from a list let go.
function chHold(key) {
  const was = CH.held;
  CH.held = key;
  if (was == null || was === key) return 0;
  if (CH.span && CH.span.key === was) CH.span = null;
  const n = chTrim(was);
  if (CH.cut[was] != null) chLoad(was, 'fresh');
  return n;
}

// Notes the newest id of list `key` before the events being delivered change it; forgotten
// once the delivery's script has run.
function chNoteBefore(key) {
  if (!CH.before) {
    CH.before = new Map();
    Promise.resolve().then(() => { CH.before = null; });
  }
  if (!CH.before.has(key)) {
    const list = CH.msgs[key];
    CH.before.set(key, list && list.length ? Number(list[list.length - 1].id) : null);
  }
}

// Puts messages into a list, ordered by id, each id once, within the list's bound (chTrim);
// answers whether the list gained a message it still holds. Live
// messages that mention the player beep once for the whole call.
function chPut(key, list, live) {
  // A message older than everything the bound keeps changes nothing on screen.
  return chPutIds(key, list, live).some((id) => CH.ids[key].has(id));
}

// chPut answering the ids of the messages new to the list, those its bound dropped at once
// included (the player has not seen them either).
function chPutIds(key, list, live) {
  if (!Array.isArray(list)) return [];
  const cur = chList(key);
  const ids = CH.ids[key];
  const added = [];
  // A held list cut at its newest end would show a newer message below a gap.
  const cut = CH.held === key && CH.cut[key] != null ? CH.cut[key] : Infinity;
  let beep = false;
  for (const m of list) {
    if (!m || typeof m !== 'object') continue;
    const id = Number(m.id);
    if (!Number.isFinite(id)) continue;
    const held = ids.get(id);
    if (!held && id > cut) {
      // Read afresh at the return to the newest, or older pages reach it: it still beeps now.
    } else if (held) {
      cur[chInsertAt(cur, id) - 1] = m;
      ids.set(id, m);
    } else {
      // The stream brings the newest: almost always the end of the list.
      if (!cur.length || Number(cur[cur.length - 1].id) <= id) cur.push(m);
      else cur.splice(chInsertAt(cur, id), 0, m);
      ids.set(id, m);
      added.push(id);
      const q = CH.out.findIndex((e) => chConfirms(m, e));
      if (q >= 0) {
        CH.out.splice(q, 1);
        chOutSave();
      }
    }
    if (live && !CH.pinged.has(id) && chMentionsMe(m)) {
      CH.pinged.add(id);
      beep = true;
    }
  }
  chTrim(key);
  if (beep) chBeep();
  return added;
}

// Takes the messages of these ids out of the lists of `keys` (every list when none); answers
// the keys whose list changed.
function chDrop(gone, keys0) {
  const keys = [];
  for (const key of keys0 || Object.keys(CH.msgs)) {
    const list = CH.msgs[key];
    if (!list || !list.some((m) => gone.has(Number(m.id)))) continue;
    chListSet(key, list.filter((m) => !gone.has(Number(m.id))));
    keys.push(key);
  }
  return keys;
}

// The first message carrying `orig` shows the server keeps one common list: the three room
// lists become that one for good, each message once.
function chFeedSeen(list) {
  if (CH.feed || !Array.isArray(list) || !list.some((m) => chHas(m, 'orig'))) return false;
  CH.feed = true;
  const seen = new Set();
  const all = [];
  for (const k of CH_ROOMS) {
    for (const m of CH.msgs[k] || []) {
      const id = Number(m.id);
      if (seen.has(id)) continue;
      seen.add(id);
      all.push(m);
    }
  }
  CH.msgs = {};
  CH.ids = {};
  CH.full = {};
  CH.cut = {};
  CH.span = null;
  // What the player was reading is now in the feed.
  if (CH.held != null) CH.held = 'feed';
  chPut('feed', all, false);
  CH.unread = {};
  chUnread();
  return true;
}

function chOutSave() {
  const list = CH.out.map((e) => ({ cid: e.cid, room: e.room, text: e.text, ts: e.ts, state: e.state }));
  chStoreSet('chOut', JSON.stringify(list));
}

// The queue as stored, made fit for this run: every entry starts its count of failures afresh,
// and an accepted entry ten minutes old is in the history by now.
function chOutParse(raw, nowSec) {
  let list;
  try { list = JSON.parse(raw); } catch { return []; }
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const e of list) {
    if (!e || typeof e !== 'object' || typeof e.cid !== 'string' || e.cid === '' ||
        typeof e.text !== 'string' || e.text === '' || !Number.isFinite(e.ts)) continue;
    const state = ['sending', 'sent', 'failed'].includes(e.state) ? e.state : 'sending';
    if (state === 'sent' && nowSec - e.ts >= 600) continue;
    out.push({ cid: e.cid, room: CH_ROOMS.includes(e.room) ? e.room : 'all', text: e.text, ts: e.ts, state, tries: 0 });
  }
  return out;
}

// The distinct author names of a list and the player's own name (`own`, when signed in: a
// mention of the player is marked even after the player's own messages left the list), longest
// first, so that a mention of "Ab Cd" is not taken for one of "Ab".
function chNames(list, own) {
  const names = new Set(own != null && own !== '' ? [String(own)] : []);
  for (const m of list) if (m && m.name != null && String(m.name) !== '') names.add(String(m.name));
  return Array.from(names).sort((a, b) => b.length - a.length);
}

// Marks mentions in already escaped text: "@" followed by an author's escaped name. Names are
// compared as plain text, never turned into patterns.
function chMarks(escaped, names, myName) {
  if (!escaped.includes('@')) return escaped;
  let out = '';
  let i = 0;
  while (i < escaped.length) {
    const at = escaped.indexOf('@', i);
    if (at < 0) break;
    out += escaped.slice(i, at);
    let hit = null;
    for (const n of names) {
      const e = esc(n);
      if (escaped.startsWith(e, at + 1)) {
        hit = { e, mine: myName != null && n === myName };
        break;
      }
    }
    if (hit) {
      out += `<span class="${hit.mine ? 'mention me' : 'mention'}">@${hit.e}</span>`;
      i = at + 1 + hit.e.length;
    } else {
      out += '@';
      i = at + 1;
    }
  }
  return out + escaped.slice(i);
}

// Adds a name to a list sorted longest first (as chNames gives it).
function chNameAdd(names, name) {
  let i = 0;
  while (i < names.length && names[i].length >= name.length) i++;
  names.splice(i, 0, name);
}

// Avatars come only from web pictures over https or embedded data.
function chAvatarUrl(address) {
  const a = address == null ? '' : String(address);
  return /^(https:|data:image\/)/i.test(a) ? a : '';
}
