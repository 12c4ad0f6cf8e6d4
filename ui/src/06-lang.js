// Text lookup and the choice of the interface language.

const ownKey = (obj, key) => obj != null && Object.prototype.hasOwnProperty.call(obj, key);

// The text of `id` in `lang`, else in English, else the id itself; placeholders such as
// "{name}" are filled from `vals` in one pass, so braces inside a value stay as they are.
// A placeholder without a value (or with null) reads as nothing.
function t(id, vals) {
  const pick = (table) => (ownKey(table, id) && typeof table[id] === 'string' && table[id] !== ''
    ? table[id] : null);
  const text = pick(T[lang]) ?? pick(T.en) ?? String(id);
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name) => {
    const v = ownKey(vals, name) ? vals[name] : null;
    return v == null ? '' : String(v);
  });
}

// A catalogue text: null, one string, or strings by language code.
function L(text) {
  if (text == null) return '';
  if (typeof text === 'string') return text;
  if (typeof text !== 'object') return '';
  const usable = (v) => typeof v === 'string' && v !== '';
  if (ownKey(text, lang) && usable(text[lang])) return text[lang];
  if (ownKey(text, 'en') && usable(text.en)) return text.en;
  const keys = Object.keys(text);
  return keys.length && usable(text[keys[0]]) ? text[keys[0]] : '';
}

// The first of the web view's preferred languages that the page speaks, else English.
function sysLang() {
  const nav = globalThis.navigator || {};
  const list = nav.languages && nav.languages.length ? Array.from(nav.languages)
    : [nav.language || 'en'];
  for (const code of list) {
    const two = String(code || '').slice(0, 2).toLowerCase();
    if (ownKey(LANG_NAMES, two)) return two;
  }
  return 'en';
}

// The language a status record asks for: its setting, else the system's; English when the
// text table has no such language.
function chooseLang(status) {
  const wanted = status && typeof status.lang === 'string' && status.lang !== ''
    ? status.lang : sysLang();
  return ownKey(T, wanted) ? wanted : 'en';
}

// The tray menu is drawn by the back end; it hears the labels again only when the language
// changed. A refused call is not retried until the next change.
let trayLang = null;
function syncTrayLabels() {
  if (lang === trayLang) return;
  trayLang = lang;
  invoke('set_tray_labels', { open: t('trayOpen'), quit: t('trayQuit') }).catch(() => {});
}

// Parts of the page drawn outside the window's redraw (lists kept from their last answer, the
// chats, the player card) are drawn again through these when the language changes.
const LANG_REDRAW = [];
function onLangChange(fn) { LANG_REDRAW.push(fn); }
function langRedraw() { for (const fn of LANG_REDRAW) fn(); }

// The first step of every redraw: settle the language, tell the document and the tray, and
// put the texts into every element that names one with data-t. Answers whether the language
// changed; the document's attribute is written only then, so that whoever watches it hears a
// real switch and not every status record.
function applyLang() {
  lang = chooseLang(S);
  const changed = document.documentElement.lang !== lang;
  if (changed) document.documentElement.lang = lang;
  syncTrayLabels();
  for (const el of document.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  return changed;
}

// Placeholders (data-tp) and the titles and accessible labels of icon-only buttons (data-ta).
function applyTextAttrs() {
  for (const el of document.querySelectorAll('[data-tp]')) el.placeholder = t(el.dataset.tp);
  for (const el of document.querySelectorAll('[data-ta]')) {
    const text = t(el.dataset.ta);
    el.title = text;
    el.setAttribute('aria-label', text);
  }
}
