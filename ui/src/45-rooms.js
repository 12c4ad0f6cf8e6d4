// The header's tabs and the Lobbies view: reading the room list while it is in sight, and Join.
// Besides the frame (00-09), uses: 11-dom (elt); 20-flow (doPlay); 24-nick (nickBind);
// 41-hotkeys (hkStopWait); 44-rooms-rules (RM, roomCard, roomGateOn); 51-chat-state
// (chNoService).

const ROOMS_EVERY_MS = 15000;
const ROOM_JOIN_PAUSE_MS = 2000;

function tabShow(btn) {
  // A key button still waiting must not take the keys typed on another screen.
  hkStopWait();
  for (const b of document.querySelectorAll('.tab')) b.classList.toggle('on', b === btn);
  for (const v of document.querySelectorAll('main.view')) {
    v.classList.toggle('hidden', v.id !== btn.dataset.view);
  }
}

function tabsInit() {
  const tabs = [...document.querySelectorAll('.tab')];
  for (const b of tabs) b.addEventListener('click', () => tabShow(b));
  // Registered second, so it sees the view already switched.
  for (const b of tabs) b.addEventListener('click', () => roomsWatch());
  const all = $('allComps');
  const addons = tabs.find((b) => b.dataset.view === 'addons');
  if (all && addons) all.addEventListener('click', (ev) => { ev.preventDefault(); addons.click(); });
}

// A picture that does not load falls back to its race picture once; when that fails too the
// square stays empty rather than showing a broken picture.
function roomPicFallback(img) {
  const onErr = () => {
    img.removeEventListener('error', onErr);
    if (img.dataset.fb && img.src !== img.dataset.fb) {
      img.addEventListener('error', () => img.classList.add('gone'), { once: true });
      img.src = img.dataset.fb;
    } else img.classList.add('gone');
  };
  img.addEventListener('error', onErr);
}

// The last list read, so that a change of language redraws it without asking again.
let roomsLast = null;
onLangChange(() => {
  if (roomsLast) roomsDraw(roomsLast);
  else if (chNoService()) roomsNoService();
});

// A build without the community service has no list to read: the view says so once.
function roomsNoService() {
  const list = $('roomsList');
  if (!list) return;
  $('roomsN').textContent = '';
  list.replaceChildren(elt('p', 'note', t('roomsNoService')));
}

// Rooms whose Join was pressed less than the pause ago: their button stays off through any
// redraw of the list, so that a second press cannot send a second request.
const ROOM_JOINING = new Set();

async function roomsLoad() {
  const list = $('roomsList');
  if (!list) return;
  let ans;
  try {
    ans = await invoke('rooms_live');
  } catch (e) {
    roomsLast = null;
    list.replaceChildren(elt('p', 'note', t('roomsErr')));
    return;
  }
  if (ans && ans.host) RM.host = String(ans.host);
  roomsLast = ans && Array.isArray(ans.rooms) ? ans.rooms : [];
  roomsDraw(roomsLast);
}

// Whether Join was offered when the list was last drawn: a status record that changes this
// draws the list again; any other record leaves it alone.
let roomsGateDrawn = null;
function roomsOnStatus() {
  if (roomsLast && roomGateOn() !== roomsGateDrawn) roomsDraw(roomsLast);
}

function roomsDraw(rooms) {
  const list = $('roomsList');
  roomsGateDrawn = roomGateOn();
  $('roomsN').textContent = String(rooms.length);
  if (!rooms.length) {
    list.replaceChildren(elt('p', 'note', t('roomsNone')));
    return;
  }
  list.innerHTML = rooms.map(roomCard).join('');
  for (const img of list.querySelectorAll('img[data-fb]')) roomPicFallback(img);
  for (const b of list.querySelectorAll('.rjoin')) {
    b.disabled = ROOM_JOINING.has(b.dataset.id);
    b.addEventListener('click', () => roomGate(b.dataset.id, b.dataset.name, b));
  }
  for (const n of list.querySelectorAll('.rname')) {
    nickBind(n, n.dataset.steam, n.dataset.name, false, true);
  }
}

async function roomGate(id, name, btn) {
  if (btn.disabled || ROOM_JOINING.has(id)) return;
  btn.disabled = true;
  ROOM_JOINING.add(id);
  try {
    const ans = await invoke('room_join', { id: Number(id), name: name || '' });
    if (ans && ans.running) {
      if (!ans.front) toast(note('roomsJoinRunning'));
    } else {
      const lead = note('roomsJoinStart', { name: name || '' });
      toast(lead);
      // Play's own notice keeps this one in place of its "starting".
      doPlay(false, lead);
    }
  } catch (e) {
    toastErr(e);
  } finally {
    later(() => {
      ROOM_JOINING.delete(id);
      for (const b of document.querySelectorAll('#roomsList .rjoin')) {
        if (b.dataset.id === id) b.disabled = false;
      }
    }, ROOM_JOIN_PAUSE_MS);
  }
}

function roomsWatch() {
  if (RM.timer) {
    cancelTimer(RM.timer);
    RM.timer = 0;
  }
  const view = $('rooms');
  if (!view || view.classList.contains('hidden')) return;
  if (chNoService()) {
    roomsNoService();
    return;
  }
  roomsLoad();
  RM.timer = every(() => { if (!document.hidden) roomsLoad(); }, ROOMS_EVERY_MS);
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', tabsInit);
  else tabsInit();
}
