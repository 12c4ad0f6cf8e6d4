// Drawing the players' chat: day headings, message rows with mentions and translations, the
// player's queued messages below them, the tabs and their unread badges.
// Besides the frame (00-09), uses: 11-dom (elt, show); 24-nick (nickBind); 50-fb (fbShow);
// 51-chat-state (CH and its rules, chHold, chNameAdd, chSeenNow, chTrim); 53-chat-send (chPump);
// 55-chat-start (chLoad, chOlderDue, chStreamDown).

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
// new row could not simply go at the end then. `dims`: the list's size and content height when
// the page last placed the view, so that a scroll the layout caused is told from the player's.
// `top`: in a held view, the row being read (the first whose top is in view) and its distance
// from the list's top edge, so that a change of the layout can put it back.
const CH_VIEW = {
  key: null, plain: false, rows: new Map(), lastId: -Infinity, lastDay: null,
  names: [], known: new Set(), ats: new Set(), dims: '', top: null,
};

// The view shows the newest messages: its bottom is within 30 pixels of the list's end.
function chAtEnd(box) {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= 30;
}

function chDims(box) {
  return box.clientWidth + 'x' + box.clientHeight + 'x' + box.scrollHeight;
}

// The view follows the newest messages of the open list unless the player holds it.
function chFollowing() {
  return CH.held !== chKey(CH.chatRoom);
}

// Puts the view at the newest messages.
function chPin(box) {
  box.scrollTop = box.scrollHeight;
  CH_VIEW.dims = chDims(box);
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
  if (row) box.scrollTop += row.getBoundingClientRect().top - box.getBoundingClientRect().top - top.off;
  CH_VIEW.dims = chDims(box);
}

// After every scroll of the list. Only the player's own scroll holds the list: a scroll the
// layout caused (a resize, rows grown taller) while the view follows the newest puts it back at
// the newest. A view the player moves away from the newest holds its list, so that nothing read
// back or on screen leaves it; one the player brings back lets go, and the rows of what the
// bound then drops leave the top.
function chScrolled(box) {
  // A list out of sight (another view of the window) has no view to judge.
  if (!box.clientHeight) return;
  const key = chKey(CH.chatRoom);
  const dims = chDims(box);
  const laidOut = dims !== CH_VIEW.dims;
  CH_VIEW.dims = dims;
  if (CH.held !== key) {
    if (chAtEnd(box)) return;
    if (laidOut || !CH.shown) {
      chPin(box);
      return;
    }
    chHold(key);
    chSpanNote(box);
    return;
  }
  // A scroll the layout caused in a held view: the layout's own watchers put the row being
  // read back (chLaidOut), whichever of the two comes first.
  if (laidOut) return;
  if (chAtEnd(box)) {
    if (chHold(null)) chDrawNew();
    chPin(box);
  } else {
    chSpanNote(box);
  }
}

// A change of the list's size or of the layout keeps a view that follows at the newest, and a
// held view on the row being read. A held older run whose rows all fit reads older messages
// until they fill the view; a held newest run whose rows all fit lets go, as the player could
// not scroll to the newest any more.
function chLaidOut() {
  const box = $('chMsgs');
  if (!box || !CH.shown || !box.clientHeight) return;
  if (!chFollowing() && box.scrollHeight > box.clientHeight + 30) {
    chKeepRead(box);
    return;
  }
  const key = chKey(CH.chatRoom);
  const runs = CH.runs[key];
  if (!chFollowing() && runs && runs.shown !== runs.live && !CH.full[key]) {
    chKeepRead(box);
    chOlderDue(key);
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

// The first message on screen and its distance from the list's top edge, so that a redraw can
// put it back where it stood.
function chAnchor(box) {
  const rows = Array.from(CH_VIEW.rows.values());
  if (!rows.length) return null;
  const row = chRowAt(box, rows, box.scrollTop);
  return { id: row.chId, off: row.getBoundingClientRect().top - box.getBoundingClientRect().top };
}

function chRender(force, older) {
  const box = $('chMsgs');
  if (!box) return;
  const h0 = box.scrollHeight;
  const top0 = box.scrollTop;
  const view = CH_VIEW;
  const key = chKey(CH.chatRoom);
  if (CH.shown && view.key === key && !force) chScrolled(box);
  // Taken to the newest, the list is the player's to hold again.
  if (force && CH.held === key) chHold(null);
  const follow = CH.held !== key || force || !CH.shown;
  // A held view keeps the row being read where it stood, whatever came above or below it.
  const anchor = !follow && view.key === key ? chAnchor(box) : null;
  view.key = null;
  view.plain = false;
  view.rows = new Map();
  view.ats = new Set();
  view.lastId = -Infinity;
  view.lastDay = null;
  if (chNoService()) {
    box.replaceChildren(elt('div', 'ch-empty', t('chNoService')));
    CH.shown = true;
    return;
  }
  const list = CH.msgs[key] || [];
  const names = chNames(list, chMyName());
  view.names = names;
  view.known = new Set(names);
  const frag = document.createDocumentFragment();
  let lastDay = null;
  const heading = (ts) => {
    if (!Number.isFinite(ts)) return;
    const d = chDayStart(ts * 1000);
    if (d === lastDay) return;
    lastDay = d;
    frag.appendChild(elt('div', 'ch-day', chDayLabel(ts)));
  };
  for (const m of list) {
    heading(Number(m.ts));
    frag.appendChild(chRowNew(m));
  }
  view.key = key;
  view.lastDay = lastDay;
  if (list.length) view.lastId = Number(list[list.length - 1].id);
  const me = CH.me || {};
  let queued = 0;
  for (const e of CH.out) {
    if (chKey(e.room) !== key) continue;
    heading(e.ts);
    frag.appendChild(chRow({ steam: me.steam, name: me.name, avatar: me.avatar, ts: e.ts }, names, e));
    queued += 1;
  }
  view.plain = list.length > 0 && queued === 0;
  // An empty list says whether it is out of reach or quiet: quiet only once a read said so,
  // never while its messages could not be read.
  if (!frag.childNodes.length) {
    const empty = chStreamDown() || CH.failed[key] ? 'chOffline' : CH.heard[key] || CH.full[key] ? 'chEmpty' : null;
    if (empty) frag.appendChild(elt('div', 'ch-empty', t(empty)));
  }
  box.replaceChildren(frag);
  CH.shown = true;
  if (follow) {
    chPin(box);
  } else if (anchor && view.rows.has(anchor.id)) {
    const row = view.rows.get(anchor.id);
    box.scrollTop += row.getBoundingClientRect().top - box.getBoundingClientRect().top - anchor.off;
  } else if (older) {
    box.scrollTop = box.scrollHeight - h0 + top0;
  }
  if (!follow) {
    view.dims = chDims(box);
    chSpanNote(box);
  }
  chOlderDue(key);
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
    if (fresh.some((n) => text.includes('@' + n))) chDrawRow(m);
  }
}

// Takes the rows of messages the list no longer holds from one end of the list on screen,
// then the day headings left there without rows; answers how many message rows went.
function chDropRows(box, ids, fromTop) {
  const view = CH_VIEW;
  const isDay = (e) => e.classList.contains('ch-day');
  let n = 0;
  let e = fromTop ? box.firstElementChild : box.lastElementChild;
  while (e) {
    const next = fromTop ? e.nextElementSibling : e.previousElementSibling;
    if (!isDay(e)) {
      if (ids.has(e.chId)) break;
      e.remove();
      view.rows.delete(e.chId);
      view.ats.delete(e.chId);
      n += 1;
    }
    e = next;
  }
  if (fromTop) {
    while (box.firstElementChild && isDay(box.firstElementChild) &&
           (!box.firstElementChild.nextElementSibling || isDay(box.firstElementChild.nextElementSibling))) {
      box.firstElementChild.remove();
    }
  } else {
    while (box.lastElementChild && isDay(box.lastElementChild)) box.lastElementChild.remove();
  }
  return n;
}

// Brings the list on screen up to the open list after messages arrived: rows of messages the
// bound dropped go from either end (rows on screen stay where they are), rows of new messages
// join at the end, and rows mentioning a newly seen name are marked. Anything else (another
// list, a message between drawn ones, the player's queued rows below) redraws the whole list.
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
  let from = list.length;
  while (from > 0 && Number(list[from - 1].id) > view.lastId) from--;
  const h0 = follow ? 0 : box.scrollHeight;
  const above = chDropRows(box, ids, true);
  // What left the top would pull the rows read upwards: the view moves up by as much.
  if (above && !follow) box.scrollTop -= h0 - box.scrollHeight;
  const below = chDropRows(box, ids, false);
  if (view.rows.size + list.length - from !== list.length) return chRender();
  if (below) {
    const last = from > 0 ? list[from - 1] : null;
    view.lastId = last ? Number(last.id) : -Infinity;
    view.lastDay = last && Number.isFinite(Number(last.ts)) ? chDayStart(Number(last.ts) * 1000) : null;
    if (!last) return chRender();
  }
  const fresh = [];
  const mine = chMyName();
  if (mine !== null && !view.known.has(mine)) fresh.push(mine);
  for (let i = from; i < list.length; i++) {
    const name = list[i].name == null ? '' : String(list[i].name);
    if (name !== '' && !view.known.has(name) && !fresh.includes(name)) fresh.push(name);
  }
  if (fresh.length) chNamesSeen(fresh);
  for (let i = from; i < list.length; i++) {
    const m = list[i];
    const ts = Number(m.ts);
    if (Number.isFinite(ts) && chDayStart(ts * 1000) !== view.lastDay) {
      view.lastDay = chDayStart(ts * 1000);
      box.appendChild(elt('div', 'ch-day', chDayLabel(ts)));
    }
    box.appendChild(chRowNew(m));
    view.lastId = Number(m.id);
  }
  if (follow) chPin(box);
  else view.dims = chDims(box);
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

// Draws one message's row again in place (a translation arrived).
function chDrawRow(m) {
  const row = CH_VIEW.key === chKey(CH.chatRoom) ? CH_VIEW.rows.get(Number(m.id)) : null;
  if (!row) return;
  const fresh = chRow(m, CH_VIEW.names, null);
  fresh.chId = row.chId;
  if (chText(m, CH.chatRoom).includes('@')) CH_VIEW.ats.add(row.chId);
  row.replaceWith(fresh);
  CH_VIEW.rows.set(Number(m.id), fresh);
  // A translation of another length moves the rows below it.
  const box = $('chMsgs');
  if (box && !chFollowing()) chKeepRead(box);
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

// The count sits in an attribute, so redrawing the tab's label leaves it alone.
function chUnread() {
  for (const b of document.querySelectorAll('.ch-tab')) {
    const n = chBadge(b.dataset.room);
    if (n > 0) b.setAttribute('data-n', String(n));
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
