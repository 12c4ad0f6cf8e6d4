#pragma once
// A script that stops the page's clock (CLOCK in the page's frame): its timers wait until the
// test moves the clock on with `window.__pass(ms)`, which fires every timer due within `ms`.
// Timers cancelled meanwhile never fire, as with the real clock.
namespace obryn::test {

inline constexpr const char* kPageClockStandsStill = R"JS(
  window.__timers = new Map();
  let next = 0;
  CLOCK.later = (fn, ms) => { next += 1; window.__timers.set(next, { fn, ms }); return next; };
  CLOCK.cancel = (id) => { window.__timers.delete(id); };
  window.__pass = (ms) => {
    for (const [id, t] of [...window.__timers]) if (t.ms <= ms) { window.__timers.delete(id); t.fn(); }
  };
)JS";

}  // namespace obryn::test
