#include "app/shell/bridge_script.hpp"

namespace obryn {

// The shell settles calls and delivers events through __obryn_bridge, handing it JSON text that
// is parsed here (never run as script); the page sees only pageBridge. Both are fixed, and the
// JSON functions are taken before any script of the page runs, so that a script of the page
// cannot swap them.
//
// A call goes out as the page's load number, its id, its name as JSON text and its arguments as
// JSON text, one line each: the numbers stand alone so that the shell answers even a call whose
// name or arguments it cannot read (a lone surrogate half is a JavaScript string but no JSON
// text). Every load numbers its calls from 1 again, so an answer comes back with the load
// number it was asked under, and one meant for the page before a reload (or before its web
// process ended) settles nothing here.
const char* const bridge_script = R"JS((function () {
  'use strict';
  const channel = window.webkit.messageHandlers.obryn;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const words = crypto.getRandomValues(new Uint32Array(2));
  // Random, below 2^53 so that it travels exactly as a number.
  const load = (words[0] & 0x1fffff) * 0x100000000 + words[1];

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('invalid command name');
    let message;
    const id = next++;
    try {
      message = load + '\n' + id + '\n' + stringify(cmd) + '\n' + stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject('invalid arguments: ' + String(e && e.message || e));
    }
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(message);
      } catch (e) {
        pending.delete(id);
        reject('bridge unavailable');
      }
    });
  }

  function listen(name, handler) {
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = { handler: handler };
    set.add(entry);
    return function unlisten() { set.delete(entry); };
  }

  function settle(asked, id, ok, json) {
    if (asked !== load) return;
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = parse(json);
    } catch (e) {
      call.reject('invalid answer');
      return;
    }
    if (ok) call.resolve(value); else call.reject(value);
  }

  function deliver(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event: name, payload: payload });
      } catch (e) {
        // One broken listener must not keep the event from the others.
        setTimeout(function () { throw e; }, 0);
      }
    }
  }

  function deliverAll(json) {
    for (const pair of parse(json)) deliver(pair[0], pair[1]);
  }

  const fixed = function (value) {
    return { value: Object.freeze(value), writable: false, configurable: false, enumerable: false };
  };
  Object.defineProperty(window, 'pageBridge', fixed({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen }),
  }));
  Object.defineProperty(window, '__obryn_bridge', fixed({ settle: settle, deliverAll: deliverAll }));
})();
)JS";

}  // namespace obryn
