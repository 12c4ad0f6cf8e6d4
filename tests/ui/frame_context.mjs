// Loads the page's frame (the parts numbered 00-09) with a fake document, a fake bridge that
// logs every call, and chosen preferred languages, so that tests can drive the language step.
import { loadPage, scriptParts } from './page_context.mjs';

export const frameParts = () => scriptParts().filter((f) => /^0\d-/.test(f));

export const FRAME_NAMES = [
  'T', 'LANG_NAMES', 'CLOCK', 't', 'L', 'sysLang', 'chooseLang', 'applyLang', 'applyTextAttrs',
  'syncTrayLabels', 'mb', 'mbps', 'esc', 'verNum', 'day', 'dateLong', 'hm', 'dayTime', 'fullTime',
  'monShort', 'avatar', 'open', 'toast', 'toastErr', 'channelOf', 'invoke', 'listen', 'now',
  'later', 'every', 'cancelTimer', 'openFailNote', 'openDirFailNote', 'backText',
  'note', 'back', 'noteText', 'causeText', 'failureText', 'failureDetails',
];

// A stand-in element: enough of one for the frame's text and notice code.
export function fakeElement(props = {}) {
  return {
    dataset: {}, textContent: '', className: '', hidden: true, attrs: {},
    setAttribute(name, value) { this.attrs[name] = String(value); },
    ...props,
  };
}

export function fakeDocument(elements = [], byId = {}) {
  const attr = { '[data-t]': 't', '[data-tp]': 'tp', '[data-ta]': 'ta' };
  return {
    documentElement: { lang: '' },
    getElementById: (id) => byId[id] ?? null,
    querySelectorAll: (sel) => elements.filter((e) => e.dataset[attr[sel]] !== undefined),
  };
}

// answers: command name -> function(args) giving the answer or throwing the failure text.
export function fakeBridge(answers = {}) {
  const calls = [];
  const listeners = [];
  const bridge = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        try {
          return Promise.resolve(answers[cmd] ? answers[cmd](args) : null);
        } catch (failure) {
          return Promise.reject(failure);
        }
      },
    },
    event: { listen: (name, handler) => listeners.push({ name, handler }) },
  };
  return { bridge, calls, listeners };
}

// The frame in a fresh context. `tables` adds or replaces language tables of T; when
// `languages` is given, the language step runs once so that `lang` follows them.
export function loadFrame({ languages, tables = {}, elements = [], byId = {}, answers } = {}) {
  const { bridge, calls, listeners } = fakeBridge(answers);
  const document = fakeDocument(elements, byId);
  const navigator = { language: languages?.[0] ?? 'en-US', languages: languages ?? ['en-US'] };
  const page = loadPage({
    parts: frameParts(), names: FRAME_NAMES, globals: { pageBridge: bridge, document, navigator },
  });
  Object.assign(page.T, tables);
  if (languages) page.applyLang();
  return { page, calls, listeners, document, navigator };
}
