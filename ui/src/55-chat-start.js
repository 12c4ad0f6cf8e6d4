// Reading history, the community service's events, the polling that stands in while its event
// stream is down, and the chat's start-up.
// Besides the frame (00-09), uses: 11-dom (show); 47-online-rules (liveHost, liveRead,
// onEvent); 48-online (onRender); 51-chat-state (CH and its rules); 52-chat-draw (chDrawRow,
// chDrawSoon, chRender, chScrolled, chShowRoom, chUnread, chWatchLayout); 53-chat-send (chPump, chSay);
// 54-chat-sign (chHello, chLogin, chMe, chProfile).

// `known`: the stream's state has been heard (asked at start, then every change).
const STREAM = { up: false, known: false, timer: null, poll: null, n: 0 };
const STREAM_GRACE_MS = 30000;
const STREAM_POLL_MS = 5000;

// Reads history into list `key`: its newest 100 (no `how`); 100 older than the oldest held
// ("older"); the newer ones ("new": after the newest held, or after `from` when given, all of
// them live and counted unseen as live messages are); or the newest 100 again for a list that
// lost its newest end while the player read back ("fresh", see chFresh).
async function chLoad(key, how, from) {
  if (chNoService()) return;
  const held = CH.msgs[key] || [];
  // A translated room would stop at the first message still being translated; asked as
  // "all", the source texts show until their translations arrive.
  const room = key === 'feed' ? 'all' : key;
  let query = 'limit=100';
  let after = null;
  if (how === 'older') {
    if (!held.length) return;
    query = 'limit=100&before=' + encodeURIComponent(String(held[0].id));
  } else if (how === 'new') {
    after = from !== undefined ? from : held.length ? held[held.length - 1].id : null;
    if (after != null) query = 'after=' + encodeURIComponent(String(after));
  }
  let ans = null;
  try {
    ans = await invoke('c_api', { path: 'msgs?room=' + encodeURIComponent(room) + '&' + query });
  } catch {
    // A fresh read that failed reaches none of the old rows.
    if (how !== 'fresh') return;
  }
  const msgs = ans && Array.isArray(ans.msgs) ? ans.msgs : [];
  if (!CH.feed && key !== 'feed') chFeedSeen(msgs);
  // Once the lists became the one feed (by this answer or one that came first), a room's
  // answer belongs there.
  if (CH.feed) key = 'feed';
  let changed = false;
  if (how === 'fresh') {
    const kept = chFresh(key, msgs);
    if (kept === null) {
      if (key === chKey(CH.chatRoom)) chRender();
      return;
    }
    changed = kept;
  }
  const added = chPutIds(key, msgs, how === 'new');
  if (added.some((id) => CH.ids[key].has(id))) changed = true;
  // Messages that came since the list's newest, as the stream would have brought them; the
  // first read of an empty list is history, not news.
  if (how === 'new' && after != null) chUnseen(key, added.length);
  const gone = ans && Array.isArray(ans.deleted) ? new Set(ans.deleted.map(Number)) : null;
  if (gone && gone.size && chDrop(gone, [key]).length) changed = true;
  if (how === 'older') CH.full[key] = msgs.length < 100;
  if ((changed || !CH.shown) && key === chKey(CH.chatRoom)) chRender(false, how === 'older');
}

// The newest messages read afresh (`msgs`) for a list that lost its newest end: the list is
// whole up to its cut, and whatever it holds past the cut came live after the player returned
// to the newest. When the fresh read reaches back to the cut, the two are merged; otherwise the
// rows up to the cut go (older pages bring them back), so that no gap hides between them and
// the newest. Judged by the ids the read brought, never by the rows past the cut, which are in
// both. Answers whether the list changed, or null when the answer is to be left out: the list
// is held again and the player reads the rows up to the cut, which stay with the cut (what
// came past it goes, to be read afresh at the next return).
function chFresh(key, msgs) {
  const cut = CH.cut[key];
  if (cut == null) return false;
  const ids = msgs.map((m) => Number(m && m.id)).filter(Number.isFinite);
  if (ids.length && Math.min(...ids) <= cut) {
    delete CH.cut[key];
    return false;
  }
  const list = CH.msgs[key] || [];
  const span = CH.held === key && CH.span && CH.span.key === key ? CH.span : null;
  const reading = !!span && span.first <= cut;
  const keep = list.filter((m) => (Number(m.id) > cut) !== reading);
  const changed = keep.length !== list.length;
  if (changed) chListSet(key, keep);
  if (reading) return null;
  delete CH.cut[key];
  if (changed) CH.full[key] = false;
  return changed;
}

// Messages new to list `key` that the player has not seen: the list is not the open tab's, or
// the Developers tab or nothing of the window is in view.
function chUnseen(key, n) {
  if (n <= 0) return;
  if (key === chKey(CH.chatRoom) && CH.room !== 'dev' && !chHidden()) return;
  CH.unread[key] = (CH.unread[key] || 0) + n;
  chUnread();
}

// The launcher dropped some events waiting for the page (`kinds` as it names them): a chat
// room that lost messages reads them again from the history, after the newest message its
// list held before the delivery that said so.
function chLost(kinds) {
  if (!Array.isArray(kinds) || chNoService()) return;
  const keys = new Set();
  for (const k of kinds) {
    if (Array.isArray(k) && k[0] === 'c_ev' && k[1] === 'msg') keys.add(chKey(k[2] == null ? '' : String(k[2])));
  }
  for (const key of keys) {
    const from = CH.before && CH.before.has(key) ? CH.before.get(key) : undefined;
    chLoad(key, 'new', from);
  }
}

function chHidden() {
  return typeof document !== 'undefined' && !!document.hidden;
}

function chEvent(name, d) {
  if (!d || typeof d !== 'object') return;
  if (name === 'msg') {
    chFeedSeen([d]);
    const key = chKey(d.room);
    chNoteBefore(key);
    if (!chPut(key, [d], true)) return;
    chUnseen(key, 1);
    if (key === chKey(CH.chatRoom)) chDrawSoon();
  } else if (name === 'msg_tr') {
    const m = CH.ids[chKey(CH.chatRoom)]?.get(Number(d.id));
    if (!m) return;
    m.ru = d.ru;
    m.en = d.en;
    if (CH.room === 'ru' || CH.room === 'en') chDrawRow(m);
  } else if (name === 'msg_del') {
    chDrop(new Set([Number(d.id)]));
    chRender();
  } else if (name === 'reset') {
    const key = chKey(d.room);
    chListSet(key, []);
    delete CH.cut[key];
    // The list is read afresh from its newest messages: nothing is left to hold.
    if (CH.held === key) chHold(null);
    if (key === chKey(CH.chatRoom)) chRender();
    chLoad(key);
  } else if (name === 'me') {
    CH.prof = { ok: true, rating: d.rating, stats: { games: d.games, wins: d.wins, losses: d.losses } };
    chMe();
  }
}

function streamTick() {
  if (chHidden()) return;
  const n = STREAM.n;
  STREAM.n += 1;
  // Without the stream the server forgets an open launcher after 90 seconds.
  if (n % 6 === 0) chHello();
  if (n % 3 === 0) liveRead();
  for (const key of chKeys()) chLoad(key, 'new');
}

// The chat's event stream is known to be down: the service is out of reach, or was a moment ago.
function chStreamDown() {
  return STREAM.known && !STREAM.up;
}

function streamState(up) {
  const was = chStreamDown();
  STREAM.up = !!up;
  STREAM.known = true;
  // The empty list's words depend on it.
  if (was !== chStreamDown() && !(CH.msgs[chKey(CH.chatRoom)] || []).length) chRender();
  cancelTimer(STREAM.timer);
  STREAM.timer = null;
  if (STREAM.up) {
    cancelTimer(STREAM.poll);
    STREAM.poll = null;
    return;
  }
  STREAM.timer = later(() => {
    STREAM.timer = null;
    if (!STREAM.up && STREAM.poll == null) STREAM.poll = every(streamTick, STREAM_POLL_MS);
  }, STREAM_GRACE_MS);
}

// Without the service the chat, the Online block and the developers' chat each say so once;
// nothing is read, polled or reported, and the log upload is not offered.
function chServiceNone() {
  show($('sendLogsHome'), false);
  show($('diagRow'), false);
  onRender();
}

function chInitHandlers() {
  for (const b of document.querySelectorAll('.ch-tab')) {
    b.addEventListener('click', () => {
      CH.room = b.dataset.room;
      chStoreSet('chRoom', CH.room);
      chShowRoom();
    });
  }
  $('chIn2').addEventListener('click', () => chLogin());
  $('chSend').addEventListener('click', () => chSay());
  $('chText').addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && !ev.shiftKey) {
      ev.preventDefault();
      chSay();
    }
  });
  const box = $('chMsgs');
  box.addEventListener('scroll', () => {
    chScrolled(box);
    const key = chKey(CH.chatRoom);
    const list = CH.msgs[key] || [];
    if (box.scrollTop > 40 || CH.full[key] || CH.older || !list.length) return;
    CH.older = true;
    chLoad(key, 'older').finally(() => { CH.older = false; });
  });
  chWatchLayout();
  document.addEventListener('visibilitychange', () => {
    if (chHidden()) return;
    CH.unread[chKey(CH.chatRoom)] = 0;
    chUnread();
  });
}

async function chInit() {
  try {
    CH.me = await invoke('c_status');
  } catch {
    CH.me = null;
  }
  const room = chStoreGet('chRoom');
  if (['all', 'ru', 'en', 'dev'].includes(room)) CH.room = room;
  CH.chatRoom = CH.room === 'dev' ? 'all' : CH.room;
  const saved = chStoreGet('chOut');
  CH.out = saved ? chOutParse(saved, Math.floor(now() / 1000)) : [];
  listen('c_ev', (ev) => {
    const p = ev && ev.payload && typeof ev.payload === 'object' ? ev.payload : {};
    onEvent(p.e, p.d);
    chEvent(p.e, p.d);
  });
  listen('events_lost', (ev) => chLost(ev && ev.payload));
  listen('c_stream', (ev) => {
    const p = ev && ev.payload && typeof ev.payload === 'object' ? ev.payload : {};
    if (p.host) liveHost(p.host);
    streamState(p.up === true);
  });
  chInitHandlers();
  chMe();
  chShowRoom();
  if (chNoService()) {
    chServiceNone();
    return;
  }
  const me = CH.me;
  if (me && !me.signed_in && me.local_found && chStoreGet('chNoAuto') !== '1') {
    invoke('c_login_local').then((ans) => {
      if (ans && ans.signed_in === true) {
        CH.me = ans;
        chMe();
        chHello();
        chProfile();
      }
    }, () => {});
  }
  liveRead();
  invoke('c_stream_up').then((up) => streamState(up === true), () => streamState(false));
  chHello();
  chProfile();
  // The open tab's list was asked for when the tab was shown.
  for (const key of chKeys()) {
    if (CH.room === 'dev' || key !== chKey(CH.chatRoom)) chLoad(key);
  }
  if (CH.out.some((e) => e.state === 'sending')) chPump();
}
