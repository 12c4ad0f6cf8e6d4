// The key-binding commands through the real program and its page, on a game settings folder
// whose `_keydefaults.lua` is as large as the launcher reads: the launcher with "--automation",
// driven by WebKitWebDriver. The page reads the bindings, then saves a change, resets to the
// game's defaults and reads them again, each command when the one before it has landed, while
// the bench asks the page for a trivial call every few milliseconds. Prints, for each file
// shape, how long each command took to land in the page and the slowest trivial call while
// they ran; asserts nothing.
//
//   xvfb-run -a dbus-run-session -- build-test/bench/obryn_hotkeys_page_bench [--program PATH]
//
// --program runs another build of the launcher (an older one, for figures side by side).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/key_files.hpp"
#include "core/hotkeys/key_files.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/temp_dir.hpp"  // read_file, write_file
#include "tests/support/webdriver.hpp"

namespace {

using namespace obryn::test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kTargetMs = 500;
constexpr const char* kCommands[] = {"hotkeys_get", "hotkeys_save", "hotkeys_reset", "hotkeys_get"};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Started in the page and left running: each command is called when the one before it has
// settled; window.hkBench.landed holds each one's time in the page until it settled, and
// window.hkBench.failed the first failure.
constexpr const char* kRunCommands = R"JS(
  const [commands, binding] = arguments;
  const state = window.hkBench = { landed: [], failed: null, done: false };
  const argsOf = (cmd) => cmd === 'hotkeys_save'
      ? { changes: { [binding]: 'K' } } : {};
  (async () => {
    for (const cmd of commands) {
      const t0 = performance.now();
      try {
        await window.pageBridge.core.invoke(cmd, argsOf(cmd));
      } catch (e) {
        state.failed = cmd + ': ' + (typeof e === 'string' ? e : String(e));
        break;
      }
      state.landed.push(performance.now() - t0);
    }
    state.done = true;
  })();
  return true;
)JS";

struct Shape {
  const char* name;
  std::string (*file)(long);
  const char* binding;  // a binding the file holds, for the save to change
};

int run_shape(const Shape& shape, const std::string& program) {
  FakeHome fake;
  const std::string defaults = shape.file(static_cast<long>(obryn::kKeyFileMaxBytes));
  const auto folder = make_key_settings(fake);
  write_file(folder / "_keydefaults.lua", defaults);
  write_file(folder / "configuration.lua", hotkeys_fixture("configuration_grid.lua"));

  WebDriverOptions options;
  options.program = program;
  options.args = {"--automation"};
  options.env = private_home_env(fake.home());
  options.log = fake.home() / "program.log";
  auto started = WebDriverSession::start(options);
  if (!started) {
    std::fprintf(stderr, "cannot start the program: %s\n", started.error().c_str());
    return 1;
  }
  auto session = std::move(*started);
  if (auto page = session->wait_for_page(); !page) {
    std::fprintf(stderr, "no page: %s\n%s\n", page.error().c_str(), read_file(fake.home() / "program.log").c_str());
    return 1;
  }
  // Let the page's own start-up calls settle, so the pings measure the key commands.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  if (auto r = session->execute(kRunCommands, json::array({json(kCommands), shape.binding})); !r) {
    std::fprintf(stderr, "cannot start the commands: %s\n", r.error().c_str());
    return 1;
  }
  const auto t0 = Clock::now();
  double slowest = 0;
  // The slowest trivial call while each command ran (the one that had not landed when it was asked).
  std::vector<double> slowest_during(std::size(kCommands), 0.0);
  std::size_t running = 0;
  long pings = 0;
  json state;
  while (ms_since(t0) < 120000) {
    const auto p0 = Clock::now();
    auto r = session->execute("return window.hkBench;");
    const double took = ms_since(p0);
    slowest = std::max(slowest, took);
    if (running < slowest_during.size()) slowest_during[running] = std::max(slowest_during[running], took);
    ++pings;
    if (!r) {
      std::fprintf(stderr, "a trivial call failed: %s\n", r.error().c_str());
      return 1;
    }
    state = *r;
    if (state.is_object()) running = state.value("landed", json::array()).size();
    if (state.value("done", false)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double total = ms_since(t0);
  std::printf("%s: _keydefaults.lua %zu bytes\n", shape.name, defaults.size());
  const json landed = state.value("landed", json::array());
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    if (i < landed.size()) {
      std::printf("  %-14s landed in %7.0f ms, slowest trivial call meanwhile %5.0f ms\n", kCommands[i],
                  landed[i].get<double>(), slowest_during[i]);
    } else {
      std::printf("  %-14s did not land\n", kCommands[i]);
    }
  }
  if (state.contains("failed") && state["failed"].is_string()) {
    std::printf("  failed: %s\n", state["failed"].get<std::string>().c_str());
  }
  std::printf("  all four in %.0f ms; %ld trivial calls, the slowest %.0f ms (target under %.0f ms: %s)\n", total,
              pings, slowest, kTargetMs, slowest < kTargetMs ? "met" : "MISSED");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = OBRYN_PROGRAM_PATH;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) program = argv[++i];
  }
  const Shape shapes[] = {{"short bindings", obryn::bench::short_bindings, ":k7"},
                          {"one-word lines", obryn::bench::one_word_lines, ":a"}};
  int failures = 0;
  for (const auto& shape : shapes) failures += run_shape(shape, program);
  return failures == 0 ? 0 : 1;
}
