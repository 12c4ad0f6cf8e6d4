/*
 * Holds the script injected into the page that defines a frozen, non-writable window.pageHarness,
 * whose methods each send one harness-prefixed control call through the page's own invoke and
 * return its promise.
 */
#include "tests/page/harness/harness_script.hpp"

namespace obryn::harness {

// setFailure sends only text, never a kind or facts, so failures scripted from the page reject as
// text only; an undefined value or payload is sent as null, and a falsy delay becomes 0.
const char* const harness_script = R"JS((function () {
  'use strict';
  const invoke = window.pageBridge.core.invoke;
  const call = (op, args) => invoke('harness.' + op, args || {});
  const fixture = (opts) => ({
    delay: opts && opts.delay ? opts.delay : 0,
    hold: !!(opts && opts.hold),
  });
  Object.defineProperty(window, 'pageHarness', {
    value: Object.freeze({
      // opts: {delay: ms, hold: true}; a held call waits for release(cmd).
      setAnswer: (cmd, value, opts) =>
        call('set_answer', Object.assign({ cmd: cmd, value: value === undefined ? null : value }, fixture(opts))),
      setFailure: (cmd, text, opts) =>
        call('set_failure', Object.assign({ cmd: cmd, text: String(text) }, fixture(opts))),
      clearAnswer: (cmd) => call('clear_answer', { cmd: cmd }),
      release: (cmd) => call('release', { cmd: cmd }),
      push: (event, payload) => call('push', { event: event, payload: payload === undefined ? null : payload }),
      calls: (cmd) => call('calls', cmd ? { cmd: cmd } : {}),
      clearCalls: () => call('clear_calls'),
      reset: () => call('reset'),
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace obryn::harness
