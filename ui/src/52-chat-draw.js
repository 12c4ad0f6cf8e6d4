// Drawing the players' chat: day headings, message rows with mentions and translations, the
// player's queued messages below them, the tabs and their unread badges.
// Besides the frame (00-09), uses: 11-dom (elt, show); 24-nick (nickBind); 50-chat-rules
// (chInsertAt); 50-fb (fbShow); 51-chat-state (CH and its rules, chHold, chNameAdd, chSeenNow, chTrim); 53-chat-send (chPump);
// 55-chat-start (chEdgesDue, chLoad, chRunEnd, chStreamDown).

function chDayStart(ms) {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

function chDayLabel(tsSec) {
  const day = chDayStart(tsSec * 1000);
  const today = chDayStart(now());
  if (day === today) return t('chToday');
  // The day before today's midnight, whatever the clock change did to its length.
  if (day === chDayStart(today - 12 * 3600 * 1000)) return t('chYesterday');
  return dateLong(tsSec * 1000);
}

function chMyName() {
  return chSignedIn() && CH.me.name != null && String(CH.me.name) !== '' ? String(CH.me.name) : null;
}

function chRow(m, names, entry) {
  const mine = chSignedIn() ? String(CH.me.steam ?? '') : null;
  const own = !!entry || (mine !== null && String(m.steam ?? '') === mine);
  const row = elt('div', 'ch-msg' + (own ? ' own' : ''));
  const av = elt('span', 'ch-av');
  av.innerHTML = avatar(chAvatarUrl(m.avatar));
  const body = elt('div', 'ch-body');
  const head = elt('div', 'ch-head');
  const name = m.name != null && String(m.name) !== '' ? String(m.name) : String(m.steam ?? '');
  const who = elt('span', 'ch-name', name);
  const ts = Number(m.ts);
  const when = elt('span', 'ch-time', Number.isFinite(ts) ? hm(ts * 1000) : '');
  if (Number.isFinite(ts)) when.title = fullTime(ts * 1000);
  head.append(who, when);
  if (entry) {
    row.classList.add(entry.state);
    if (entry.state === 'sending') {
      const clock = elt('span', 'ch-clock', '🕓');
      clock.title = t('chSending');
      head.appendChild(clock);
    } else if (entry.state === 'failed') {
      const retry = elt('button', 'link-btn', t('chRetry'));
      retry.addEventListener('click', () => chRetry(entry));
      const del = elt('button', 'link-btn', t('chDelete'));
      del.addEventListener('click', () => chDelete(entry));
      head.append(elt('span', 'ch-fail', t('chNotSent')), ' · ', retry, ' · ', del);
    }
  } else {
    nickBind(av.firstChild, m.steam != null ? String(m.steam) : '', name, false);
    nickBind(who, m.steam != null ? String(m.steam) : '', name, true);
  }
  const shown = entry ? entry.text : chText(m, CH.chatRoom);
  const src = entry ? entry.text : chSrc(m);
  const text = elt('div', 'ch-text');
  text.innerHTML = chMarks(esc(shown), names, chMyName());
  if (shown !== src) {
    text.classList.add('tr');
    text.title = t('chOrig') + ': ' + src;
  }
  body.append(head, text);
  row.append(av, body);
  return row;
}

// What the list on screen holds, so that a new message only adds its row: the list key, the
// message rows by id (in list order; each row carries its id as `chId`), the id and day of the
// last one, the author names the mentions were marked with (longest first, and as a set), and
// the ids of rows whose text has an "@" (the only rows a newly seen name can change). `plain`
// is false while something follows the messages (the player's queued rows, the empty line): a
// new row could not simply go at the end then. `size`: the list's own size when
// the page last placed the view, so that a scroll the layout caused is told from the player's.
// `top`: in a held view, the row being read (the first whose top is in view) and its distance
// from the list's top edge, so that a change of the layout can put it back. `at`: the view's
// scroll position as last placed or seen, so that a scroll down is told from one up. `tail`: the
// row below a held older run that says the messages after it are being read. The rows drawn are
// one stretch of the list around the view, grown towards its ends a step at a time (`step`: the
// timer of the next step, or 'frame' while it waits for the next frame). `height`: the content's
// height where `at` was noted, so that the browser's own move of the view to the end of a
// content that grew shorter is not taken for the player's scroll. `above` and `below`: the room
// standing in for the messages held above and below the rows drawn (chPads), `avg` the room one
// message takes, as the rows drawn measure (a row of one line until they do); `padTop` and
// `padEnd`, the two elements that hold that room, the list's first and last child while rows
// are drawn. `rest`: the timer that waits for the player's scroll to come to rest, `press`
// whether a button is held on the list (a drag of its scroll bar).
const CH_VIEW = {
  key: null, plain: false, rows: new Map(), lastId: -Infinity, lastDay: null,
  names: [], known: new Set(), ats: new Set(), size: '', top: null, at: 0, height: 0, tail: null, step: null,
  above: 0, below: 0, avg: 56, rest: null, press: false, padTop: null, padEnd: null,
};

// The rows a redraw around a held row draws at once (many times a view's height), and how many
// more each step after it adds: a step stays well within one frame even in a busy room.
const CH_DRAW_FIRST = 60;
const CH_DRAW_STEP = 15;
// A redraw at the newest (another tab, the return to the newest) draws at once only what fills
// the view, and the rows above it come in the steps after: the rows laid out in the one task
// before the next frame cost most of a tab switch. No row is shorter than this.
const CH_ROW_MIN = 40;
// Every layout of the page costs in proportion to the rows in the document, not to those on
// screen: a held view keeps at least this many rows drawn beyond it on each side (an end nearer
// than that draws on, a step at a time) and at most CH_DRAW_SLACK more (rows farther leave). A
// view that follows the newest keeps the newest 2 × CH_DRAW_FIRST and CH_DRAW_SLACK more at most.
const CH_DRAW_REACH = 90;
// Rows beyond the stretch wanted leave only once this many stand there, and then all but a step:
// rows taken away above the view move it, and the view put back ends the wheel's smooth scroll,
// so they go seldom, many at a time.
const CH_DRAW_SLACK = 60;
// The rows of dropped messages a step takes away at most (a return to the newest drops a
// thousand): the rest go in the steps after. Taking a row away costs about what laying one out
// does, and a step also draws its rows.
const CH_DROP_STEP = 60;

// The view shows the newest messages: its bottom is within 30 pixels of the list's end.
function chAtEnd(box) {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= 30;
}

// The list's own size: rows drawn, taken away or laid out anew change only its content's height.
function chSize(box) {
  return box.clientWidth + 'x' + box.clientHeight;
}

// Moves the view only where it lands at least a pixel away: every write of the scroll position,
// even of the one it holds, ends the wheel's smooth scroll and a drag of the scroll bar.
function chScrollTo(box, y) {
  const to = Math.max(0, Math.min(box.scrollHeight - box.clientHeight, y));
  if (Math.abs(to - box.scrollTop) >= 1) box.scrollTop = to;
}

// The room standing in for the messages held but not drawn: an element before the rows drawn
// as tall as those above them, one after them for those below, so that the scroll bar stands for
// every message held, and rows drawn or taken above a held view change that room, not the scroll
// position. (Elements, not the list's padding, which would make the list itself as tall, nor a
// size the rows inherit, which restyles every row at each change.)
function chPads(box, above, below) {
  const view = chPadEls();
  const px = (v) => Math.round(Math.max(0, v) * 64) / 64;
  above = px(above);
  below = px(below);
  if (above !== view.above) view.padTop.style.height = above + 'px';
  if (below !== view.below) view.padEnd.style.height = below + 'px';
  view.above = above;
  view.below = below;
}

function chPadEls() {
  const view = CH_VIEW;
  if (!view.padTop) {
    view.padTop = elt('i', 'ch-pad');
    view.padEnd = elt('i', 'ch-pad');
  }
  return view;
}

// The first message row or day heading drawn.
function chFirstDrawn(box) {
  const view = chPadEls();
  const e = view.padTop.parentNode === box ? view.padTop.nextElementSibling : box.firstElementChild;
  return e === view.padEnd || e === view.tail ? null : e;
}

// The room of the messages of `list` not drawn, from the room a row drawn takes: below the rows
// drawn always (it moves nothing on screen), above them only where the view follows the newest
// (a held view keeps its room above until its scroll rests, chRested).
function chPadsDue(box, list, follow) {
  const view = CH_VIEW;
  if (!view.rows.size) {
    chPads(box, 0, 0);
    return;
  }
  const top = Math.max(0, chInsertAt(list, view.rows.keys().next().value) - 1);
  const end = chInsertAt(list, view.lastId);
  chPads(box, follow ? top * view.avg : view.above, Math.max(0, list.length - end) * view.avg);
}

// The room a message's row takes on average, measured over the rows drawn once they are laid out.
function chMeasure() {
  const view = CH_VIEW;
  const first = view.rows.values().next().value;
  const last = view.rows.get(view.lastId);
  if (view.rows.size < 10 || !first || !last) return;
  const avg = (last.getBoundingClientRect().bottom - first.getBoundingClientRect().top) / view.rows.size;
  if (avg > 1) view.avg = avg;
}

// Puts `row` back `off` pixels below the list's top edge, when the layout moved it from there. A
// held view changes the room above the rows drawn instead of the scroll position: a write of the
// scroll position ends the wheel's smooth scroll and a drag of the scroll bar. Only where that
// room runs out (the room's start drawn taller than its estimate) does the view move.
function chPutBack(box, row, off) {
  const by = row.getBoundingClientRect().top - box.getBoundingClientRect().top - off;
  if (Math.abs(by) < 0.5) return;
  if (chFollowing()) {
    chScrollTo(box, box.scrollTop + by);
    return;
  }
  const room = CH_VIEW.above - by;
  chPads(box, room, CH_VIEW.below);
  if (room < 0) chScrollTo(box, box.scrollTop - room);
}

// The player's scroll moves until neither a scroll nor a wheel came for CH_REST_MS and no button
// is held on the list: only then does the room above a held view take the size the messages
// above need, with the one scroll write that keeps the rows on screen where they stand.
const CH_REST_MS = 300;
function chStir() {
  const view = CH_VIEW;
  cancelTimer(view.rest);
  view.rest = later(() => {
    view.rest = null;
    if (view.press) chStir();
    else chRested();
  }, CH_REST_MS);
}

// The player's scroll came to rest or a drag ended: the room above a held view takes the size
// of the messages above it, and a step that waited for the rest draws.
function chRested() {
  const box = $('chMsgs');
  const key = chKey(CH.chatRoom);
  if (!box || CH_VIEW.key !== key || !CH_VIEW.plain || chFollowing() || !box.clientHeight) return;
  if (chRoomDue(box, CH.msgs[key] || [])) {
    chPlaced(box);
    chSpanNote(box);
  }
  chStretchDue(box);
  chEdgesDue(key);
}

// A held view at rest: the room above the rows drawn takes the size of the messages of `list`
// above them, the view moved with it so that the rows on screen stand still. Within a row of that
// size it stays, as a write for less would only move the thumb. Answers whether it moved.
function chRoomDue(box, list) {
  const view = CH_VIEW;
  if (!view.rows.size || chStirring()) return false;
  const top = Math.max(0, chInsertAt(list, view.rows.keys().next().value) - 1);
  const by = top * view.avg - view.above;
  if (Math.abs(by) < Math.max(view.avg, 1)) return false;
  chPads(box, view.above + by, view.below);
  chScrollTo(box, box.scrollTop + by);
  return true;
}

// A button pressed on the list, or let go anywhere.
function chPress(on) {
  if (CH_VIEW.press === on) return;
  CH_VIEW.press = on;
  chStir();
}

// Whether the player's scroll is moving (see chStir).
function chStirring() {
  return CH_VIEW.rest != null || CH_VIEW.press;
}

// The view follows the newest messages of the open list unless the player holds it.
function chFollowing() {
  return CH.held !== chKey(CH.chatRoom);
}

// Notes where the view stands, as the page left it or a scroll was seen, so that the next scroll
// is judged from there.
function chPlaced(box) {
  CH_VIEW.size = chSize(box);
  CH_VIEW.at = box.scrollTop;
  CH_VIEW.height = box.scrollHeight;
}

// Puts the view at the newest messages.
function chPin(box) {
  chScrollTo(box, box.scrollHeight);
  chPlaced(box);
}

// The first message row whose bottom lies below `y` (a position in the list's content), by
// halving over the rows in order.
function chRowAt(box, rows, y) {
  const top0 = box.getBoundingClientRect().top - box.scrollTop;
  let lo = 0;
  let hi = rows.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].getBoundingClientRect().bottom - top0 > y) hi = mid;
    else lo = mid + 1;
  }
  return rows[lo];
}

// Notes which messages are on screen in the held list, for its bound to keep them, and the row
// being read.
function chSpanNote(box) {
  const rows = Array.from(CH_VIEW.rows.values());
  if (!rows.length || CH_VIEW.key !== CH.held || !box.clientHeight) return;
  const first = chRowAt(box, rows, box.scrollTop);
  const last = chRowAt(box, rows, box.scrollTop + box.clientHeight);
  CH.span = { key: CH_VIEW.key, first: first.chId, last: last.chId };
  const edge = box.getBoundingClientRect().top;
  let read = first;
  if (first.getBoundingClientRect().top < edge - 0.5 && rows.indexOf(first) + 1 < rows.length) {
    read = rows[rows.indexOf(first) + 1];
  }
  CH_VIEW.top = { id: read.chId, off: read.getBoundingClientRect().top - edge };
}

// A held view whose layout changed (a resize, a font that came, rows of another height) puts
// the row being read back where it stood.
function chKeepRead(box) {
  const top = CH_VIEW.top;
  const row = top && CH_VIEW.key === CH.held ? CH_VIEW.rows.get(top.id) : null;
  if (row) chPutBack(box, row, top.off);
  chPlaced(box);
}

// After every scroll of the list. Only the player's own scroll holds the list: a scroll the
// layout caused (a change of the list's size) while the view follows the newest puts it back at
// the newest. A view the player moves away from the newest holds its list, so that nothing read
// back or on screen leaves it. Only the player's scroll down to the end of the newest run lets
// go, and the rows of what the bound then drops leave the top; down to the end of an older run,
// it reads the messages after it.
function chScrolled(box) {
  // A list out of sight (another view of the window) has no view to judge.
  if (!box.clientHeight) return;
  const key = chKey(CH.chatRoom);
  // Only a change of the list's own size moves the view without the player: rows drawn or laid
  // out anew change the content's height, never the scroll position.
  const resized = chSize(box) !== CH_VIEW.size;
  const down = box.scrollTop > CH_VIEW.at + 0.5;
  const moved = Math.abs(box.scrollTop - CH_VIEW.at) >= 1;
  chPlaced(box);
  if (CH.held !== key) {
    if (chAtEnd(box)) return;
    // A view left where the page put it has grown below it (rows laid out anew at another
    // width): that is no scroll of the player's, and a step judging it must not hold the list.
    if (resized || !CH.shown || !moved) {
      chPin(box);
      return;
    }
    chHold(key);
    chSpanNote(box);
    return;
  }
  // A scroll the resize caused in a held view: the layout's own watchers put the row being read
  // back (chLaidOut), whichever of the two comes first.
  if (resized) return;
  // A scroll up that starts inside the band at the end (a wheel's smooth scroll) is no return.
  if (chAtEnd(box) && down && chDrawnEnd(key) && chRunEnd(key)) {
    chDrawNew();
    chPin(box);
    return;
  }
  chSpanNote(box);
}

// A wheel turned up holds the list at once, before its smooth scroll has left the band at the
// end: a message arriving meanwhile never pins the view back to the newest.
function chWheel(box, ev) {
  const key = chKey(CH.chatRoom);
  // A wheel with Ctrl held zooms the page and leaves the list where it is.
  if (ev.ctrlKey || !(ev.deltaY < 0) || CH.held === key || !CH.shown || !box.clientHeight) return;
  if (box.scrollHeight <= box.clientHeight) return;
  chHold(key);
  chPlaced(box);
  chSpanNote(box);
}

// A change of the list's size or of the layout keeps a view that follows at the newest, and a
// held view on the row being read. A held older run whose rows all fit reads older messages
// until they fill the view; a held newest run whose rows all fit lets go, as the player could
// not scroll to the newest any more.
function chLaidOut() {
  const box = $('chMsgs');
  if (!box || !CH.shown || !box.clientHeight) return;
  // A scroll whose event has not come yet (a layout seen first) is judged first, or the view put
  // back would undo the player's drag or wheel. In a view that follows, a move under a content
  // of another height is the browser's: the content grew shorter than the view's place (rows
  // laid out anew at another width or in a font that came) and the view went up with its end.
  const moved = Math.abs(box.scrollTop - CH_VIEW.at) >= 1;
  const clamped = chFollowing() && box.scrollTop < CH_VIEW.at && box.scrollHeight !== CH_VIEW.height;
  if (chSize(box) === CH_VIEW.size && moved && !clamped) chScrolled(box);
  if (!chFollowing() && box.scrollHeight > box.clientHeight + 30) {
    chKeepRead(box);
    return;
  }
  const key = chKey(CH.chatRoom);
  const runs = CH.runs[key];
  if (!chFollowing() && runs && runs.shown !== runs.live) {
    chKeepRead(box);
    chEdgesDue(key);
    return;
  }
  if (!chFollowing() && chHold(null)) chDrawNew();
  chPin(box);
}

function chWatchLayout() {
  const box = $('chMsgs');
  if (!box) return;
  if (typeof ResizeObserver === 'function') new ResizeObserver(chLaidOut).observe(box);
  if (document.fonts && document.fonts.addEventListener) document.fonts.addEventListener('loadingdone', chLaidOut);
}

// Where the rows drawn of the open list `list` stand against the stretch the view wants drawn:
// `top` and `end`, the indices of the first row drawn and one past the last; `lo` and `hi`, the
// same for the stretch wanted (CH_DRAW_REACH beyond the rows on screen, or the newest
// 2 × CH_DRAW_FIRST when following); `due`, whether a step would change the rows drawn.
function chStretch(box, list, follow) {
  const view = CH_VIEW;
  const top = Math.max(0, chInsertAt(list, view.rows.keys().next().value) - 1);
  const end = chInsertAt(list, view.lastId);
  let lo = Math.max(0, list.length - 2 * CH_DRAW_FIRST);
  let hi = list.length;
  if (!follow) {
    const rows = Array.from(view.rows.values());
    const at = (y) => chInsertAt(list, chRowAt(box, rows, y).chId) - 1;
    lo = Math.max(0, at(box.scrollTop) - CH_DRAW_REACH);
    hi = Math.min(list.length, at(box.scrollTop + box.clientHeight) + 1 + CH_DRAW_REACH);
  }
  const far = CH_DRAW_SLACK;
  return { top, end, lo, hi, due: top > lo || end < hi || top < lo - far || end > hi + far };
}

// Whether the rows drawn of list `key` reach its first message, or its last: only there does the
// view's end stand for the list's own.
function chDrawnTop(key) {
  const list = CH.msgs[key] || [];
  return CH_VIEW.key === key && (!list.length || CH_VIEW.rows.keys().next().value === Number(list[0].id));
}
function chDrawnEnd(key) {
  const list = CH.msgs[key] || [];
  return CH_VIEW.key === key && (!list.length || CH_VIEW.lastId === Number(list[list.length - 1].id));
}

// After the player's scroll: a held view come near an end of the rows drawn draws on there, and
// the rows far beyond its other end leave.
function chStretchDue(box) {
  const view = CH_VIEW;
  const key = chKey(CH.chatRoom);
  if (view.key !== key || !view.plain || CH.held !== key || !view.rows.size || !box.clientHeight) return;
  if (!chDrawing() && chStretch(box, CH.msgs[key] || [], false).due) chDrawLater();
}

// The first message on screen and its distance from the list's top edge, so that a redraw can
// put it back where it stood.
function chAnchor(box) {
  const rows = Array.from(CH_VIEW.rows.values());
  if (!rows.length) return null;
  const row = chRowAt(box, rows, box.scrollTop);
  return { id: row.chId, off: row.getBoundingClientRect().top - box.getBoundingClientRect().top };
}

// The list on screen drawn afresh: a stretch of the open list at once (its newest rows, or
// those around the row being read in a held view, or around the message `goTo` names: {id, off},
// put `off` pixels below the view's top), the rest added in steps (chDrawNew).
function chRender(force, goTo) {
  const box = $('chMsgs');
  if (!box) return;
  const view = CH_VIEW;
  const key = chKey(CH.chatRoom);
  if (CH.shown && view.key === key && !force) chScrolled(box);
  // Taken to the newest, the list is the player's to hold again.
  if (force && CH.held === key) chHold(null);
  const follow = CH.held !== key || force || !CH.shown;
  // A held view keeps the row being read where it stood, whatever came above or below it, or
  // shows the message `goTo` names at the view's top.
  const anchor = follow ? null : goTo || (view.key === key ? chAnchor(box) : null);
  view.key = null;
  view.plain = false;
  view.rows = new Map();
  view.ats = new Set();
  view.lastId = -Infinity;
  view.lastDay = null;
  view.tail = null;
  if (chNoService()) {
    chPads(box, 0, 0);
    box.replaceChildren(elt('div', 'ch-empty', t('chNoService')));
    CH.shown = true;
    return;
  }
  const list = CH.msgs[key] || [];
  const names = chNames(list, chMyName());
  view.names = names;
  view.known = new Set(names);
  const me = CH.me || {};
  const queued = CH.out.filter((e) => chKey(e.room) === key);
  // The player's queued rows follow the newest: with them the whole list is drawn at once.
  const fill = Math.max(CH_DRAW_STEP, Math.ceil(box.clientHeight / CH_ROW_MIN) + 5);
  let a = queued.length ? 0 : Math.max(0, list.length - fill);
  let b = list.length;
  const at = anchor ? chInsertAt(list, anchor.id) - 1 : -1;
  if (!queued.length && at >= 0 && Number(list[at].id) === anchor.id) {
    a = Math.max(0, at - CH_DRAW_FIRST / 2);
    b = Math.min(list.length, a + CH_DRAW_FIRST);
  }
  const frag = document.createDocumentFragment();
  let lastDay = null;
  const heading = (ts) => {
    if (!Number.isFinite(ts)) return;
    const d = chDayStart(ts * 1000);
    if (d === lastDay) return;
    lastDay = d;
    frag.appendChild(elt('div', 'ch-day', chDayLabel(ts)));
  };
  for (let i = a; i < b; i++) {
    heading(Number(list[i].ts));
    frag.appendChild(chRowNew(list[i]));
  }
  view.key = key;
  view.lastDay = lastDay;
  if (b > a) view.lastId = Number(list[b - 1].id);
  if (b === list.length && list.length && chNewerDue(key)) {
    view.tail = elt('div', 'ch-more', t('chNewer'));
    frag.appendChild(view.tail);
  }
  for (const e of queued) {
    heading(e.ts);
    frag.appendChild(chRow({ steam: me.steam, name: me.name, avatar: me.avatar, ts: e.ts }, names, e));
  }
  view.plain = list.length > 0 && queued.length === 0;
  // An empty list says whether it is out of reach or quiet: quiet only once a read said so,
  // never while its messages could not be read; a first read slow to answer says it is coming.
  if (!frag.childNodes.length) {
    const empty = chStreamDown() || CH.failed[key] ? 'chOffline' : CH.heard[key] || CH.full[key] ? 'chEmpty' :
      CH.slow[key] ? 'chLoading' : null;
    if (empty) frag.appendChild(elt('div', 'ch-empty', t(empty)));
  }
  // A held view's room above starts no lower than the view stands, so that no layout finds the
  // content shorter than the view's place (the put back below sizes it).
  const room = follow ? a * view.avg : Math.max(a * view.avg, box.scrollTop);
  chPads(box, b > a ? room : 0, b > a ? (list.length - b) * view.avg : 0);
  if (b > a || queued.length) box.replaceChildren(chPadEls().padTop, frag, view.padEnd);
  else box.replaceChildren(frag);
  CH.shown = true;
  if (follow) {
    chPin(box);
  } else if (anchor && view.rows.has(anchor.id)) {
    chPutBack(box, view.rows.get(anchor.id), anchor.off);
  }
  if (!follow) {
    chPlaced(box);
    chSpanNote(box);
  }
  chMeasure();
  // A view dragged to the end of the list is back at the newest, as a scroll down there is.
  if (goTo && chAtEnd(box) && chDrawnEnd(key) && chRunEnd(key)) {
    chDrawNew();
    chPin(box);
    return;
  }
  if (a > 0 || b < list.length) chDrawLater();
  else chEdgesDue(key);
}

// Whether rows of the open list are still to be drawn in steps: its ends are not reached yet.
function chDrawing() {
  return CH_VIEW.step != null;
}

// The next step comes after the next frame: two steps between frames held the page for both
// and for the frame that drew them.
function chDrawLater() {
  if (CH_VIEW.step != null) return;
  CH_VIEW.step = 'frame';
  requestAnimationFrame(() => {
    CH_VIEW.step = later(() => {
      CH_VIEW.step = null;
      chDrawNew();
    }, 0);
  });
}

// A message's row for the list on screen, noted in the view.
function chRowNew(m) {
  const view = CH_VIEW;
  const row = chRow(m, view.names, null);
  const id = Number(m.id);
  row.chId = id;
  view.rows.set(id, row);
  if (chText(m, CH.chatRoom).includes('@')) view.ats.add(id);
  return row;
}

// Names not seen before (a new author, the player's own after signing in) may be mentioned in
// rows already drawn: only rows with an "@" that names one of them are drawn again.
function chNamesSeen(fresh) {
  const view = CH_VIEW;
  for (const n of fresh) {
    view.known.add(n);
    chNameAdd(view.names, n);
  }
  const held = CH.ids[view.key];
  for (const id of view.ats) {
    const m = held && held.get(id);
    const text = m ? chText(m, CH.chatRoom) : '';
    // The caller puts the view back once, after all of them.
    if (fresh.some((n) => text.includes('@' + n))) chDrawRow(m, false);
  }
}

// The last message row or day heading drawn (the row below a held run is not one).
function chLastDrawn(box) {
  const view = chPadEls();
  const end = view.tail || (view.padEnd.parentNode === box ? view.padEnd : null);
  const e = end ? end.previousElementSibling : box.lastElementChild;
  return e === view.padTop ? null : e;
}

// Takes the rows from one end of the list on screen up to the first whose id `keep` answers true
// for, at most CH_DROP_STEP of them, then the day headings left there without rows; answers how
// many message rows went, and -1 when some are left for the next step.
function chDropRows(box, keep, fromTop) {
  const view = CH_VIEW;
  const isDay = (e) => e.classList.contains('ch-day');
  let n = 0;
  let e = fromTop ? chFirstDrawn(box) : chLastDrawn(box);
  while (e && e !== view.tail && e !== view.padTop && e !== view.padEnd) {
    const next = fromTop ? e.nextElementSibling : e.previousElementSibling;
    if (!isDay(e)) {
      if (keep(e.chId)) break;
      if (n >= CH_DROP_STEP) return -1;
      e.remove();
      view.rows.delete(e.chId);
      view.ats.delete(e.chId);
      n += 1;
    }
    e = next;
  }
  if (fromTop) {
    const after = (x) => [view.tail, view.padEnd].includes(x.nextElementSibling) ? null : x.nextElementSibling;
    for (let d = chFirstDrawn(box); d && isDay(d) && (!after(d) || isDay(after(d))); d = chFirstDrawn(box)) d.remove();
  } else {
    while (chLastDrawn(box) && isDay(chLastDrawn(box))) chLastDrawn(box).remove();
  }
  return n;
}

// The names new to the view among `msgs` (and the player's own), marked where rows mention them.
function chNamesOf(msgs) {
  const view = CH_VIEW;
  const fresh = [];
  const mine = chMyName();
  if (mine !== null && !view.known.has(mine)) fresh.push(mine);
  for (const m of msgs) {
    const name = m.name == null ? '' : String(m.name);
    if (name !== '' && !view.known.has(name) && !fresh.includes(name)) fresh.push(name);
  }
  if (fresh.length) chNamesSeen(fresh);
}

// Older rows above those drawn, with their day headings; the heading of the first row drawn goes
// when the rows above end on its day.
function chDrawAbove(box, msgs) {
  const view = CH_VIEW;
  const frag = document.createDocumentFragment();
  const fresh = new Map();
  let lastDay = null;
  for (const m of msgs) {
    const ts = Number(m.ts);
    if (Number.isFinite(ts) && chDayStart(ts * 1000) !== lastDay) {
      lastDay = chDayStart(ts * 1000);
      frag.appendChild(elt('div', 'ch-day', chDayLabel(ts)));
    }
    const row = chRow(m, view.names, null);
    row.chId = Number(m.id);
    frag.appendChild(row);
    fresh.set(row.chId, row);
    if (chText(m, CH.chatRoom).includes('@')) view.ats.add(row.chId);
  }
  const head = chFirstDrawn(box);
  const below = view.rows.values().next().value;
  const belowTs = below ? Number((CH.ids[view.key].get(below.chId) || {}).ts) : NaN;
  if (head && head.classList.contains('ch-day') && Number.isFinite(belowTs) &&
      chDayStart(belowTs * 1000) === lastDay) head.remove();
  box.insertBefore(frag, view.padTop.nextSibling);
  for (const [id, row] of view.rows) fresh.set(id, row);
  view.rows = fresh;
}

// Brings the list on screen up to the open list: rows of messages the bound dropped go from
// either end (rows on screen stay where they are), rows of messages beyond the rows drawn join at
// either end, a step at a time, and rows mentioning a newly seen name are marked. Anything else
// (another list, a message between drawn ones, the player's queued rows below) redraws.
function chDrawNew() {
  const box = $('chMsgs');
  const view = CH_VIEW;
  const key = chKey(CH.chatRoom);
  if (!box || view.key !== key || !view.plain || !CH.shown) return chRender();
  // A scroll of the player's whose event has not come yet holds the list before anything moves.
  chScrolled(box);
  const follow = CH.held !== key;
  const list = CH.msgs[key] || [];
  const ids = CH.ids[key];
  // A held view dragged wholly past the rows drawn shows the messages at its place.
  const far = follow ? -1 : chFarFrom(box, list);
  if (far >= 0) return chRender(false, { id: Number(list[far].id), off: 0 });
  // A held view keeps the row being read where it stands, whatever goes or comes above it: put
  // back once, after every change (a single layout of the list).
  const keep = follow ? null : CH_VIEW.top && view.rows.has(CH_VIEW.top.id) && ids.has(CH_VIEW.top.id) ?
    CH_VIEW.top : chAnchor(box);
  const place = () => {
    chPadsDue(box, list, follow);
    const row = keep && view.rows.get(keep.id);
    if (row) chPutBack(box, row, keep.off);
    if (follow) {
      chPin(box);
    } else {
      chRoomDue(box, list);
      chPlaced(box);
    }
    chMeasure();
  };
  // Rows far beyond the view leave with those of dropped messages; a view following the newest
  // from far behind them is drawn afresh.
  const want = view.rows.size ? chStretch(box, list, follow) : null;
  if (follow && want && want.end < want.lo) return chRender();
  const slack = CH_DRAW_SLACK;
  const idAt = (i) => Number(list[Math.max(0, Math.min(list.length - 1, i))].id);
  const min = want && want.top < want.lo - slack ? idAt(want.lo - CH_DRAW_STEP) : -Infinity;
  const max = want && want.end > want.hi + slack ? idAt(want.hi + CH_DRAW_STEP - 1) : Infinity;
  // Rows taken from above a held view must never leave the content shorter for a layout, even
  // for one: the browser pulls a view near the end up with it, ending the player's scroll. The
  // room above first grows by all that could go (from the list's top to the row being read),
  // and the put back sizes it.
  const kept = keep && view.rows.get(keep.id);
  const room = view.above;
  if (kept) {
    const most = kept.getBoundingClientRect().top - view.padTop.getBoundingClientRect().bottom;
    chPads(box, view.above + Math.max(0, most), view.below);
  }
  const above = chDropRows(box, (id) => ids.has(id) && id >= min, true);
  const below = above < 0 ? 0 : chDropRows(box, (id) => ids.has(id) && id <= max, false);
  // Rows of dropped messages still stand at an end: they go in the next steps first.
  if (above < 0 || below < 0) {
    place();
    chDrawLater();
    return;
  }
  if (!view.rows.size) return chRender();
  if (below) {
    const last = chLastDrawn(box);
    const m = last && ids.get(last.chId);
    if (!m) return chRender();
    view.lastId = Number(m.id);
    view.lastDay = Number.isFinite(Number(m.ts)) ? chDayStart(Number(m.ts) * 1000) : null;
  }
  const top = chInsertAt(list, view.rows.keys().next().value) - 1;
  const from = chInsertAt(list, view.lastId);
  if (top < 0 || from - top !== view.rows.size) return chRender();
  const lo = want ? want.lo : 0;
  const hi = want ? want.hi : list.length;
  const to = follow ? list.length : from < hi ? Math.min(list.length, from + CH_DRAW_STEP) : from;
  let up = top > lo ? Math.max(0, top - CH_DRAW_STEP) : top;
  // Rows above a held view whose room could run short (the room's start, or older messages come
  // since the last rest) wait for the player's scroll to rest: the view would have to move.
  if (!follow && up < top && chStirring() && room < 2 * (top - up) * view.avg) up = top;
  chNamesOf(list.slice(up, top).concat(list.slice(from, to)));
  const end = view.tail || view.padEnd;
  for (let i = from; i < to; i++) {
    const m = list[i];
    const ts = Number(m.ts);
    if (Number.isFinite(ts) && chDayStart(ts * 1000) !== view.lastDay) {
      view.lastDay = chDayStart(ts * 1000);
      box.insertBefore(elt('div', 'ch-day', chDayLabel(ts)), end);
    }
    box.insertBefore(chRowNew(m), end);
    view.lastId = Number(m.id);
  }
  if (up < top) chDrawAbove(box, list.slice(up, top));
  chTailSync(box, key);
  place();
  if (up > lo || to < hi) chDrawLater();
  else chEdgesDue(key);
}

// A held view that stands wholly in the room of messages not drawn (a drag of the scroll bar far
// from the rows drawn): the index in `list` of the message at its top, by the room each takes;
// else -1.
function chFarFrom(box, list) {
  const view = CH_VIEW;
  const first = view.rows.values().next().value;
  const last = view.rows.get(view.lastId);
  if (!first || !last || !box.clientHeight) return -1;
  const edge = box.getBoundingClientRect().top;
  const over = first.getBoundingClientRect().top - edge;
  const under = edge - last.getBoundingClientRect().bottom;
  if (over > box.clientHeight) return Math.max(0, chInsertAt(list, first.chId) - 1 - Math.ceil(over / view.avg));
  if (under > 0) return Math.min(list.length - 1, chInsertAt(list, view.lastId) + Math.floor(under / view.avg));
  return -1;
}

// Whether a read of the messages after the run shown of list `key` (an older run) is out, or
// failed and is to be tried again.
function chNewerDue(key) {
  const R = CH.runs[key];
  return !!R && R.shown !== R.live && (!!CH.down[key] || CH.again.has(key + ' new'));
}

// The row below a held older run says the messages after it are being read, only while they
// are; it goes once they came, or the run joined the newest.
function chTailSync(box, key) {
  const want = chNewerDue(key) && CH_VIEW.rows.size > 0 && chDrawnEnd(key);
  if (want === !!CH_VIEW.tail) return;
  if (want) {
    CH_VIEW.tail = elt('div', 'ch-more', t('chNewer'));
    box.insertBefore(CH_VIEW.tail, CH_VIEW.padEnd.parentNode === box ? CH_VIEW.padEnd : null);
  } else {
    CH_VIEW.tail.remove();
    CH_VIEW.tail = null;
  }
}

// The read of list `key` changed (it went out, failed or answered): its lines at the ends of the
// list on screen follow.
function chReadShown(key) {
  if (key !== chKey(CH.chatRoom)) return;
  chOlderLine();
  const box = $('chMsgs');
  if (box && CH_VIEW.key === key && CH.shown) chTailSync(box, key);
}

// The line at the list's top while an older page is being read, or waits to be asked again
// after a failure. It lies over the list, so that it comes and goes without moving the rows.
function chOlderLine() {
  const line = $('chOlder');
  if (!line) return;
  const key = chKey(CH.chatRoom);
  const again = CH.again.get(key + ' older');
  const on = CH.room !== 'dev' && (!!CH.older[key] || !!(again && again.timer != null));
  const text = t(again ? 'chOlderAgain' : 'chOlder');
  if (line.textContent !== text) line.textContent = text;
  show(line, on);
}

// However many messages one delivery brings, the list on screen is brought up to date once,
// after all of them.
let chDrawDue = false;
function chDrawSoon() {
  if (chDrawDue) return;
  chDrawDue = true;
  Promise.resolve().then(() => {
    chDrawDue = false;
    chDrawNew();
  });
}

// Draws one message's row again in place (a translation arrived); a held view stays on the row
// read unless `keep` is false (the caller puts it back).
function chDrawRow(m, keep = true) {
  const row = CH_VIEW.key === chKey(CH.chatRoom) ? CH_VIEW.rows.get(Number(m.id)) : null;
  if (!row) return;
  const fresh = chRow(m, CH_VIEW.names, null);
  fresh.chId = row.chId;
  if (chText(m, CH.chatRoom).includes('@')) CH_VIEW.ats.add(row.chId);
  row.replaceWith(fresh);
  CH_VIEW.rows.set(Number(m.id), fresh);
  // A translation of another length moves the rows below it.
  const box = $('chMsgs');
  if (box && keep && !chFollowing()) chKeepRead(box);
}

function chRetry(entry) {
  entry.state = 'sending';
  entry.tries = 0;
  chOutSave();
  chRender();
  chPump();
}

function chDelete(entry) {
  const i = CH.out.indexOf(entry);
  if (i >= 0) CH.out.splice(i, 1);
  chOutSave();
  chRender();
}

// The badge count of a tab: its own list's, or with the one feed only on the tab in view.
function chBadge(room) {
  if (room === 'dev') return 0;
  if (!CH.feed) return CH.unread[room] || 0;
  const shownRoom = CH.room === 'dev' ? CH.chatRoom : CH.room;
  return room === shownRoom ? CH.unread.feed || 0 : 0;
}

// The count sits in an attribute, so redrawing the tab's label leaves it alone; past 999 it
// keeps the width of four characters, so that the tabs stay on one line.
function chUnread() {
  for (const b of document.querySelectorAll('.ch-tab')) {
    const n = chBadge(b.dataset.room);
    if (n > 0) b.setAttribute('data-n', n > 999 ? '999+' : String(n));
    else b.removeAttribute('data-n');
  }
}

function chShowRoom() {
  for (const b of document.querySelectorAll('.ch-tab')) b.classList.toggle('on', b.dataset.room === CH.room);
  const dev = CH.room === 'dev';
  show($('chatPane'), !dev);
  show($('devPane'), dev);
  // Another tab lets go of the list the player was reading: it returns to its bound.
  chHold(null);
  if (!dev) {
    CH.chatRoom = CH.room;
    const key = chKey(CH.room);
    chSeenNow(key);
    // A fresh view starts at the newest, the list within its bound.
    chTrim(key);
    const first = !CH.runs[key];
    chRender(true);
    if (first) chLoad(key);
  }
  chUnread();
  chOlderLine();
  fbShow(dev);
}

function chMention(name) {
  const box = $('chText');
  if (!name || !box) return;
  const start = box.selectionStart ?? box.value.length;
  const end = box.selectionEnd ?? start;
  const before = box.value.slice(0, start);
  const insert = (before !== '' && !/\s$/.test(before) ? ' ' : '') + '@' + name + ' ';
  box.value = before + insert + box.value.slice(end);
  const caret = start + insert.length;
  box.setSelectionRange(caret, caret);
  box.focus();
}

// The launcher plays the beep: sound set up inside the web view holds the page's thread for a
// long moment the first time (a second and more on a first start), freezing the window at the
// player's first mention. Asking costs the page nothing; a failure stays silent.
function chBeep() {
  if (S && S.mute_mention === true) return;
  invoke('chat_beep').catch(() => {});
}
