// Stand-ins for the node tests of the hotkeys, Lobbies and Online rules: texts show their id
// and values, the clock and the timers are driven by the test, the bridge answers from a table.
import { loadPage } from './page_context.mjs';

export function t(id, v) {
  if (!v) return id;
  return `${id}(${Object.entries(v).map(([k, x]) => `${k}=${x}`).join(',')})`;
}

export function esc(value) {
  if (value == null) return '';
  return String(value).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

// A page with a settable clock, pending timers and scripted command answers.
export function lobbyPage(parts, names, extra = {}) {
  const clock = { ms: 1_700_000_000_000, timers: [], calls: [], answers: {}, toasts: [] };
  const globals = {
    t,
    esc,
    lang: 'en',
    S: { components: [] },
    CH: { me: null },
    raceImg: (race, cls) => `<img class="race ${cls || ''}" data-race="${esc(race)}">`,
    avatarUrl: (a) => String(a),
    now: () => clock.ms,
    later: (fn, ms) => { clock.timers.push({ at: clock.ms + ms, fn }); return clock.timers.length; },
    every: () => 0,
    cancelTimer: () => {},
    toast: (m, err) => clock.toasts.push([m, !!err]),
    toastErr: (m) => clock.toasts.push([m, true]),
    invoke: (cmd, args) => {
      clock.calls.push([cmd, args]);
      const a = clock.answers[cmd + (args && args.path ? ':' + args.path : '')];
      if (a instanceof Error) return Promise.reject(a.message);
      return a === undefined ? Promise.reject('no answer') : Promise.resolve(a);
    },
    ...extra,
  };
  const page = loadPage({ parts, names, globals });
  page.S = globals.S;
  // Runs every timer due up to `ms` from now, in time order.
  clock.advance = (ms) => {
    const end = clock.ms + ms;
    for (;;) {
      clock.timers.sort((a, b) => a.at - b.at);
      const next = clock.timers[0];
      if (!next || next.at > end) break;
      clock.timers.shift();
      clock.ms = next.at;
      next.fn();
    }
    clock.ms = end;
  };
  return { page, clock };
}
