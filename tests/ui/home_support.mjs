// Stand-ins for the home screen's node tests: the frame's helpers reduced to what the rules
// need (texts show their id and values, so a test reads which text was chosen), and a tiny
// document whose elements keep children, classes and text.
import { loadPage, noteStandIns } from './page_context.mjs';

export function t(id, v) {
  if (!v) return id;
  return `${id}(${Object.entries(v).map(([k, x]) => `${k}=${x}`).join(',')})`;
}

export function L(x) {
  if (x == null) return '';
  if (typeof x === 'string') return x;
  return x.en || Object.values(x)[0] || '';
}

const notes = noteStandIns(t);

export const frame = {
  t,
  L,
  note: notes.note,
  back: notes.back,
  lang: 'en',
  prog: null,
  S: null,
  T: { en: {} },
  LANG_NAMES: { en: 'English' },
  sysLang: () => 'en',
  syncTrayLabels: () => {},
  verNum: (v) => String(v).replace(/^[A-Za-z_]+-(?=\d)/, ''),
  mb: (b) => `${(b / 1e6).toFixed(2)} MB`,
  mbps: (b) => `${Math.round(b / 1000)} KB/s`,
  day: (d) => d,
  open: () => {},
  later: () => 0,
  every: () => 0,
  cancelTimer: () => {},
  channelOf: () => undefined,
  // The system's cause as its name, so a notice reads which cause it words.
  causeText: (name, fallback) => name || fallback || '',
  ownKey: (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k),
  sentences: (list) => list,
};

class FakeElement {
  constructor(tag) {
    this.tagName = tag;
    this.children = [];
    this.ownText = '';
    this.hidden = false;
    this.disabled = false;
    this.checked = false;
    this.value = '';
    this.style = {};
    this.dataset = {};
    this.attrs = {};
    this.handlers = {};
    this.className = '';
    const self = this;
    this.classList = {
      toggle(c, on) {
        const set = new Set(self.className.split(/\s+/).filter(Boolean));
        if (on === undefined ? !set.has(c) : on) set.add(c); else set.delete(c);
        self.className = [...set].join(' ');
      },
      add(c) { this.toggle(c, true); },
      remove(c) { this.toggle(c, false); },
      contains(c) { return self.className.split(/\s+/).includes(c); },
    };
  }

  get textContent() {
    return this.ownText + this.children.map((c) => c.textContent).join('');
  }

  set textContent(v) {
    this.children = [];
    this.ownText = String(v);
  }

  appendChild(c) { this.children.push(c); return c; }
  append(...cs) { for (const c of cs) this.appendChild(c); }
  replaceChildren(...cs) { this.children = []; this.ownText = ''; for (const c of cs) this.appendChild(c); }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  addEventListener(name, fn) { (this.handlers[name] ||= []).push(fn); }
  fire(name, ev = {}) {
    for (const fn of this.handlers[name] || []) fn({ stopPropagation() {}, preventDefault() {}, ...ev });
  }
  querySelector() { return null; }
  querySelectorAll() { return []; }
  contains() { return false; }
  closest() { return null; }
  getBoundingClientRect() { return { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 }; }
  get offsetWidth() { return 0; }
  get offsetHeight() { return 0; }

  // Every element below this one, depth first.
  all() {
    return this.children.flatMap((c) => (c instanceof FakeElement ? [c, ...c.all()] : []));
  }
}

export function fakeDocument() {
  const byId = new Map();
  const doc = {
    documentElement: new FakeElement('html'),
    createElement: (tag) => new FakeElement(tag),
    createTextNode: (text) => ({ textContent: String(text) }),
    querySelector: () => null,
    querySelectorAll: () => [],
    addEventListener: () => {},
    get: (id) => {
      if (!byId.has(id)) byId.set(id, new FakeElement('div'));
      return byId.get(id);
    },
  };
  return doc;
}

// A scripted back end: answers per command (a value, a function of the arguments, or an
// Error whose message is the failure text), a log of every call, and the registered listeners.
export function fakeBackend(answers = {}) {
  const calls = [];
  const listeners = {};
  return {
    calls,
    listeners,
    answers,
    invoke(cmd, args) {
      calls.push(args === undefined ? [cmd] : [cmd, structuredClone(args)]);
      const a = answers[cmd];
      const v = typeof a === 'function' ? a(args) : a;
      if (v instanceof Error) return Promise.reject(v.message);
      return Promise.resolve(v === undefined ? null : structuredClone(v));
    },
    listen(name, fn) { listeners[name] = fn; },
    emit(name, payload) { return listeners[name]({ payload }); },
    names() { return calls.map((c) => c[0]); },
  };
}

export const settle = () => new Promise((r) => setTimeout(r, 0));

// Loads the home screen's parts against the stand-ins. Returns the page's global object (so
// tests read `S` after calls), the back end, the document and the notices shown.
// `time`, when given, is a clock whose timers fire as the test moves it (chat_support's fakeClock).
export function loadHome({ answers = {}, status = null, clock = () => 0, stubRender = true, timers = null, time = null } = {}) {
  const backend = fakeBackend(answers);
  const doc = fakeDocument();
  const toasts = [];
  const globals = {
    ...frame,
    S: status ? structuredClone(status) : null,
    document: doc,
    $: (id) => doc.get(id),
    invoke: backend.invoke,
    listen: backend.listen,
    toast: (m, err) => toasts.push({ m: notes.shown(m), err: !!err }),
    // An account is held until closed: its lead and its lines, as one text here.
    toastAccount: (a, err) => toasts.push({
      m: notes.shown([a.msg, ...a.lines, ...(a.more ? [{ key: 'andMore', vals: { n: a.more } }] : [])]),
      err: !!err, held: true,
    }),
    // A failure's notice: its kind and facts as the page words them (t's stand-in shows the
    // ids), the back end's text behind Details.
    toastDetails: (m, lines) => toasts.push({ m: bound.failureText(m), err: true, details: [...lines] }),
    ownKey: (o, k) => o != null && Object.hasOwn(o, k),
    backText: String,
    now: clock,
    localStorage: { getItem: () => null, setItem: () => {} },
    // The chat and the publisher check, which the flow greets when the game stops.
    chHello: () => {},
    fwdSkipped: () => false,
    relicProbe: () => {},
  };
  // `timers`, when given, collects what the flow plans: {fn, ms} per later().
  if (timers) globals.later = (fn, ms) => timers.push({ fn, ms });
  if (time) Object.assign(globals, { now: time.now, later: time.later, every: time.every, cancelTimer: time.cancelTimer });
  if (stubRender) globals.render = () => { renders.count += 1; };
  const renders = { count: 0 };
  const parts = ['09-failure.js', '10-home-rules.js', '11-dom.js', '20-flow.js', '22-addons.js', '31-account-rules.js'];
  const bound = loadPage({ parts, names: ['window', 'COMP_CHG', 'failureText'], globals });
  const page = bound.window;
  page.flowListen();
  return { page, backend, doc, toasts, renders, COMP_CHG: bound.COMP_CHG };
}
