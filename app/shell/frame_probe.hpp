#pragma once
// The page's own measure of how smoothly it draws, for the start-up benchmark on the path
// players run (no WebDriver, so no GL compositor). Compiled in only in test builds
// (OBRYN_LOOPBACK_API); release builds carry neither the script nor its channel.
#include <webkit2/webkit2.h>

#include <filesystem>

namespace obryn {

// The variable that switches the probe on in a test build: only the exact value "1" does.
inline constexpr const char* frame_probe_switch = "OBRYN_TEST_FRAME_PROBE";
// Where the records go, one JSON object of numbers a line.
inline constexpr const char* frame_probe_file = "frame_probe.log";

// Whether this build and this process's environment turn the probe on.
bool frame_probe_wanted();

// When wanted, adds to `view` (not yet loaded) a script that every second reports the longest
// gap between two animation frames, the frames drawn, the progress events seen, when texts
// were first drawn and where the Play button is; the shell appends each report to
// `frame_probe_file` in the configuration folder. Main thread only.
void install_frame_probe(WebKitWebView* view);

}  // namespace obryn
