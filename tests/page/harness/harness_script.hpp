#pragma once

namespace obryn::harness {

// `pageHarness`: the test's handle on the fake back end, injected into the page after the
// bridge. Each method answers a promise that settles once the fake has acted.
extern const char* const harness_script;

}  // namespace obryn::harness
