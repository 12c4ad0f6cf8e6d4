/*
 * Gives test builds a page-side smoothness probe. When the environment switch is set,
 * install_frame_probe adds a script at document start that posts a record of numbers each second
 * over its own channel. on_report turns each post into one JSON line appended to the probe file in
 * the configuration folder. record_of keeps only the listed fields, and only when every one is a
 * finite number. Posts arriving while the view shows a page outside the app origin are dropped.
 * Other builds compile both public functions to no-ops.
 */
#include "app/shell/frame_probe.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/shell/bridge.hpp"
#include "core/util/config_dir.hpp"
#include "obryn/build_loopback.hpp"

namespace obryn {

// Only test builds compile the probe: a release build, whatever its optimisation, carries
// neither the script nor its channel.
#if OBRYN_LOOPBACK_API_BUILD

namespace {

// Must match the handler the script posts to (messageHandlers.obrynFrameProbe) and the signal
// detail built in install_frame_probe.
constexpr const char* channel = "obrynFrameProbe";

// Runs after the bridge script. Animation frames stop coming while the page's main thread is
// busy, so the longest gap between two of them is the longest time the page stood still.
constexpr const char* probe_script = R"JS((function () {
  'use strict';
  const post = window.webkit.messageHandlers.obrynFrameProbe;
  let last = 0, gap = 0, frames = 0, progress = 0, texts = 0;
  window.pageBridge.event.listen('progress', function () { progress += 1; });
  const drawn = function () {
    return Array.from(document.querySelectorAll('[data-t]')).some(function (e) {
      return e.textContent.trim() !== '';
    });
  };
  const frame = function (now) {
    if (last) gap = Math.max(gap, now - last);
    last = now;
    frames += 1;
    if (!texts && drawn()) texts = performance.timeOrigin + now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  setInterval(function () {
    const play = document.getElementById('play');
    const box = play ? play.getBoundingClientRect() : null;
    post.postMessage({
      at: performance.timeOrigin + performance.now(), gap: gap, frames: frames, progress: progress,
      texts: texts,
      play_x: box ? box.left + box.width / 2 : -1, play_y: box ? box.top + box.height / 2 : -1,
      play_install: play && play.classList.contains('install') ? 1 : 0,
      play_enabled: play && !play.disabled ? 1 : 0,
    });
    gap = 0;
    frames = 0;
    progress = 0;
  }, 1000);
})();
)JS";

// Each written line carries its keys in this order, since ordered_json keeps insertion order.
constexpr const char* fields[] = {"at",     "gap",    "frames",       "progress",    "texts",
                                  "play_x", "play_y", "play_install", "play_enabled"};

// Only the named numbers are copied: nothing else the page posts reaches the file.
std::optional<nlohmann::ordered_json> record_of(JSCValue* value) {
  if (!jsc_value_is_object(value)) return std::nullopt;
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const char* name : fields) {
    JSCValue* field = jsc_value_object_get_property(value, name);
    const bool number = jsc_value_is_number(field);
    const double x = number ? jsc_value_to_double(field) : 0;
    // The property value is released right after reading, on every path, before any early return.
    g_object_unref(field);
    // One missing, non-numeric, NaN or infinite field drops the whole report rather than writing a
    // partial line; play_x of -1 (no Play button) is still finite and kept.
    if (!number || !std::isfinite(x)) return std::nullopt;
    record[name] = x;
  }
  return record;
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  if (!uri || std::strncmp(uri, page_origin_prefix, std::strlen(page_origin_prefix)) != 0) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto record = record_of(value);
  if (!record) return;
  // Opened per report in append mode, so each report adds one line after the earlier ones; if the
  // file cannot be opened, that line is lost silently.
  std::ofstream out(config_dir() / frame_probe_file, std::ios::app);
  out << record->dump() << '\n';
}

}  // namespace

bool frame_probe_wanted() {
  const char* on = std::getenv(frame_probe_switch);
  // Only exactly "1" turns it on; unset, empty, "0" or "true" leave it off.
  return on != nullptr && std::strcmp(on, "1") == 0;
}

void install_frame_probe(WebKitWebView* view) {
  if (!frame_probe_wanted()) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(probe_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(manager, channel);
  const std::string signal = std::string("script-message-received::") + channel;
  // Connected with the view as the handler's object, so the handler is disconnected once the view
  // is finalised and on_report never receives a dead view.
  g_signal_connect_object(manager, signal.c_str(), G_CALLBACK(on_report), view, GConnectFlags{});
}

#else

bool frame_probe_wanted() { return false; }

void install_frame_probe(WebKitWebView*) {}

#endif

}  // namespace obryn
