// The players' chat state and its rules that need no document: lists keyed by room or by the
// one common feed (each held as runs, 50-chat-rules), the outgoing queue, confirmations and
// mentions.
// Besides the frame (00-09), uses: 50-chat-rules (the runs and the unseen count);
// 52-chat-draw (chBeep, chUnread).

const CH_ROOMS = ['all', 'ru', 'en'];
const CH = {
  room: 'all',
  chatRoom: 'all',
  // Per list key: the messages of the run the view shows, ascending by id (the run's own array).
  msgs: {},
  // Per list key: the shown run's messages by id, so that no lookup walks the list.
  ids: {},
  // Per list key: the runs held (chRunsNew), the newest and the shown among them.
  runs: {},
  // Per list key: the ids counted unseen (chSeenNew).
  seen: {},
  // Per list key: a read of the newest messages answered (the list is known, empty or not),
  // and whether the last such read failed.
  heard: {},
  failed: {},
  // The failed reads waiting to be tried again, one per list key and kind of read ("all new"):
  // {tries, from, timer}; a read again keeps the oldest point asked for.
  again: new Map(),
  // The key of the list whose view the player holds away from the newest messages (scrolled
  // up to read), else null: nothing leaves the rows read until the view follows the newest again.
  held: null,
  // The messages on screen in the held list, by id: {key, first, last}, as the view last saw
  // them; trimming a held run goes from the end farther from these.
  span: null,
  // Per list key, the newest id the newest run held before the events now being delivered (null
  // for an empty run), while a delivery runs; under "*", the stream's cursor then.
  before: null,
  // The newest id the stream has brought, in any list: every message of a newer id came after
  // it (null until one came).
  cursor: null,
  // Per list key: an older read on its way; a read of the messages after the run shown (while it
  // is not the newest) on its way; a first read out longer than the player should wait in silence.
  older: {},
  down: {},
  slow: {},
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

// The runs of a list key, made when first needed.
function chRuns(key) {
  if (!CH.runs[key]) {
    CH.runs[key] = chRunsNew();
    chShownSync(key);
  }
  return CH.runs[key];
}

// The list fields follow the run shown.
function chShownSync(key) {
  const shown = CH.runs[key].shown;
  CH.msgs[key] = shown.msgs;
  CH.ids[key] = shown.ids;
  CH.full[key] = shown.full;
}

// Empties a list: its runs start again.
function chListReset(key) {
  CH.runs[key] = chRunsNew();
  chShownSync(key);
  CH.heard[key] = false;
}

// Keeps the runs of list `key` within their bounds (chRunsTrim); answers how many messages
// left the run shown.
function chTrim(key) {
  if (!CH.runs[key]) return 0;
  const held = CH.held === key;
  const span = held && CH.span && CH.span.key === key ? CH.span : null;
  const n = chRunsTrim(CH.runs[key], held, span);
  chShownSync(key);
  return n;
}

// The player holds the view of list `key` away from the newest messages (scrolled up, reading
// back), or no list with null. A held run keeps its larger bound; a list let go shows its newest
// run again, at once, within its own bound. Answers whether that changed what a list let go
// shows.
function chHold(key) {
  const was = CH.held;
  CH.held = key;
  if (was == null || was === key || !CH.runs[was]) return false;
  if (CH.span && CH.span.key === was) CH.span = null;
  const moved = chRunsFollow(CH.runs[was]);
  return chTrim(was) > 0 || moved;
}

// Notes the newest id of list `key` before the events being delivered change it; forgotten
// once the delivery's script has run.
function chNoteBefore(key) {
  if (!CH.before) {
    CH.before = new Map();
    Promise.resolve().then(() => { CH.before = null; });
  }
  if (!CH.before.has(key)) {
    const live = chRuns(key).live.msgs;
    CH.before.set(key, live.length ? Number(live[live.length - 1].id) : null);
  }
  if (!CH.before.has('*')) CH.before.set('*', CH.cursor);
}

// The stream's cursor moves on past the newest of these messages.
function chCursor(msgs) {
  for (const m of msgs) {
    const id = Number(m.id);
    if (CH.cursor == null || id > CH.cursor) CH.cursor = id;
  }
}

// The messages of a list that can be held: objects with a numeric id.
function chValid(list) {
  return Array.isArray(list) ? list.filter((m) => m && typeof m === 'object' && Number.isFinite(Number(m.id))) : [];
}

// What every message new to a list does: confirms its queued copy; a live one that mentions the
// player beeps once for the whole call.
function chArrived(msgs, added, live) {
  const fresh = new Set(added);
  let beep = false;
  for (const m of msgs) {
    const id = Number(m.id);
    if (fresh.has(id)) {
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
}

// Puts messages that arrived now (the stream, the answer of a send) into the newest run of a
// list, ordered by id, each id once, within the list's bounds (chTrim); answers whether the run
// shown gained a message it still holds. Live messages that mention the player beep once for
// the whole call.
function chPut(key, list, live) {
  // A message older than everything the bound keeps changes nothing on screen.
  return chPutIds(key, list, live).some((id) => CH.ids[key].has(id));
}

// chPut answering the ids of the messages new to the list, those its bound dropped at once
// included (the player has not seen them either).
function chPutIds(key, list, live) {
  const msgs = chValid(list);
  if (live) chCursor(msgs);
  const added = chRunsLive(chRuns(key), msgs);
  chArrived(msgs, added, live);
  chTrim(key);
  return added;
}

// Takes the messages of these ids out of the lists of `keys` (every list when none); answers
// the keys whose shown run changed.
function chDrop(gone, keys0) {
  const keys = [];
  for (const key of keys0 || Object.keys(CH.runs)) {
    if (!CH.runs[key] || !chRunsDrop(CH.runs[key], gone)) continue;
    chShownSync(key);
    keys.push(key);
  }
  return keys;
}

// The unseen count of list `key`, by id: messages that arrived (live or read again) while the
// list was not in view count once each; in view they are only noted as seen.
function chSeen(key) {
  if (!CH.seen[key]) CH.seen[key] = chSeenNew();
  return CH.seen[key];
}
function chUnseen(key, msgs) {
  const seen = chSeen(key);
  const away = key !== chKey(CH.chatRoom) || CH.room === 'dev' || chHidden();
  let n = 0;
  for (const m of chValid(msgs)) if (chSeenNote(seen, Number(m.id), away)) n += 1;
  if (n <= 0) return;
  CH.unread[key] = (CH.unread[key] || 0) + n;
  chUnread();
}

// Messages read as history count as nothing, then or when they come again.
function chSeenHistory(key, msgs) {
  const seen = chSeen(key);
  for (const m of chValid(msgs)) chSeenNote(seen, Number(m.id), false);
}

// The player looks at list `key`: nothing in it is unseen any more.
function chSeenNow(key) {
  CH.unread[key] = 0;
  const live = CH.runs[key] ? CH.runs[key].live.msgs : [];
  chSeenAll(chSeen(key), live.length ? Number(live[live.length - 1].id) : -Infinity);
}

function chHidden() {
  return typeof document !== 'undefined' && !!document.hidden;
}

// The first message carrying `orig` shows the server keeps one common list: the three room
// lists become that one for good, each message once.
function chFeedSeen(list) {
  if (CH.feed || !Array.isArray(list) || !list.some((m) => chHas(m, 'orig'))) return false;
  CH.feed = true;
  const seen = new Set();
  const all = [];
  for (const k of CH_ROOMS) {
    for (const r of CH.runs[k] ? CH.runs[k].runs : []) {
      for (const m of r.msgs) {
        const id = Number(m.id);
        if (seen.has(id)) continue;
        seen.add(id);
        all.push(m);
      }
    }
  }
  CH.msgs = {};
  CH.ids = {};
  CH.full = {};
  CH.runs = {};
  CH.seen = {};
  CH.heard = { feed: CH_ROOMS.some((k) => CH.heard[k]) };
  CH.failed = {};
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
