// Stand-ins for the chats' node tests: a clock whose timers fire only when the test moves it,
// local storage in a map, and the players' chat parts loaded against a scripted back end.
import { loadPage, noteStandIns } from './page_context.mjs';
import { fakeBackend, fakeDocument, t } from './home_support.mjs';

const notes = noteStandIns(t);

export const flush = () => new Promise((r) => setImmediate(r));

export function fakeClock(start = 0) {
  let time = start;
  let seq = 0;
  const timers = new Map();
  const clock = {
    now: () => time,
    later: (fn, ms) => { timers.set(++seq, { at: time + ms, fn }); return seq; },
    every: (fn, ms) => { timers.set(++seq, { at: time + ms, fn, ms }); return seq; },
    cancelTimer: (id) => { timers.delete(id); },
    pending: () => timers.size,
    // Moves time on by `ms`, firing every timer that falls due in order, and lets the page's
    // promises settle after each.
    async advance(ms) {
      const end = time + ms;
      for (;;) {
        await flush();
        let next = null;
        for (const [id, x] of timers) if (x.at <= end && (!next || x.at < next[1].at)) next = [id, x];
        if (!next) break;
        const [id, x] = next;
        time = x.at;
        if (x.ms) x.at += x.ms; else timers.delete(id);
        x.fn();
      }
      time = end;
      await flush();
    },
  };
  return clock;
}

export function fakeStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return {
    map: m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
  };
}

const esc = (v) => (v == null ? '' : String(v).replace(/[&<>"']/g, (c) => ({
  '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
})[c]));

// The players' chat without its drawing: redraws, badges and the beep are counted instead.
export function loadChat({ answers = {}, storage = {}, start = 1_700_000_000_000, hidden = false } = {}) {
  const backend = fakeBackend(answers);
  const clock = fakeClock(start);
  const doc = fakeDocument();
  doc.hidden = hidden;
  const seen = { renders: 0, appends: 0, rows: 0, unread: 0, beeps: 0, toasts: [], cards: 0, live: 0 };
  const store = fakeStorage(storage);
  const page = loadPage({
    parts: ['09-failure.js', '11-dom.js', '50-chat-rules.js', '51-chat-state.js', '53-chat-send.js', '54-chat-sign.js', '55-chat-start.js'],
    names: ['CH', 'STREAM', 'globalThis'],
    globals: {
      invoke: backend.invoke,
      listen: backend.listen,
      document: doc,
      localStorage: store,
      $: (id) => doc.get(id),
      t,
      esc,
      S: { game_running: false },
      now: clock.now,
      later: clock.later,
      every: clock.every,
      cancelTimer: clock.cancelTimer,
      note: notes.note,
      toast: (m, err) => seen.toasts.push({ m: notes.shown(m), err: !!err }),
      avatar: () => '',
      nickBind: () => {},
      statsUrl: (k) => `stats:${k}`,
      show: (e, on) => { if (e) e.hidden = !on; },
      open: () => {},
      chRender: () => { seen.renders += 1; },
      chDrawNew: () => { seen.appends += 1; },
      chDrawSoon: () => { seen.appends += 1; },
      chWatchLayout: () => {},
      chDrawRow: () => { seen.rows += 1; },
      chDrawing: () => false,
      chDrawnTop: () => true,
      chDrawnEnd: () => true,
      chStretchDue: () => {},
      chReadShown: () => {},
      chUnread: () => { seen.unread += 1; },
      chShowRoom: () => {},
      chBeep: () => { seen.beeps += 1; },
      fbWatch: () => {},
      liveRead: () => { seen.live += 1; },
      LIVE: { users: {}, host: '' },
      liveHost: () => {},
      onEvent: () => {},
      onLangChange: () => {},
      diagNameFromProfile: () => {},
    },
  });
  return { ...page, g: page.globalThis, backend, clock, doc, seen, store };
}

export const msg = (id, extra = {}) => ({ id, room: 'all', steam: '7656', name: 'Ana', text: `m${id}`, ts: 1_700_000_000, ...extra });
