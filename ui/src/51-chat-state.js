// The players' chat state and its rules that need no document: lists keyed by room or by the
// one common feed, the outgoing queue, confirmations and mentions.
// Besides the frame (00-09), uses: 52-chat-draw (chBeep, chUnread).

const CH_ROOMS = ['all', 'ru', 'en'];
const CH = {
  room: 'all',
  chatRoom: 'all',
  msgs: {},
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

// Puts messages into a list, ordered by id, each id once; answers whether the list gained a
// message. Live messages that mention the player beep once for the whole call.
function chPut(key, list, live) {
  if (!Array.isArray(list)) return false;
  const cur = CH.msgs[key] || (CH.msgs[key] = []);
  let changed = false;
  let beep = false;
  for (const m of list) {
    if (!m || typeof m !== 'object') continue;
    const id = Number(m.id);
    if (!Number.isFinite(id)) continue;
    const at = cur.findIndex((x) => Number(x.id) === id);
    if (at >= 0) {
      cur[at] = m;
    } else {
      let i = cur.length;
      while (i > 0 && Number(cur[i - 1].id) > id) i--;
      cur.splice(i, 0, m);
      changed = true;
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
  if (beep) chBeep();
  return changed;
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
  CH.full = {};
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

// The distinct author names of a list, longest first, so that a mention of "Ab Cd" is not
// taken for one of "Ab".
function chNames(list) {
  const names = new Set();
  for (const m of list) if (m && m.name != null && String(m.name) !== '') names.add(String(m.name));
  return Array.from(names).sort((a, b) => b.length - a.length);
}

// Marks mentions in already escaped text: "@" followed by an author's escaped name. Names are
// compared as plain text, never turned into patterns.
function chMarks(escaped, names, myName) {
  const escNames = names.map((n) => ({ e: esc(n), mine: myName != null && n === myName }));
  let out = '';
  let i = 0;
  while (i < escaped.length) {
    const at = escaped.indexOf('@', i);
    if (at < 0) break;
    out += escaped.slice(i, at);
    const hit = escNames.find((n) => escaped.startsWith(n.e, at + 1));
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

// Avatars come only from web pictures over https or embedded data.
function chAvatarUrl(address) {
  const a = address == null ? '' : String(address);
  return /^(https:|data:image\/)/i.test(a) ? a : '';
}
