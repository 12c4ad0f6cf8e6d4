// Reading history, the community service's events, the polling that stands in while its event
// stream is down, and the chat's start-up.
// Besides the frame (00-09), uses: 11-dom (show); 47-online-rules (liveHost, liveRead,
// onEvent); 48-online (onRender); 50-chat-rules (chRunFirst, chRunLast, chRunsDrop, chRunsLost,
// chRunsRead); 51-chat-state (CH and its rules); 52-chat-draw (chDrawing, chDrawNew, chDrawnEnd, chDrawnTop, chDrawRow,
// chDrawSoon, chPress, chReadShown, chRender, chScrolled, chShowRoom, chStir, chStretchDue, chUnread, chWatchLayout,
// chWheel); 53-chat-send (chPump, chSay);
// 54-chat-sign (chHello, chLogin, chMe, chProfile).

// `known`: the stream's state has been heard (asked at start, then every change).
const STREAM = { up: false, known: false, timer: null, poll: null, n: 0 };
const STREAM_GRACE_MS = 30000;
const STREAM_POLL_MS = 5000;

// The waits before a failed read of history is tried again, by the count of failures in a
// row (the last one repeats): the page's usual back-off.
const CH_READ_WAITS = [2000, 5000, 10000];
// How long a first read may take before the empty list says it is on its way.
const CH_SLOW_MS = 2000;

// Reads history into list `key`: its newest 100 (no `how`); 100 older than the oldest of the run
// shown ("older"); or the newer ones ("new": after the newest of the newest run, or after `from`
// when given, all of them live and counted unseen as live messages are). Each answer is a
// stretch with nothing between its messages and the id it was read from: it joins the runs it
// shares a message with (50-chat-rules). A run it leaves apart below the newest is read on from
// its newest until the two meet. A read that fails is tried again after the usual back-off.
async function chLoad(key, how, from) {
  if (chNoService()) return;
  const runs = chRuns(key);
  // A translated room would stop at the first message still being translated; asked as
  // "all", the source texts show until their translations arrive.
  const room = key === 'feed' ? 'all' : key;
  let query = 'limit=100';
  let anchor = null;
  if (how === 'older') {
    const shown = runs.shown.msgs;
    if (!shown.length) return;
    anchor = Number(shown[0].id);
    query = 'limit=100&before=' + encodeURIComponent(String(anchor));
  } else if (how === 'new') {
    const live = runs.live.msgs;
    anchor = from !== undefined ? from : live.length ? Number(live[live.length - 1].id) : null;
    if (anchor != null) query = 'after=' + encodeURIComponent(String(anchor));
  }
  // A first read the player would otherwise wait for in silence says it is on its way.
  const first = how == null && !runs.live.msgs.length;
  const slow = first ? later(() => {
    CH.slow[key] = true;
    if (key === chKey(CH.chatRoom) && !(CH.msgs[key] || []).length) chRender();
  }, CH_SLOW_MS) : null;
  let ans;
  try {
    ans = await invoke('c_api', { path: 'msgs?room=' + encodeURIComponent(room) + '&' + query });
  } catch {
    chSlowEnd(key, slow);
    chReadFailed(key, how, anchor);
    return;
  }
  chSlowEnd(key, slow);
  chReadDone(key, how);
  const msgs = chValid(ans && ans.msgs);
  if (!CH.feed && key !== 'feed') chFeedSeen(msgs);
  // Once the lists became the one feed (by this answer or one that came first), a room's
  // answer belongs there.
  if (CH.feed) key = 'feed';
  const R = chRuns(key);
  const shownBefore = R.shown;
  const liveBefore = R.live;
  // A page of fewer than 100, older or the newest, reaches the room's first message; so does an
  // older page with nothing before the message it was asked before: a service that answered it
  // anyway would be asked again for as long as the view stands at the top.
  const start = msgs.length < 100 || (how === 'older' && !msgs.some((m) => Number(m.id) < anchor));
  const { run, added } = chRunsRead(R, msgs, anchor, (how === 'older' || anchor == null) && start);
  chArrived(msgs, added, how === 'new');
  // Messages that came since the list's newest, as the stream would have brought them; the
  // newest read without a point to read from, and older pages, are history, not news.
  if (how === 'new' && anchor != null) chUnseen(key, msgs);
  else chSeenHistory(key, msgs);
  // A new newest run: the view that follows goes with it, and the run it leaves is read on
  // from its newest until the two meet (a run the player holds, as the player reads down to its
  // end: chRunEnd).
  if (R.live !== liveBefore && R.runs.includes(liveBefore)) {
    if (CH.held !== key) chRunsFollow(R);
    if (!chReading(key, liveBefore)) chLoad(key, 'new', chRunLast(liveBefore));
  }
  if (how !== 'older' && anchor == null) {
    CH.heard[key] = true;
    CH.failed[key] = false;
  }
  const gone = ans && Array.isArray(ans.deleted) ? new Set(ans.deleted.map(Number)) : null;
  if (gone && gone.size) chRunsDrop(R, gone);
  // Read on only while each answer brings newer messages, so that a service answering less
  // than asked never keeps the page reading.
  if (run && run !== R.live && how !== 'older' && chRunLast(run) < chRunFirst(R.live) &&
      (anchor == null || chRunLast(run) > Number(anchor)) && !chReading(key, run)) {
    chLoad(key, 'new', chRunLast(run));
  }
  chTrim(key);
  // The run shown changed, or grew, or took in the newest run (whose rows are not drawn yet).
  const changed = R.live !== liveBefore || (run === R.shown && added.length > 0) || !CH.msgs[key].length;
  if (key !== chKey(CH.chatRoom)) return;
  // Rows of a run already drawn change only at their ends; anything else is drawn afresh.
  if (!CH.shown || R.shown !== shownBefore || (gone && gone.size)) chRender();
  else if (changed) chDrawNew();
}

// The run shown of list `key` is `run` and the player holds it: it is read on only as the
// player reads down to its end, so that its bound never drops what is being read only to read it
// again.
function chReading(key, run) {
  const R = CH.runs[key];
  return CH.held === key && !!R && R.shown === run;
}

// A first read answered or failed: its loading line has had its day.
function chSlowEnd(key, timer) {
  if (timer == null) return;
  cancelTimer(timer);
  CH.slow[key] = false;
}

// The player's scroll reached the newer end of the run shown in list `key`: the end of the
// newest run lets go of the view, which follows the newest again (answers true); the end of an
// older run reads the messages after it, a page at a time, until it joins the newest.
function chRunEnd(key) {
  const R = CH.runs[key];
  if (!R || R.shown === R.live) {
    chHold(null);
    return true;
  }
  chReadDown(key);
  return false;
}

// Reads the messages after the run shown of list `key`, one read at a time; a failed one waits
// for its retry. Once it ends the list on screen checks whether it needs another.
function chReadDown(key) {
  const R = CH.runs[key];
  if (!R || R.shown === R.live || CH.down[key] || !R.shown.msgs.length) return;
  const again = CH.again.get(key + ' new');
  if (again && again.timer != null) return;
  CH.down[key] = true;
  chReadShown(key);
  const last = chRunLast(R.shown);
  chLoad(key, 'new', last).finally(() => {
    CH.down[key] = false;
    chReadShown(key);
    // An answer that brought nothing newer waits for the next message or scroll: read again at
    // once, it would ask the same question without end.
    const N = CH.runs[key];
    if (N && N.shown !== N.live && chRunLast(N.shown) <= last) return;
    chEdgesDue(chKey(CH.chatRoom));
  });
}

function chReadFailed(key, how, anchor) {
  if (how !== 'older' && anchor == null) {
    CH.failed[key] = true;
    // An empty list says that its messages could not be read, never that the room is quiet.
    if (key === chKey(CH.chatRoom) && !(CH.msgs[key] || []).length) chRender();
  }
  const slot = key + ' ' + (how || '');
  const was = CH.again.get(slot);
  const tries = was ? was.tries : 0;
  const from = how === 'new' && was && was.from != null && (anchor == null || was.from < anchor) ? was.from : anchor;
  if (was && was.timer != null) {
    was.from = from;
    return;
  }
  const again = { tries: tries + 1, from, timer: null };
  CH.again.set(slot, again);
  again.timer = later(() => {
    again.timer = null;
    chReadShown(key);
    if (how === 'older') chOlderDue(key);
    else chLoad(key, how, how === 'new' && again.from != null ? again.from : undefined);
  }, CH_READ_WAITS[Math.min(tries, CH_READ_WAITS.length - 1)]);
  chReadShown(key);
}

function chReadDone(key, how) {
  const slot = key + ' ' + (how || '');
  const was = CH.again.get(slot);
  if (was && was.timer == null) CH.again.delete(slot);
  chReadShown(key);
}

// The launcher dropped some events waiting for the page (`kinds` as it names them): a chat
// room that lost messages reads them again from the history, after the newest message its
// newest run held before the delivery that said so. Until that read joins them, what came after
// the loss is a run of its own.
function chLost(kinds) {
  if (!Array.isArray(kinds) || chNoService()) return;
  const keys = new Set();
  for (const k of kinds) {
    if (Array.isArray(k) && k[0] === 'c_ev' && k[1] === 'msg') keys.add(chKey(k[2] == null ? '' : String(k[2])));
  }
  const cursor = CH.before && CH.before.has('*') ? CH.before.get('*') : null;
  for (const key of keys) {
    let from = CH.before && CH.before.has(key) ? CH.before.get(key) : undefined;
    // A list that held nothing reads after the stream's cursor, where the loss can only begin;
    // with no cursor yet, a list known to be empty reads all it has missed.
    const none = from === null || (from === undefined && !chRuns(key).live.msgs.length);
    if (none && (cursor != null || CH.heard[key])) from = cursor != null ? cursor : 0;
    if (from != null && chRuns(key).live.msgs.length) {
      const R = chRuns(key);
      const shown = R.shown;
      const reading = CH.held === key && CH.span && CH.span.key === key ? CH.span.first : null;
      chRunsLost(R, from, reading);
      chShownSync(key);
      if (R.shown !== shown && key === chKey(CH.chatRoom)) chRender();
    }
    chLoad(key, 'new', from);
  }
}

function chEvent(name, d) {
  if (!d || typeof d !== 'object') return;
  if (name === 'msg') {
    chFeedSeen([d]);
    const key = chKey(d.room);
    chNoteBefore(key);
    const shown = chPut(key, [d], true);
    chUnseen(key, [d]);
    if (shown && key === chKey(CH.chatRoom)) chDrawSoon();
  } else if (name === 'msg_tr') {
    const R = CH.runs[chKey(CH.chatRoom)];
    const run = R && R.runs.find((r) => r.ids.has(Number(d.id)));
    if (!run) return;
    const m = run.ids.get(Number(d.id));
    m.ru = d.ru;
    m.en = d.en;
    if ((CH.room === 'ru' || CH.room === 'en') && run === R.shown) chDrawRow(m);
  } else if (name === 'msg_del') {
    chDrop(new Set([Number(d.id)]));
    chRender();
  } else if (name === 'reset') {
    const key = chKey(d.room);
    chListReset(key);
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

// Reads 100 older messages into the run shown of the open list when its view is within 40
// pixels of its top, or its rows do not fill the view: unless the run reaches the room's start,
// an older read runs, or the run is empty. Each list has its own older read and its own
// retries; whichever ends, the list shown checks again whether it needs one.
function chOlderDue(key) {
  const box = $('chMsgs');
  if (!box || key !== chKey(CH.chatRoom) || !box.clientHeight || chDrawing()) return;
  const list = CH.msgs[key] || [];
  if (box.scrollTop > 40 || CH.full[key] || CH.older[key] || !list.length || !chDrawnTop(key)) return;
  const again = CH.again.get(key + ' older');
  if (again && again.timer != null) return;
  CH.older[key] = true;
  chReadShown(key);
  chLoad(key, 'older').finally(() => {
    CH.older[key] = false;
    chReadShown(key);
    chEdgesDue(chKey(CH.chatRoom));
  });
}

// Reads on below a held run the view shows down to its end (within 30 pixels of it).
function chDownDue(key) {
  const box = $('chMsgs');
  if (!box || key !== chKey(CH.chatRoom) || !box.clientHeight || CH.held !== key || chDrawing() || !chDrawnEnd(key)) return;
  if (box.scrollHeight - box.scrollTop - box.clientHeight <= 30) chReadDown(key);
}

// The list shown checks both its ends: an older page at its top, the messages after a run held
// at its bottom.
function chEdgesDue(key) {
  chOlderDue(key);
  chDownDue(key);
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
    chStir();
    chScrolled(box);
    chStretchDue(box);
    chOlderDue(chKey(CH.chatRoom));
  });
  box.addEventListener('wheel', (ev) => {
    chStir();
    chWheel(box, ev);
  }, { passive: true });
  // A button held on the list (its scroll bar dragged) keeps the player's scroll moving.
  box.addEventListener('pointerdown', () => chPress(true));
  for (const end of ['pointerup', 'pointercancel']) document.addEventListener(end, () => chPress(false));
  chWatchLayout();
  document.addEventListener('visibilitychange', () => {
    if (chHidden()) return;
    chSeenNow(chKey(CH.chatRoom));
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
