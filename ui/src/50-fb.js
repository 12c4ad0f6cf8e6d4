// The developers' chat: one private thread between this launcher and the makers, with
// pictures chosen from files or pasted from anywhere in the page. No sign-in needed.
// Besides the frame (00-09), uses: 11-dom (elt, show); 32-settings (diagNameFromProfile);
// 51-chat-state (CH, chNoService); 52-chat-draw (chScrollTo).

const FB_MAX_PICTURE = 8 * 1024 * 1024;
const FB_POLL_MS = 20000;
const FB = { pics: [], last: null, timer: null, open: false, shown: false, thread: null };

// Whether a picture of `size` bytes may be attached (the limit itself still fits).
function fbFits(size) {
  return Number.isFinite(size) && size >= 0 && size <= FB_MAX_PICTURE;
}

// The address of a thread picture. Only web addresses are used as the base: anything else
// would let the answer point the image somewhere the page never meant to read from.
function fbImageUrl(base, name, uid) {
  const b = typeof base === 'string' ? base : '';
  if (!/^https?:\/\//i.test(b)) return '';
  return b + encodeURIComponent(String(name)) + '?uid=' + encodeURIComponent(String(uid ?? ''));
}

// The window counts as shown unless the document says it is hidden.
function fbVisible() {
  return !(typeof document !== 'undefined' && document.hidden);
}

function fbAddFile(file) {
  if (!file || chNoService()) return;
  if (!fbFits(file.size)) {
    toast(note('fbTooBig'), true);
    return;
  }
  const reader = new FileReader();
  reader.onload = () => {
    if (typeof reader.result !== 'string') return;
    FB.pics.push(reader.result);
    fbPics();
  };
  reader.readAsDataURL(file);
}

function fbPics() {
  const strip = $('fbPics');
  if (!strip) return;
  strip.replaceChildren();
  FB.pics.forEach((url, i) => {
    const cell = elt('span', 'fb-pic');
    const img = elt('img');
    img.src = url;
    img.alt = '';
    const x = elt('button', 'fb-x', '×');
    x.type = 'button';
    x.addEventListener('click', () => {
      FB.pics.splice(i, 1);
      fbPics();
    });
    cell.append(img, x);
    strip.appendChild(cell);
  });
  show(strip, FB.pics.length > 0);
}

async function fbSend() {
  const box = $('fbText');
  const btn = $('fbSend');
  const text = box.value.trim();
  if (!text && !FB.pics.length) return;
  btn.disabled = true;
  try {
    await invoke('fb_set_name', { name: $('fbName').value });
    await invoke('fb_send', { text, images: FB.pics.slice() });
    box.value = '';
    FB.pics = [];
    fbPics();
    toast(note('fbSent'));
    fbLoad();
  } catch (e) {
    toast(e, true);
  } finally {
    btn.disabled = false;
  }
}

// The developers' tab opened or left: its thread is read only while it is open.
function fbShow(open) {
  FB.open = open;
  if (open && chNoService()) fbNoService();
  fbWatch();
}

// A build without the community service has no thread to read or write to: the tab says so,
// and offers no control that could only fail.
function fbNoService() {
  const view = $('fbMsgs');
  if (!view) return;
  view.replaceChildren(elt('div', 'fb-empty', t('fbNoService')));
  for (const part of document.querySelectorAll('#devPane .fb-name, #devPane .row-send')) show(part, false);
  show($('fbPics'), false);
}

function fbWatch() {
  cancelTimer(FB.timer);
  FB.timer = null;
  if (!FB.open || !fbVisible() || chNoService()) return;
  fbLoad();
  FB.timer = every(fbLoad, FB_POLL_MS);
}

// The signature that decides whether the thread is drawn again: its message ids only.
function fbSignature(messages) {
  return JSON.stringify(messages.map((m) => (m && typeof m === 'object' ? m.id ?? null : null)));
}

function fbMessage(m, base, uid) {
  const dev = m.author === 'dev';
  const row = elt('div', dev ? 'fb-msg dev' : 'fb-msg me');
  const who = dev ? t('fbDev') : (m.name != null && String(m.name) !== '' ? String(m.name) : t('fbMe'));
  const ts = Number(m.ts);
  row.appendChild(elt('div', 'fb-head', Number.isFinite(ts) ? `${who} · ${dayTime(ts * 1000)}` : who));
  if (m.text != null && String(m.text) !== '') row.appendChild(elt('div', 'fb-text', m.text));
  for (const name of Array.isArray(m.images) ? m.images : []) {
    const url = fbImageUrl(base, name, uid);
    if (!url) continue;
    const img = elt('img', 'fb-img');
    img.src = url;
    img.alt = '';
    img.addEventListener('click', () => open(url));
    row.appendChild(img);
  }
  return row;
}

async function fbLoad() {
  let ans;
  try {
    ans = await invoke('fb_thread');
  } catch {
    return;
  }
  const list = ans && Array.isArray(ans.messages)
    ? ans.messages.filter((m) => m && typeof m === 'object') : [];
  const sig = fbSignature(list);
  if (sig === FB.last) return;
  FB.last = sig;
  // Kept so that a change of language draws the thread again without asking for it.
  FB.thread = { list, base: ans.img_base, uid: ans.uid };
  fbDraw();
}

function fbDraw() {
  const view = $('fbMsgs');
  if (!view || !FB.thread) return;
  const { list, base, uid } = FB.thread;
  const atEnd = view.scrollHeight - view.scrollTop - view.clientHeight <= 30;
  view.replaceChildren();
  for (const m of list) view.appendChild(fbMessage(m, base, uid));
  if (!list.length) view.appendChild(elt('div', 'fb-empty', t('fbEmpty')));
  if (atEnd || !FB.shown) chScrollTo(view, view.scrollHeight);
  FB.shown = true;
}

onLangChange(() => (chNoService() ? fbNoService() : fbDraw()));

function fbInit() {
  invoke('fb_info').then((ans) => {
    const a = ans && typeof ans === 'object' ? ans : {};
    $('fbName').value = a.name != null ? String(a.name) : '';
    $('fbId').textContent = a.uid ? 'id ' + String(a.uid).slice(0, 8) : '';
    // An empty name takes the signed-in player's.
    const me = CH.me && CH.me.signed_in ? CH.me : null;
    diagNameFromProfile(me);
  }, () => {});
  $('fbName').addEventListener('change', () => {
    invoke('fb_set_name', { name: $('fbName').value }).catch(toastErr);
  });
  const box = $('fbText');
  box.placeholder = t('fbPlaceholder');
  $('fbSend').addEventListener('click', () => fbSend());
  box.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      fbSend();
    }
  });
  const chooser = $('fbFile');
  chooser.multiple = true;
  $('fbAttach').addEventListener('click', () => chooser.click());
  chooser.addEventListener('change', () => {
    for (const f of Array.from(chooser.files || [])) fbAddFile(f);
    chooser.value = '';
  });
  // A picture pasted anywhere lands here, whichever tab is open; a paste of text is left to
  // the field it goes into.
  document.addEventListener('paste', (ev) => {
    const items = ev.clipboardData ? Array.from(ev.clipboardData.items || []) : [];
    const files = items.filter((i) => i.kind === 'file' && String(i.type).startsWith('image/'))
      .map((i) => i.getAsFile()).filter(Boolean);
    if (!files.length) return;
    ev.preventDefault();
    for (const f of files) fbAddFile(f);
  });
  document.addEventListener('visibilitychange', () => fbWatch());
  fbPics();
  fbWatch();
}
