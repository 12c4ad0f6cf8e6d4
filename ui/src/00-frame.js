'use strict';
// The frame every part of the page builds on: the two bridge calls, the page's copy of the
// status record, the interface language, the clock, and the document lookup.
// Nothing here touches the document while the script loads: DOM work happens only inside
// functions that are called later.

// Taken once: later changes to the global object cannot redirect the page's calls.
// invoke(cmd, args?) -> Promise of the command's JSON answer, rejected with its failure text.
// listen(name, handler) -> the handler gets {payload} for every event of that name.
const invoke = pageBridge.core.invoke;
const listen = pageBridge.event.listen;

// The last status record (null until the first answer), the interface language and the last
// progress payload.
let S = null;
let lang = 'en';
let prog = null;

const LANG_NAMES = {
  en: 'English',
  ru: 'Русский',
  es: 'Español',
  fr: 'Français',
  de: 'Deutsch',
};

// One clock for the whole page. Every "what time is it" and every timer goes through here, so
// a test can stop time or fire timers by replacing these members.
const CLOCK = {
  now: () => Date.now(),
  later: (fn, ms) => setTimeout(fn, ms),
  every: (fn, ms) => setInterval(fn, ms),
  cancel: (id) => { clearTimeout(id); clearInterval(id); },
};

// Milliseconds since the epoch.
function now() { return CLOCK.now(); }
// Runs fn once after ms milliseconds; the result cancels it through cancelTimer.
function later(fn, ms) { return CLOCK.later(fn, ms); }
// Runs fn every ms milliseconds; the result cancels it through cancelTimer.
function every(fn, ms) { return CLOCK.every(fn, ms); }
function cancelTimer(id) { if (id != null) CLOCK.cancel(id); }

function $(id) { return document.getElementById(id); }
