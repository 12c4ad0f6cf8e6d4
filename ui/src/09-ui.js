// Small page helpers: avatars, links, notices, catalogue look-ups.

// Characters that could end the url('…') early or break out of the style attribute are
// written in percent form, byte by byte.
function avatarUrl(address) {
  return String(address).replace(/['"()\\\s<>&]/gu, (c) => (c.charCodeAt(0) < 0x80
    ? '%' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')
    : encodeURIComponent(c)));
}

// Markup of a round avatar; the style sheet draws a default figure under the picture, which
// shows while it loads, when it fails and when there is none.
function avatar(address, cls) {
  const klass = cls ? 'av ' + esc(cls) : 'av';
  if (address == null || address === '') return `<span class="${klass}"></span>`;
  return `<span class="${klass}" style="--av:url('${avatarUrl(address)}')"></span>`;
}

// Opens an address with the desktop's handler; the back end refuses anything but web and
// Steam links, and says why in a notice. A lexical binding, so that the page's own code reads
// this one while window.open stays the browser's.
const open = (address) => {
  if (address == null || address === '') return;
  const url = String(address);
  invoke('open_url', { url }).catch((failure) => openFailed(openFailNote(url, failure)));
};

// What a failed opening tells the player: a refused link is the back end's own word; any other
// failure is the desktop's, in its language and wording, so the player reads ours and the
// desktop's text waits behind "Details". {text, more}: `text` a note or the back end's word;
// `more` empty when there are no details.
function openFailNote(url, failure) {
  const text = failureDetails(failure);
  if (text === 'unsupported link') return { text, more: '' };
  const steam = String(url).startsWith('steam://');
  return { text: note(steam ? 'openNoSteam' : 'openFail'), more: text };
}

// The same for the game folder: only the back end's "not found" is its own word.
function openDirFailNote(failure) {
  const text = failureDetails(failure);
  if (text === 'game folder not found') return { text, more: '' };
  return { text: note('openDirFail'), more: text };
}

function openFailed(failed) {
  if (!failed.more) toastErr(failed.text);
  else toastDetails(failed.text, [failed.more], 'openDetails');
}

// The back end's fixed refusals, worded in the player's language where the page shows them;
// every other failure text is shown as it comes.
const BACK_TEXTS = {
  'the game is already running': 'gameAlreadyRunning',
  'the game is running: close it to change add-ons or update': 'gameBusy',
  'the launcher update failed its signature check: download the new release by hand': 'luSignature',
  'no launcher update found': 'luNoUpdate',
  "the launcher's program file was not found": 'luNoProgram',
  'invalid running version': 'luBadVersion',
  'the extra mirror must be a full http:// or https:// address': 'mirrorBad',
  '_keydefaults.lua is larger than a key file can be (over 1 MiB), so the launcher leaves the key settings alone': 'hkTooLarge',
};

function backText(failure) {
  if (isFailure(failure)) return failureText(failure);
  const text = failure == null ? '' : String(failure);
  return ownKey(BACK_TEXTS, text) ? t(BACK_TEXTS[text]) : text;
}

// A notice's words as the page keeps them: a text key with its values, drawn in the language
// of the moment, so that a notice on screen when the language changes reads in the new one.
// `detail`, when given, is the back end's own text after the page's words. A value may be a
// note itself or `back(text)`, and is then drawn the same way.
function note(key, vals, detail) {
  return { key, vals: vals || null, detail: detail == null || isFailure(detail) ? detail ?? '' : String(detail) };
}

// A text of the back end placed inside a note: worded in the player's language where it is one
// of the fixed refusals, kept as it came otherwise.
function back(text) { return { back: text == null || isFailure(text) ? text ?? '' : String(text) }; }

// Notes that read as sentences of one notice, each after the one before it ("A. B").
function sentences(list) { return { sentences: list }; }

// The words of a notice in the current language: a note, `back(text)`, a list of them joined by
// spaces, `sentences(list)`, or a text from outside (for an error notice, possibly a refusal of
// the back end).
function noteText(msg, isError) {
  if (msg == null) return '';
  if (Array.isArray(msg)) return msg.map((m) => noteText(m, isError)).filter((x) => x !== '').join(' ');
  if (typeof msg !== 'object') return isError ? backText(msg) : String(msg);
  if (isFailure(msg)) return failureText(msg);
  if (ownKey(msg, 'back')) return backText(msg.back);
  if (ownKey(msg, 'sentences')) return msg.sentences.map((m) => noteText(m, isError)).filter((x) => x !== '').join('. ');
  const vals = {};
  for (const [name, v] of Object.entries(msg.vals || {})) vals[name] = v != null && typeof v === 'object' ? noteText(v) : v;
  const text = t(String(msg.key), vals);
  return msg.detail ? `${text} ${backText(msg.detail)}` : text;
}

// One notice at a time: a new one replaces the one on screen and gets the full 4.5 s. An error
// notice may carry a refusal of the back end. What is on screen is kept as given, so that a
// change of language draws it again.
let toastTimer = null;
// `held`: the accounts and Details notices waiting, in the order they came; `plain`: the latest
// plain notice waiting (a newer one replaces it, as on screen); `queued`: the notice on screen came
// from the queue and others still wait behind it.
const NOTICE = { msg: null, err: false, toggle: null, close: null, account: null, held: [], plain: null, queued: false };

// Whether a notice must wait: an account on screen, or one shown from the queue with more behind it.
function noticeWaits(el) { return (NOTICE.account || NOTICE.queued) && !el.hidden; }

// Every waiting notice is kept by what it is: none that must be read is lost behind another.
function waitBehind(item) {
  if (item.message !== undefined) NOTICE.plain = item;
  else NOTICE.held.push(item);
}

// The next waiting notice, once the one on screen is closed.
function showWaiting() {
  NOTICE.queued = false;
  const next = NOTICE.held.shift();
  if (next) {
    if (next.account) toastAccount(next.account, next.isError, next.lines);
    else toastDetails(...next.details);
    NOTICE.queued = NOTICE.held.length > 0 || NOTICE.plain != null;
    return;
  }
  const plain = NOTICE.plain;
  NOTICE.plain = null;
  if (plain) toast(plain.message, plain.isError);
}

function toast(message, isError) {
  // A failure the page words from what happened keeps the back end's own text behind Details.
  if (isError && isWordedFailure(message)) {
    toastDetails(message, [failureDetails(message)], 'failDetails');
    return;
  }
  showNotice(message, isError);
}

function showNotice(message, isError) {
  const el = $('toast');
  if (!el) return;
  // An account stays until the player closes it: what comes meanwhile waits behind it.
  if (noticeWaits(el)) {
    waitBehind({ message, isError: !!isError });
    return;
  }
  Object.assign(NOTICE, { msg: message, err: !!isError, toggle: null, close: null, account: null });
  el.textContent = noteText(message, isError);
  el.className = isError ? 'toast err' : 'toast';
  el.hidden = false;
  cancelTimer(toastTimer);
  toastTimer = later(() => {
    toastTimer = null;
    el.hidden = true;
    el.className = '';
  }, 4500);
}

// The notice on screen in the language chosen now; its details (lines from elsewhere) stay.
function toastRelang() {
  const el = $('toast');
  // A notice with no words has no text to draw again.
  if (!el || el.hidden || !el.firstChild) return;
  el.firstChild.textContent = noteText(NOTICE.msg, NOTICE.err);
  if (NOTICE.toggle) NOTICE.toggle.textContent = t('launchDetails');
  if (NOTICE.close) NOTICE.close.textContent = t('noteClose');
  if (NOTICE.account) drawAccountLines(el, NOTICE.account);
}
onLangChange(toastRelang);

// The files an account names, then how many more, in a list that scrolls inside the notice.
function drawAccountLines(box, account) {
  let list = box.querySelector('.toast-list');
  if (!list) {
    list = document.createElement('ul');
    list.className = 'toast-list';
    box.insertBefore(list, box.children[1] || null);
  }
  const lines = account.lines.map((l) => noteText(l, NOTICE.err));
  if (account.more > 0) lines.push(t('andMore', { n: account.more }));
  list.replaceChildren(...lines.map((text) => {
    const li = document.createElement('li');
    li.textContent = text;
    return li;
  }));
}

// A notice that carries an account of what a step did ({msg, lines, more}: 31-account-rules):
// its lead, the first files named and a count of the rest; a failed step's own text (`details`)
// waits behind "Details". It stays until the player closes it, and a notice that comes
// meanwhile waits and shows once it is closed.
function toastAccount(account, isError, details) {
  const el = $('toast');
  if (!el) return;
  if (noticeWaits(el)) {
    // A second account never hides the first: the newer waits, as any notice does.
    waitBehind({ account, isError: !!isError, lines: details });
    return;
  }
  showNotice(account.msg, isError);
  toastHold();
  NOTICE.account = account;
  el.classList.add('held', 'account');
  drawAccountLines(el, account);
  const acts = document.createElement('div');
  acts.className = 'toast-acts';
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'link-btn';
  close.id = 'noticeClose';
  close.textContent = t('noteClose');
  close.addEventListener('click', () => {
    el.hidden = true;
    el.className = '';
    NOTICE.account = null;
    showWaiting();
  });
  acts.appendChild(close);
  el.appendChild(acts);
  NOTICE.close = close;
  if (details && details.some(Boolean)) {
    const { toggle, more } = detailsToggle(details.filter(Boolean), 'accountDetails');
    acts.insertBefore(toggle, close);
    el.appendChild(more);
    NOTICE.toggle = toggle;
  }
}

// A "Details" toggle (id `toggleId`) and the lines from elsewhere it shows and hides.
function detailsToggle(lines, toggleId) {
  const more = document.createElement('div');
  more.className = 'toast-more';
  more.hidden = true;
  for (const l of lines) {
    const line = document.createElement('div');
    line.textContent = String(l);
    more.appendChild(line);
  }
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'link-btn';
  toggle.id = toggleId;
  toggle.textContent = t('launchDetails');
  toggle.setAttribute('aria-expanded', 'false');
  toggle.addEventListener('click', () => {
    more.hidden = !more.hidden;
    toggle.setAttribute('aria-expanded', String(!more.hidden));
  });
  return { toggle, more };
}

// Keeps the notice on screen until it is closed or replaced: one that carries controls is
// read and acted on, not glanced at.
function toastHold() {
  cancelTimer(toastTimer);
  toastTimer = null;
}

// The common answer to a refused command: its failure text, unchanged, as an error notice.
function toastErr(failure) { toast(failure, true); }

// An error notice whose lines from elsewhere (a program's output, the system's own message) wait
// behind a "Details" toggle with the id `toggleId`. It carries controls, so it stays until it is
// closed or replaced.
function toastDetails(message, lines, toggleId) {
  const box = $('toast');
  if (!box) return;
  // Behind an account on screen it waits, controls and all, as any notice does.
  if (noticeWaits(box)) {
    waitBehind({ details: [message, lines, toggleId] });
    return;
  }
  showNotice(message, true);
  toastHold();
  box.classList.add('held');
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  };
  const { toggle, more } = detailsToggle(lines, toggleId);
  const acts = el('div', 'toast-acts');
  const close = el('button', 'link-btn', t('noteClose'));
  close.type = 'button';
  close.addEventListener('click', () => {
    box.hidden = true;
    box.className = '';
    showWaiting();
  });
  acts.append(toggle, close);
  box.append(acts, more);
  NOTICE.toggle = toggle;
  NOTICE.close = close;
}

// The catalogue channel with that id, or undefined.
function channelOf(id) {
  const list = S && S.config && Array.isArray(S.config.channels) ? S.config.channels : [];
  return list.find((c) => c && c.id === id);
}
