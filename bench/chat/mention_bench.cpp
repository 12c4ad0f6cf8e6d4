// The chat bench's mention mode: the first mentions of the player after a start, and the web
// view's own audio step by step.

#include "bench/chat/chat_modes.hpp"
#include "bench/chat/chat_rig.hpp"

namespace obryn::bench::chat {
// One mention of the signed-in player ("Tester"), pushed on the event stream; answers once the
// page shows it (or after 30 s).
void mention(Rig& rig, int id) {
  json m = message(id, std::time(nullptr));
  m["text"] = "@Tester ready? " + std::to_string(id);
  rig.service_.event("msg", m);
  const auto t0 = Clock::now();
  while (ms_since(t0) < 30000 && rig.run("return (CH.msgs.all || []).some((m) => m.id === arguments[0]);") != true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Steps through the page's audio one at a time, each timed inside the page (the call itself)
// and then watched for 4 s (what it left for the page's thread to do afterwards).
void audio_steps(Rig& rig, const std::vector<std::pair<std::string, std::string>>& steps) {
  for (const auto& [what, body] : steps) {
    rig.run(kLateTimer);
    const json took = rig.run("const t0 = performance.now(); const r = (() => {" + body +
                              "})(); return [performance.now() - t0, String(r)];");
    const auto after = stall(rig, 4);
    std::printf("    %-24s call %7.1f ms (%s); then slowest trivial call %6.0f ms, page timer late %6.0f ms\n",
                what.c_str(), took.is_array() ? took[0].get<double>() : -1,
                took.is_array() ? took[1].get<std::string>().c_str() : took.dump().c_str(), after.first, after.second);
    std::fflush(stdout);
  }
}

const std::vector<std::pair<std::string, std::string>> kContextSteps = {
      {"new AudioContext()", "window.__ctx = new AudioContext(); return window.__ctx.state;"},
      {"resume()", "window.__ctx.resume(); return window.__ctx.state;"},
      {"first oscillator node", R"JS(
        const c = window.__ctx; const o = c.createOscillator(); const g = c.createGain();
        o.connect(g); g.connect(c.destination); o.start(); o.stop(c.currentTime + 0.1); return c.state;)JS"},
      {"second oscillator node", R"JS(
        const c = window.__ctx; const o = c.createOscillator(); o.connect(c.destination);
        o.start(); o.stop(c.currentTime + 0.1); return c.state;)JS"},
};

int mentions(const std::string& program, bool steps_only) {
  std::printf("first mentions: program %s\n", program.c_str());
  TempDir cache;
  const char* runs[] = {"a first-ever start (empty cache folder)", "a later start (the cache the first left)"};
  for (const char* what : runs) {
    if (steps_only) break;
    Rig rig(program, cache.path());
    if (!rig.start()) return 1;
    std::printf("  %s:\n", what);
    // The stream opened before the sign-in ends at the next line it is sent, unread; the one
    // with the sign-in's token then takes the mentions.
    rig.service_.event("ping", json::object());
    if (!rig.service_.wait_for_stream(2, std::chrono::seconds(30))) {
      std::fprintf(stderr, "the signed-in stream never opened\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stall_line("before any mention:", stall(rig, 4));
    mention(rig, 1);
    stall_line("after the first mention:", stall(rig, 8));
    std::printf("    mentions that beeped: %s\n", rig.run("return CH.pinged.size;").dump().c_str());
    mention(rig, 2);
    stall_line("after a second mention:", stall(rig, 4));
  }
  Rig rig(program);
  if (!rig.start()) return 1;
  std::printf("  the web view's own audio step by step, in a fresh program (empty cache folder):\n");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  audio_steps(rig, kContextSteps);
  return 0;
}
}  // namespace obryn::bench::chat
