// A large answer and a large event through the page's bridge: the shell in this process (the
// real window, scheme, bridge and event path) with a dispatcher that answers "big" from a
// worker thread with a key-binding answer of the size at the key file's limit, and "ping" at
// once. The page asks for "big" and, until it arrives, calls "ping" back to back. Prints how
// long the page could not answer a trivial call (the slowest ping), the median ping, and when
// the answer was in the page's hands; then the same for one event of the same payload.
// Asserts nothing.
//
//   tests/support/own_display.sh build-test/bench/obryn_bridge_bench [--bindings N] [--runs N]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/commands/event_kinds.hpp"
#include "app/runtime/page_json.hpp"
#include "app/shell/event_sink.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/page/app_context.hpp"
#include "app/shell/shell.hpp"
#include "tests/e2e/shell/shell_wait.hpp"

namespace {

// The key-binding answer's shape: many small binding records and their section names.
nlohmann::json hotkeys_answer(long count) {
  nlohmann::json bindings = nlohmann::json::array();
  for (long i = 0; i < count; ++i)
    bindings.push_back({{"scope", "grid"},
                        {"name", std::string("k").append(std::to_string(i))},
                        {"value", "A"},
                        {"default", "A"},
                        {"section", i / 1000},
                        {"group", "Main commands"}});
  nlohmann::json sections = nlohmann::json::array();
  for (long i = 0; i <= count / 1000; ++i)
    sections.push_back(std::string("-- Section ").append(std::to_string(i)));
  return {{"bindings", std::move(bindings)}, {"sections", std::move(sections)}, {"grid", true},
          {"custom", false}};
}

// Runs an async function body in the page; its result as JSON.
nlohmann::json run_in_page(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string json = "null";
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* object, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), res, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          if (json) r->json = json;
          g_free(json);
          g_object_unref(value);
        } else {
          std::fprintf(stderr, "script failed: %s\n", error ? error->message : "?");
        }
        if (error) g_error_free(error);
        r->done = true;
      },
      &result);
  if (!obryn::test::spin_until([&] { return result.done; }, 120000)) {
    std::fprintf(stderr, "the page did not finish in two minutes\n");
    std::exit(1);
  }
  return nlohmann::json::parse(result.json);
}

// The page asks for the payload (by command or by event) and pings until it has it.
const char* const kMeasure = R"JS(
  const invoke = pageBridge.core.invoke;
  const pings = [];
  let done = false;
  const t0 = performance.now();
  let arrived = 0, count = 0;
  const got = (value) => { arrived = performance.now() - t0; count = value.bindings.length; done = true; };
  if (how === 'event') {
    if (!window.benchListening) {
      window.benchListening = true;
      pageBridge.event.listen('bench_big', (e) => window.benchGot(e.payload));
    }
    window.benchGot = got;
    invoke('big_event');
  } else {
    invoke('big').then(got);
  }
  while (!done) {
    const s = performance.now();
    await invoke('ping');
    pings.push(performance.now() - s);
  }
  pings.sort((a, b) => a - b);
  return { arrived: arrived, count: count, pings: pings.length,
           median: pings.length ? pings[pings.length >> 1] : 0,
           slowest: pings.length ? pings[pings.length - 1] : 0 };
)JS";

}  // namespace

int main(int argc, char** argv) {
  long count = 80000;  // about 8 MB as the bridge writes it
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bindings") == 0) count = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bridge bench: no display\n");
    return 1;
  }
  const auto answer = std::make_shared<const nlohmann::json>(hotkeys_answer(count));
  std::printf("answer: %ld bindings, %zu bytes as JSON\n", count,
              obryn::page_json(*answer).size());

  static const obryn::AppContext context = obryn::make_app_context(obryn::page_assets());
  auto loop = std::make_shared<obryn::GlibMainLoop>();
  auto events = std::make_shared<obryn::PageEventSink>(loop, obryn::app_event_kind);
  obryn::Shell shell(context, loop, [&](obryn::Invocation& call) {
    if (call.name == "ping") {
      call.reply->resolve(nullptr);
    } else if (call.name == "big") {
      std::thread([answer, reply = call.reply] { reply->resolve(*answer); }).detach();
    } else if (call.name == "big_event") {
      call.reply->resolve(nullptr);
      std::thread([answer, events] { events->emit("bench_big", *answer); }).detach();
    } else {
      return false;
    }
    return true;
  });
  events->attach(shell.bridge());
  if (!obryn::test::load_and_show(shell)) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }

  for (const char* how : {"answer", "event"}) {
    for (int run = 0; run < runs; ++run) {
      const nlohmann::json r =
          run_in_page(shell.web_view(), std::string("const how = '") + how + "';\n" + kMeasure);
      std::printf("%-6s run %d: in the page after %7.0f ms; %4d pings, median %5.1f ms, slowest %7.1f ms%s\n",
                  how, run + 1, r.value("arrived", 0.0), r.value("pings", 0), r.value("median", 0.0),
                  r.value("slowest", 0.0), r.value("count", 0L) == count ? "" : " (answer incomplete!)");
    }
  }
  return 0;
}
