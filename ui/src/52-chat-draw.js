// Drawing the players' chat: day headings, message rows with mentions and translations, the
// player's queued messages below them, the tabs and their unread badges.
// Besides the frame (00-09), uses: 11-dom (elt, show); 24-nick (nickBind); 50-fb (fbShow);
// 51-chat-state (CH and its rules, chHold, chTrim); 53-chat-send (chPump); 55-chat-start (chLoad,
// chStreamDown).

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
// message rows by id (in list order), the id and day of the last one, and the author names the
// mentions were marked with. `plain` is false while something follows the messages (the
// player's queued rows, the empty line): a new row could not simply go at the end then.
const CH_VIEW = { key: null, plain: false, rows: new Map(), lastId: -Infinity, lastDay: null, names: [] };

// The view follows the newest messages: its bottom is within 30 pixels of the list's end.
function chAtEnd(box) {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= 30;
}

// After every scroll of the list: a view away from the newest holds its list, so that nothing
// read back or on screen leaves it; a view back at the newest lets go, and the rows of what
// the bound then drops leave the top.
function chScrolled(box) {
  if (!chAtEnd(box)) chHold(chKey(CH.chatRoom));
  else if (chHold(null)) chDrawNew();
}

function chRender(force, older) {
  const box = $('chMsgs');
  if (!box) return;
  const atEnd = chAtEnd(box);
  const h0 = box.scrollHeight;
  const top0 = box.scrollTop;
  const view = CH_VIEW;
  view.key = null;
  view.plain = false;
  view.rows = new Map();
  view.lastId = -Infinity;
  view.lastDay = null;
  if (chNoService()) {
    box.replaceChildren(elt('div', 'ch-empty', t('chNoService')));
    CH.shown = true;
    return;
  }
  const key = chKey(CH.chatRoom);
  const list = CH.msgs[key] || [];
  const names = chNames(list, chMyName());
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
    const row = chRow(m, names, null);
    frag.appendChild(row);
    view.rows.set(Number(m.id), row);
  }
  view.key = key;
  view.names = names;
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
  // An empty list says whether it is quiet or out of reach.
  if (!frag.childNodes.length) frag.appendChild(elt('div', 'ch-empty', t(chStreamDown() ? 'chOffline' : 'chEmpty')));
  box.replaceChildren(frag);
  if (older) box.scrollTop = box.scrollHeight - h0 + top0;
  else if (atEnd || force || !CH.shown) box.scrollTop = box.scrollHeight;
  CH.shown = true;
}

// Brings the list on screen up to the open list after messages arrived: rows of messages the
// bound dropped go from the top, rows of new messages join at the end. Anything else (another
// list, a message between drawn ones, a new author whose name changes the mention marks, the
// player's queued rows below) redraws the whole list.
function chDrawNew() {
  const box = $('chMsgs');
  const view = CH_VIEW;
  const key = chKey(CH.chatRoom);
  if (!box || view.key !== key || !view.plain || !CH.shown) return chRender();
  const atEnd = chAtEnd(box);
  const list = CH.msgs[key] || [];
  let from = list.length;
  while (from > 0 && Number(list[from - 1].id) > view.lastId) from--;
  // A new author's name may be mentioned in rows already drawn, and so may the player's own
  // after signing in. An author whose messages all went keeps the marks drawn for them.
  const known = new Set(view.names);
  const mine = chMyName();
  if (mine !== null && !known.has(mine)) return chRender();
  for (let i = from; i < list.length; i++) {
    const name = list[i].name == null ? '' : String(list[i].name);
    if (name !== '' && !known.has(name)) return chRender();
  }
  const ids = CH.ids[key];
  const h0 = box.scrollHeight;
  let dropped = 0;
  for (const [id, row] of view.rows) {
    if (ids.has(id)) break;
    row.remove();
    view.rows.delete(id);
    dropped += 1;
  }
  // A day heading whose messages all went goes with them.
  while (box.firstChild && box.firstChild.classList.contains('ch-day') &&
         (!box.firstChild.nextSibling || box.firstChild.nextSibling.classList.contains('ch-day'))) {
    box.firstChild.remove();
  }
  if (view.rows.size + list.length - from !== list.length) return chRender();
  if (dropped && !atEnd) box.scrollTop -= h0 - box.scrollHeight;
  for (let i = from; i < list.length; i++) {
    const m = list[i];
    const ts = Number(m.ts);
    if (Number.isFinite(ts) && chDayStart(ts * 1000) !== view.lastDay) {
      view.lastDay = chDayStart(ts * 1000);
      box.appendChild(elt('div', 'ch-day', chDayLabel(ts)));
    }
    const row = chRow(m, view.names, null);
    box.appendChild(row);
    view.rows.set(Number(m.id), row);
    view.lastId = Number(m.id);
  }
  if (atEnd) box.scrollTop = box.scrollHeight;
}

// Draws one message's row again in place (a translation arrived).
function chDrawRow(m) {
  const row = CH_VIEW.key === chKey(CH.chatRoom) ? CH_VIEW.rows.get(Number(m.id)) : null;
  if (!row) return;
  const fresh = chRow(m, CH_VIEW.names, null);
  row.replaceWith(fresh);
  CH_VIEW.rows.set(Number(m.id), fresh);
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
    CH.unread[key] = 0;
    // A fresh view starts at the newest, the list within its bound.
    chTrim(key);
    chRender(true);
    if (!CH.msgs[key]) chLoad(key);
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

// Made when the first beep is due, never on a click: making it sets up the web process's audio
// pipeline, which stalls the page for a moment (the view lets sound start without a gesture).
let chAudio = null;
function chAudioOut() {
  try {
    if (!chAudio) {
      const Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
      if (!Ctx) return null;
      chAudio = new Ctx();
    }
    if (chAudio.state === 'suspended') chAudio.resume().catch(() => {});
    return chAudio;
  } catch {
    return null;
  }
}

function chBeep() {
  if (S && S.mute_mention === true) return;
  const ctx = chAudioOut();
  if (!ctx) return;
  try {
    const tone = (hz, delay) => {
      const at = ctx.currentTime + delay;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = hz;
      gain.gain.setValueAtTime(0.0001, at);
      gain.gain.exponentialRampToValueAtTime(0.25, at + 0.01);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.11);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(at);
      osc.stop(at + 0.12);
    };
    tone(880, 0);
    tone(1320, 0.12);
  } catch { /* no sound */ }
}
