#include "bench/startup/download_run.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "bench/startup/proc_tree.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver.hpp"

namespace obryn::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr double target_stall_ms = 50;
constexpr double target_idle_mb = 250;
constexpr std::size_t file_count = 24;
constexpr std::size_t file_bytes = 8u << 20;  // 192 MiB in all

// Measures the longest gap between two turns of the page's event loop (a timer that re-arms
// itself at once), and counts the job's progress reports as they reach the page.
constexpr const char* probe_js = R"JS(
  if (!window.__probe) {
    const p = window.__probe = { max: 0, reports: 0, last: performance.now() };
    const tick = () => {
      const n = performance.now();
      p.max = Math.max(p.max, n - p.last);
      p.last = n;
      setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    window.pageBridge.event.listen('progress', () => { p.reports += 1; });
  }
  window.__probe.max = 0;
  window.__probe.reports = 0;
  return true;
)JS";

constexpr const char* play_js = R"JS(
  const play = document.getElementById('play');
  return { text: play.textContent, install: play.classList.contains('install'), enabled: !play.disabled };
)JS";

bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

bool download_run(const std::string& program) {
  test::TempDir home;
  test::FixtureMirror mirror;
  test::Publisher publisher{mirror.server};
  test::FileSet mod = {{"Obryn.module", "[module]\nname=Obryn\n"}};
  for (std::size_t i = 0; i < file_count; ++i)
    mod["Obryn/data/part" + std::to_string(i) + ".sga"] = test::noise(file_bytes, i + 1);
  publisher.publish("1.0", mod);
  ordered_json catalogue = {
      {"schema", 1},
      {"title", "bench"},
      {"channels", {{{"id", "main"}, {"name", "Obryn 1.0"}, {"version", "1.0"}, {"default", true}}}}};
  mirror.publish(catalogue.dump() + "\n");
  const fs::path game = home.path() / "game";
  test::write_file(game / "DOW2.exe", "game");
  const fs::path config = home.path() / ".config" / "ObrynLauncher";
  fs::create_directories(config);
  test::write_file(config / "settings.json",
                   json{{"extra_mirror", mirror.base_url()}, {"lan_share", false}, {"game_dir", game.string()}}.dump());

  test::WebDriverOptions options;
  options.program = program;
  options.args = {"--automation"};
  options.env = test::private_home_env(home.path());
  options.log = home.path() / "program.log";
  auto session = test::WebDriverSession::start(options);
  if (!session || !(*session)->wait_for_page()) {
    std::fprintf(stderr, "download run: cannot start the launcher\n");
    return false;
  }
  auto& s = **session;
  json play;
  auto look = [&] {
    auto r = s.execute(play_js);
    play = r ? *r : json();
    return r.has_value();
  };
  if (!eventually([&] { return look() && play.value("install", false) && play.value("enabled", false); }, 20s)) {
    std::fprintf(stderr, "download run: the page never offered the install: %s\n", play.dump().c_str());
    return false;
  }
  if (!s.execute(probe_js)) return false;
  std::this_thread::sleep_for(300ms);
  auto idle_probe = s.execute("return window.__probe.max;");
  s.execute(probe_js);

  const auto start = std::chrono::steady_clock::now();
  auto found = s.command("POST", "/element", {{"using", "css selector"}, {"value", "#play"}});
  if (!found || found->empty() || !s.command("POST", "/element/" + found->begin().value().get<std::string>() + "/click",
                                              json::object())) {
    std::fprintf(stderr, "download run: cannot press Play\n");
    return false;
  }
  if (!eventually([&] { return look() && !play.value("install", true) && play.value("enabled", false); }, 300s)) {
    std::fprintf(stderr, "download run: the install did not finish: %s\n", play.dump().c_str());
    return false;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto probe = s.execute("return window.__probe;");
  if (!probe) return false;
  const double mb = static_cast<double>(file_count * file_bytes) / 1e6;
  const int reports = (*probe)["reports"].get<int>();
  std::printf("download through the page: %.0f MB in %.1f s, %d progress reports (%.0f a second)\n", mb, secs,
              reports, reports / secs);
  std::printf("longest main-thread stall during the job: %.1f ms (idle before: %.1f ms; target: under %.0f ms)\n",
              (*probe)["max"].get<double>(), idle_probe ? idle_probe->get<double>() : -1.0, target_stall_ms);

  std::this_thread::sleep_for(10s);
  const int pid = find_program(program);
  long total = 0;
  std::printf("memory 10 s after the job (proportional set size):\n");
  for (const auto& p : tree_of(pid)) {
    const long kb = pss_kb(p.pid);
    std::printf("  %-24s pid %-7d %8.1f MB\n", p.name.c_str(), p.pid, kb / 1024.0);
    total += kb;
  }
  std::printf("  total %.1f MB (target: at most %.0f MB)\n", total / 1024.0, target_idle_mb);
  return true;
}

}  // namespace obryn::bench
