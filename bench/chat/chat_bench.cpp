// A busy players' chat through the real program: the launcher with "--automation", driven by
// WebKitWebDriver, signed in against the loopback community service, which pushes chat
// messages on its event stream. Prints figures; asserts nothing.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- build-test/bench/obryn_chat_bench
//       burst: 1,200 messages at 10 a second, then 15 s quiet; then how long the page takes
//       to answer a trivial call, the rows drawn and each process's memory.
//   ... obryn_chat_bench --minutes 30
//       soak: one message every 0.5 s, Online changes every 5 s, the visible tab switched every
//       30 s; each process's memory slope per 10 minutes, the web process's CPU and the longest
//       stall of the page (the slowest trivial call or tab switch).
//   ... obryn_chat_bench --switch
//       language switches with a long chat open: 600 messages fill the list to its bound, then
//       the language goes round the five three times the way the settings menu switches it;
//       each switch's time in the page (script and layout) and until the page answers again.
//   ... obryn_chat_bench --busy [--program PATH]
//       a busy room: 20 messages a second from 300 authors, some mentioning each other; 60 s
//       at the newest, then (in a fresh program) 5 minutes with the list scrolled up to read;
//       the longest stall of the page (the slowest trivial call), the rows drawn and the web
//       process's memory, then how long the view takes to show the newest once scrolled back.
//       PATH runs another build of the launcher (an older one, for comparison).
//   ... obryn_chat_bench --back RATE [--late MS] [--program PATH]
//       a return to the newest at RATE messages a second while the newest read is answered MS
//       late (3000 unless given), then a small scroll up onto the rows that came live, or onto
//       the old rows above them: the longest stall of the page, the ids missing between the
//       rows shown and how far the row being read moved.
//   ... obryn_chat_bench --held RATE [--program PATH]
//       a held list at its bound (1,500 messages) at RATE messages a second: the longest stall
//       of the page during older pages, the read down to the newest and tab switches.
//   ... obryn_chat_bench --mention [--program PATH]
//       the first mentions of the signed-in player after the start, twice: in a program with
//       an empty cache folder (a first-ever start: no sound library registry yet), then in a
//       second program with the cache the first left; for each the slowest trivial call and
//       how late the page's own timer ran, before the mention, after the first and after a
//       second one. Then, in a fresh program, the web view's own audio step by step (an audio
//       context, its resume, its first node), each timed and then watched.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/startup/proc_tree.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver.hpp"

namespace {

using namespace obryn::bench;
using namespace obryn::test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kSteamId = "76561197960287930";
constexpr int kRowBound = 500;  // the page's bound on a chat list
constexpr double kWebTargetMb = 800;
constexpr double kAnswerTargetMs = 2000;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A field of /proc/PID/smaps_rollup in kB (0 when the process is gone).
long rollup_kb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  while (in >> key) {
    if (key == field + ":") {
      long v = 0;
      in >> v;
      return v;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

// User and system time of a process in seconds.
double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto close = line.rfind(')');
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> f;
  std::string field;
  while (rest >> field) f.push_back(field);
  if (f.size() < 13) return 0;
  return (std::strtod(f[11].c_str(), nullptr) + std::strtod(f[12].c_str(), nullptr)) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Procs {
  int launcher = 0, web = 0, network = 0;
};

Procs find_procs() {
  Procs p;
  for (const auto& info : tree_of(getpid())) {
    if (info.name.rfind("obryn-launcher", 0) == 0) p.launcher = info.pid;
    else if (info.name.rfind("WebKitWebProces", 0) == 0) p.web = info.pid;
    else if (info.name.rfind("WebKitNetworkPr", 0) == 0) p.network = info.pid;
  }
  return p;
}

json message(int id, std::time_t ts) {
  static const char* names[] = {"Vex", "Ann", "Brother Kell", "Orsk", "Lena", "Mik", "Tor", "Yui"};
  std::string text = "message " + std::to_string(id) + ": ";
  for (int i = 0; i < id % 7 + 1; ++i) text += "for the Emperor ";
  const int who = id % 8;
  return {{"id", id}, {"room", "all"}, {"steam", "7656119800000000" + std::to_string(who)},
          {"name", names[who]}, {"avatar", ""}, {"text", text}, {"ts", ts}};
}

// A message of a busy room: 300 authors, every fourth message mentioning another of them.
json busy_message(int id) {
  const int who = (id * 7919) % 300;
  std::string text = "message " + std::to_string(id) + " for the Emperor";
  if (id % 4 == 0) text += " @Player " + std::to_string((id * 104729) % 300);
  return {{"id", id}, {"room", "all"}, {"steam", "76561198" + std::to_string(100000000 + who)},
          {"name", "Player " + std::to_string(who)}, {"avatar", ""}, {"text", text}, {"ts", std::time(nullptr)}};
}

class Rig {
 public:
  explicit Rig(std::string program = OBRYN_PROGRAM_PATH, std::filesystem::path cache = {})
      : program_(std::move(program)), cache_(std::move(cache)) {}

  bool start() {
    const auto steam = home_.path() / ".local/share/Steam";
    std::filesystem::create_directories(steam / "steamapps");
    FakeHome::write_login_users(steam, kSteamId, "Tester");
    service_.stream();
    service_.answer("POST", "/ladder/api/c/local",
                    Answer::ok(json{{"ok", true}, {"token", "bench-token"}, {"steam", kSteamId}, {"name", "Tester"}}.dump()));
    service_.answer("GET", "/ladder/api/c/msgs", Answer::ok(R"({"msgs":[]})"));
    service_.answer("POST", "/ladder/api/c/hello", Answer::ok(R"({"ok":true,"signed_in":true})"));
    service_.answer("POST", "/ladder/api/c/me", Answer::ok(R"({"ok":true,"rating":1512,"stats":{"games":4,"wins":3,"losses":1}})"));
    service_.answer("GET", "/ladder/api/c/live", Answer::ok(snapshot(0).dump()));
    service_.answer("GET", "/ladder/api/rooms", Answer::ok(R"({"rooms":[]})"));
    service_.answer("GET", "/ladder/api/mm/live", Answer::ok(R"({"searching":[],"matches":[]})"));
    WebDriverOptions options;
    options.program = program_;
    options.args = {"--automation"};
    options.env = private_home_env(home_.path());
    if (!cache_.empty()) options.env["XDG_CACHE_HOME"] = cache_.string();
    options.env["OBRYN_TEST_API_PORT"] = std::to_string(service_.port());
    options.log = home_.path() / "program.log";
    auto started = WebDriverSession::start(options);
    if (!started) return fail("cannot start the program: " + started.error());
    session_ = std::move(*started);
    if (auto page = session_->wait_for_page(); !page) return fail("no page: " + page.error());
    if (!service_.wait_for_stream(1, std::chrono::seconds(30))) return fail("the stream never opened");
    const auto t0 = Clock::now();
    while (run("return !!document.getElementById('chOut');") != true) {
      if (ms_since(t0) > 30000) return fail("not signed in");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    procs_ = find_procs();
    if (!procs_.launcher || !procs_.web) return fail("launcher or web process not found");
    return true;
  }

  static json snapshot(int n) {
    json users = json::object(), launcher = json::array();
    for (int i = 0; i < 20; ++i) {
      const std::string sid = "7656119800001" + std::to_string(1000 + i);
      users[sid] = {{"name", "P" + std::to_string(i)}, {"rating", 1400 + i + n}};
      launcher.push_back({{"steam", sid}, {"state", "menu"}});
    }
    return {{"users", users}, {"searching", json::array()}, {"ingame", json::array()}, {"launcher", launcher}};
  }

  // One round of Online changes: a player starts and stops searching, a match moves on, and
  // every sixth round a whole new snapshot.
  void online_round(int n) {
    const std::string sid = "7656119800001" + std::to_string(1000 + n % 20);
    service_.event("presence", {{"steam", sid}, {"group", n % 2 ? "searching" : "launcher"},
                                {"mode", "1v1"}, {"race", "sm"}, {"since", std::time(nullptr)}, {"state", "menu"}});
    service_.event("match", {{"id", n % 3}, {"mode", "1v1"}, {"map", "2p_fata_morgana"}, {"state", "playing"},
                             {"started", std::time(nullptr) - 60},
                             {"team1", json::array({{{"steam", sid}, {"race", "sm"}}})},
                             {"team2", json::array()}, {"watchers", json::array()}});
    if (n % 6 == 5) service_.event("online", snapshot(n));
  }

  json run(const std::string& body, const json& args = json::array()) {
    auto r = session_->execute(body, args);
    return r ? *r : json("error: " + r.error());
  }
  json run_async(const std::string& body, const json& args) {
    auto r = session_->execute_async(body, args);
    return r ? *r : json("error: " + r.error());
  }

  // Wall time of a trivial call through the page, in ms.
  double poke() {
    const auto t0 = Clock::now();
    run("return 1;");
    return ms_since(t0);
  }

  int rows() {
    const json n = run("return document.querySelectorAll('#chMsgs .ch-msg').length;");
    return n.is_number() ? n.get<int>() : -1;
  }

  CommunityService service_;
  Procs procs_;

 private:
  bool fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::error_code ec;
    if (std::filesystem::exists(home_.path() / "program.log", ec))
      std::fprintf(stderr, "--- program.log\n%s\n", read_file(home_.path() / "program.log").c_str());
    return false;
  }

  std::string program_;
  std::filesystem::path cache_;
  TempDir home_;
  std::unique_ptr<WebDriverSession> session_;
};

void print_memory(const Procs& p) {
  const std::pair<const char*, int> list[] = {{"launcher", p.launcher}, {"web", p.web}, {"network", p.network}};
  for (const auto& [name, pid] : list) {
    if (!pid) continue;
    std::printf("  %-9s pss %7.1f MB  anonymous %7.1f MB\n", name, rollup_kb(pid, "Pss") / 1024.0,
                rollup_kb(pid, "Anonymous") / 1024.0);
  }
}

int burst() {
  Rig rig;
  if (!rig.start()) return 1;
  std::printf("burst: 1200 messages at 10 a second, then 15 s\n");
  std::fflush(stdout);
  std::atomic<bool> pushing{true};
  std::thread pusher([&] {
    auto next = Clock::now();
    for (int id = 1; id <= 1200; ++id) {
      rig.service_.event("msg", message(id, std::time(nullptr)));
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
    pushing = false;
  });
  double worst = 0;
  const auto t0 = Clock::now();
  auto next_line = t0 + std::chrono::seconds(20);
  while (pushing) {
    const double took = rig.poke();
    worst = std::max(worst, took);
    if (Clock::now() >= next_line) {
      std::printf("  %3.0f s: trivial call %.0f ms, rows %d, web pss %.0f MB\n", ms_since(t0) / 1000, took, rig.rows(),
                  rollup_kb(rig.procs_.web, "Pss") / 1024.0);
      std::fflush(stdout);
      next_line += std::chrono::seconds(20);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  pusher.join();
  std::this_thread::sleep_for(std::chrono::seconds(15));
  const double answer = rig.poke();
  const int rows = rig.rows();
  const double web_mb = rollup_kb(rig.procs_.web, "Pss") / 1024.0;
  std::printf("  trivial call after the burst: %.0f ms (target under %.0f)\n", answer, kAnswerTargetMs);
  std::printf("  slowest trivial call during the burst: %.0f ms\n", worst);
  std::printf("  rows drawn: %d (bound %d)\n", rows, kRowBound);
  std::printf("  newest row: %s\n", rig.run("const r = document.querySelectorAll('#chMsgs .ch-msg .ch-text'); "
                                            "return r.length ? r[r.length - 1].textContent.slice(0, 13) : '';").dump().c_str());
  print_memory(rig.procs_);
  std::printf("  web process %s %.0f MB\n", web_mb < kWebTargetMb ? "under" : "OVER", kWebTargetMb);
  return 0;
}

int lang_switch() {
  Rig rig;
  if (!rig.start()) return 1;
  // Five minutes apart, so that the list spans two days and draws its day headings; in bursts
  // small enough that the launcher hands the page every message.
  const std::time_t start = std::time(nullptr) - 600 * 300;
  for (int id = 1; id <= 600; ++id) {
    rig.service_.event("msg", message(id, start + id * 300));
    if (id % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const auto t0 = Clock::now();
  while (rig.rows() != kRowBound) {
    if (ms_since(t0) > 30000) {
      std::fprintf(stderr, "the chat never reached %d rows (%d)\n", kRowBound, rig.rows());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("language switch with %d chat rows drawn: 3 rounds of ru, es, fr, de, en\n", rig.rows());
  const char* languages[] = {"ru", "es", "fr", "de", "en"};
  std::vector<double> in_page, answered;
  for (int round = 0; round < 3; ++round) {
    for (const char* language : languages) {
      const auto s0 = Clock::now();
      const json took = rig.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        const t0 = performance.now();
        saveSetting('lang', arguments[0]).then(() => {
          void document.body.offsetHeight;
          done(document.documentElement.lang === arguments[0] ? performance.now() - t0 : -1);
        });
      )JS", json::array({language}));
      rig.poke();
      const double wall = ms_since(s0);
      if (!took.is_number() || took.get<double>() < 0) {
        std::fprintf(stderr, "the switch to %s failed: %s\n", language, took.dump().c_str());
        return 1;
      }
      in_page.push_back(took.get<double>());
      answered.push_back(wall);
    }
  }
  auto line = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-34s median %6.0f ms  fastest %6.0f ms  slowest %6.0f ms\n", what, v[v.size() / 2], v.front(),
                v.back());
  };
  line("in the page (script and layout):", in_page);
  line("until the page answers again:", answered);
  std::printf("  rows drawn after the switches: %d\n", rig.rows());
  return 0;
}

// Least-squares slope of (minutes, MB) in MB per 10 minutes.
double slope_per_10min(const std::vector<std::pair<double, double>>& pts) {
  if (pts.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : pts) { sx += x; sy += y; sxx += x * x; sxy += x * y; }
  const double n = static_cast<double>(pts.size());
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : 10 * (n * sxy - sx * sy) / d;
}

int soak(int minutes) {
  Rig rig;
  if (!rig.start()) return 1;
  std::printf("soak: %d minutes, a message every 0.5 s, Online changes every 5 s, tab switch every 30 s\n", minutes);
  std::fflush(stdout);
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::minutes(minutes);
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    auto next = Clock::now();
    int id = 1;
    while (!stop && Clock::now() < end) {
      rig.service_.event("msg", message(id, std::time(nullptr)));
      if (id % 10 == 0) rig.online_round(id / 10);
      ++id;
      next += std::chrono::milliseconds(500);
      std::this_thread::sleep_until(next);
    }
  });
  const char* tabs[] = {"ru", "en", "dev", "all"};
  int tab = 0;
  double worst_poke = 0, worst_switch = 0;
  int switches = 0, slow_switches = 0;
  std::map<std::string, std::vector<std::pair<double, double>>> mem;
  const std::pair<const char*, int> procs[] = {
      {"launcher", rig.procs_.launcher}, {"web", rig.procs_.web}, {"network", rig.procs_.network}};
  double cpu0 = cpu_seconds(rig.procs_.web);
  auto next_switch = t0 + std::chrono::seconds(30);
  auto next_sample = t0;
  auto next_line = t0 + std::chrono::minutes(5);
  double cpu_first_min = -1;
  while (Clock::now() < end) {
    worst_poke = std::max(worst_poke, rig.poke());
    const auto now = Clock::now();
    if (now >= next_switch) {
      const auto s0 = Clock::now();
      rig.run(std::string("document.querySelector('.ch-tab[data-room=") + tabs[tab++ % 4] + "]').click(); return 1;");
      const double took = ms_since(s0);
      worst_switch = std::max(worst_switch, took);
      ++switches;
      if (took > 2000) ++slow_switches;
      next_switch += std::chrono::seconds(30);
    }
    if (now >= next_sample) {
      const double at_min = std::chrono::duration<double>(now - t0).count() / 60;
      for (const auto& [name, pid] : procs) {
        if (pid) mem[std::string(name) + " pss"].push_back({at_min, rollup_kb(pid, "Pss") / 1024.0});
        if (pid) mem[std::string(name) + " anon"].push_back({at_min, rollup_kb(pid, "Anonymous") / 1024.0});
      }
      if (cpu_first_min < 0 && at_min >= 1) cpu_first_min = cpu_seconds(rig.procs_.web);
      next_sample += std::chrono::seconds(10);
    }
    if (now >= next_line) {
      std::printf("  %3.0f min: web pss %.0f MB, web cpu %.0f s, rows %d, worst call %.0f ms, worst switch %.0f ms\n",
                  std::chrono::duration<double>(now - t0).count() / 60, rollup_kb(rig.procs_.web, "Pss") / 1024.0,
                  cpu_seconds(rig.procs_.web) - cpu0, rig.rows(), worst_poke, worst_switch);
      std::fflush(stdout);
      next_line += std::chrono::minutes(5);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  stop = true;
  pusher.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds(rig.procs_.web) - cpu0;
  std::printf("results after %.1f minutes:\n", secs / 60);
  for (const auto& [name, pts] : mem) {
    // The first minute is the page settling in, not a trend.
    std::vector<std::pair<double, double>> later;
    for (const auto& p : pts) if (p.first >= 1) later.push_back(p);
    std::printf("  %-13s start %7.1f MB  end %7.1f MB  slope %+7.2f MB per 10 min\n", name.c_str(),
                pts.front().second, pts.back().second, slope_per_10min(later));
  }
  std::printf("  web process CPU: %.1f%% of a core on average", 100 * cpu / secs);
  if (cpu_first_min >= 0 && secs > 60)
    std::printf(" (%.1f%% after the first minute)", 100 * (cpu_seconds(rig.procs_.web) - cpu_first_min) / (secs - 60));
  std::printf("\n  longest stall: trivial call %.0f ms, tab switch %.0f ms; %d tab switches, %d over 2 s\n",
              worst_poke, worst_switch, switches, slow_switches);
  std::printf("  rows drawn at the end: %d (bound %d)\n", rig.rows(), kRowBound);
  print_memory(rig.procs_);
  return 0;
}


// Pushes busy_message from `first` on at `per_second` (20 unless given) until `stop`; answers
// the last id pushed.
class Pusher {
 public:
  Pusher(Rig& rig, int first, int per_second = 20) : rig_(rig), next_id_(first) {
    thread_ = std::thread([this, per_second] {
      auto next = Clock::now();
      while (!stop_) {
        rig_.service_.event("msg", busy_message(next_id_));
        ++next_id_;
        next += std::chrono::microseconds(1000000 / per_second);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Pusher() { halt(); }
  int pushed() const { return next_id_ - 1; }
  int halt() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return next_id_ - 1;
  }

 private:
  Rig& rig_;
  std::atomic<bool> stop_{false};
  std::atomic<int> next_id_;
  std::thread thread_;
};

// Inside the page: how late a 20 ms timer ran at worst since the last look (the page's own
// longest stall, without the WebDriver round trip), and the slowest run of the chat's handling
// of a message (chEvent, and chDrawNew where it runs apart), in ms.
const char* const kLateTimer = R"JS(
  if (!window.__late) {
    window.__late = { worst: 0, last: performance.now(), script: 0 };
    setInterval(() => {
      const t = performance.now();
      window.__late.worst = Math.max(window.__late.worst, t - window.__late.last - 20);
      window.__late.last = t;
    }, 20);
    for (const name of ['chEvent', 'chDrawNew']) {
      const fn = window[name];
      window[name] = function (...args) {
        const t0 = performance.now();
        try { return fn.apply(this, args); } finally {
          window.__late.script = Math.max(window.__late.script, performance.now() - t0);
        }
      };
    }
  }
  const w = [window.__late.worst, window.__late.script];
  window.__late.worst = 0;
  window.__late.script = 0;
  return w;
)JS";

// Pokes the page every 250 ms for `seconds`, printing a line every `every` seconds; answers the
// slowest call and fills `mem` with (minutes, web PSS in MB) samples.
double watch(Rig& rig, int seconds, int every, std::vector<std::pair<double, double>>& mem) {
  rig.run(kLateTimer);
  double late = 0;
  double script = 0;
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  auto next_line = t0 + std::chrono::seconds(every);
  double worst = 0;
  while (Clock::now() < end) {
    const double took = rig.poke();
    worst = std::max(worst, took);
    if (Clock::now() >= next_line) {
      const double mb = rollup_kb(rig.procs_.web, "Pss") / 1024.0;
      mem.push_back({ms_since(t0) / 60000, mb});
      const json in_page = rig.run(kLateTimer);
      const bool got = in_page.is_array() && in_page.size() == 2;
      const double l = got ? in_page[0].get<double>() : -1;
      const double sc = got ? in_page[1].get<double>() : -1;
      late = std::max(late, l);
      script = std::max(script, sc);
      std::printf("  %4.0f s: slowest call so far %6.0f ms, page timer late %5.0f ms, chat script %5.1f ms, rows %5d, "
                  "web pss %6.0f MB\n", ms_since(t0) / 1000, worst, l, sc, rig.rows(), mb);
      std::fflush(stdout);
      next_line += std::chrono::seconds(every);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::printf("  the page's own timer ran at most %.0f ms late; the slowest chat handling of a message took %.1f ms\n",
              late, script);
  return worst;
}

void busy_summary(const char* what, double worst, Rig& rig, const std::vector<std::pair<double, double>>& mem) {
  std::printf("  %s: longest stall %.0f ms (target under 100), rows drawn %d\n", what, worst, rig.rows());
  // Memory once the list is full: the second half of the samples.
  std::vector<std::pair<double, double>> late(mem.begin() + static_cast<long>(mem.size() / 2), mem.end());
  if (!mem.empty())
    std::printf("  web pss first %.0f MB, last %.0f MB, slope over the second half %+.1f MB per 10 min\n",
                mem.front().second, mem.back().second, slope_per_10min(late));
  print_memory(rig.procs_);
  std::fflush(stdout);
}

int busy(const std::string& program) {
  std::printf("busy room: 20 messages a second from 300 authors; program %s\n", program.c_str());
  {
    Rig rig(program);
    if (!rig.start()) return 1;
    std::printf("at the newest, 60 s:\n");
    std::fflush(stdout);
    Pusher pusher(rig, 1);
    std::vector<std::pair<double, double>> mem;
    const double worst = watch(rig, 60, 10, mem);
    pusher.halt();
    busy_summary("at the newest", worst, rig, mem);
  }
  Rig rig(program);
  if (!rig.start()) return 1;
  std::printf("scrolled up to read, 5 minutes (after 30 s at the newest):\n");
  std::fflush(stdout);
  Pusher pusher(rig, 1);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = Math.round(box.scrollHeight / 2); return 1;");
  std::vector<std::pair<double, double>> mem;
  const double worst = watch(rig, 300, 30, mem);
  busy_summary("scrolled up", worst, rig, mem);
  // Back to the newest while the room goes on: until the newest row is one pushed after the
  // scroll and the list is back within its bound.
  const int sent = pusher.halt();
  json newest_100 = json::array();
  for (int id = std::max(1, sent - 99); id <= sent; ++id) newest_100.push_back(busy_message(id));
  rig.service_.answer("GET", "/ladder/api/c/msgs", Answer::ok(json{{"msgs", newest_100}}.dump()));
  const auto t0 = Clock::now();
  rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return 1;");
  const std::string newest = "message " + std::to_string(sent) + " ";
  double back = -1;
  while (ms_since(t0) < 300000) {
    const json last = rig.run("const r = document.querySelectorAll('#chMsgs .ch-msg .ch-text'); "
                              "return r.length ? r[r.length - 1].textContent : '';");
    if (last.is_string() && last.get<std::string>().rfind(newest, 0) == 0 && rig.rows() <= kRowBound) {
      back = ms_since(t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (back < 0) std::printf("  back at the newest: not within 5 minutes (rows %d)\n", rig.rows());
  else std::printf("  back at the newest: %.0f ms, rows %d\n", back, rig.rows());
  return 0;
}


// The history the service keeps of a room fed by a Pusher (ids 1 to `newest`, one after the
// other): the newest 100, 100 before an id, or everything after one. While `late` is set, a read
// of the newest 100 is answered that many ms after it was asked, with the newest as they stood
// when it was asked.
class History {
 public:
  void serve(CommunityService& service) {
    service.answer("GET", "/ladder/api/c/msgs", [this](const RecordedRequest& r) {
      const std::string q = query_of(r);
      auto num = [&](const std::string& key) -> long {
        const auto at = q.find(key + "=");
        return at == std::string::npos ? -1 : std::atol(q.c_str() + at + key.size() + 1);
      };
      const long top = newest.load();
      const long before = num("before"), after = num("after");
      long lo = std::max(1L, top - 99), hi = top;
      if (before >= 0) lo = std::max(1L, before - 100), hi = before - 1;
      if (after >= 0) lo = after + 1, hi = std::min(top, after + 500);
      json msgs = json::array();
      for (long id = lo; id <= hi; ++id) msgs.push_back(busy_message(static_cast<int>(id)));
      Answer a = Answer::ok(json{{"ok", true}, {"msgs", msgs}}.dump());
      if (before < 0 && after < 0 && late.load() > 0) a.after(std::chrono::milliseconds(late.load()));
      return a;
    });
  }
  std::atomic<long> newest{0};
  std::atomic<int> late{0};
};

// The message rows on screen: their ids in order (read from the text), the ids missing between
// the first and the last (the service's ids run one after the other), and the row being read
// (the first wholly in view) with its distance from the list's top edge.
const char* const kShownRows = R"JS(
  const box = document.getElementById('chMsgs');
  const edge = box.getBoundingClientRect().top;
  const rows = Array.from(box.querySelectorAll('.ch-msg'));
  const ids = rows.map((r) => Number((r.querySelector('.ch-text').textContent.match(/^message (\d+)/) || [])[1]));
  let missing = 0; const holes = [];
  for (let i = 1; i < ids.length; i++) if (ids[i] > ids[i - 1] + 1) {
    missing += ids[i] - ids[i - 1] - 1;
    if (holes.length < 4) holes.push('#' + (ids[i - 1] + 1) + '-#' + (ids[i] - 1));
  }
  const read = rows.find((r) => r.getBoundingClientRect().top >= edge);
  return { rows: ids.length, first: ids[0] || 0, last: ids.at(-1) || 0, missing, holes: holes.join(' '),
           read: read ? ids[rows.indexOf(read)] : 0, top: read ? read.getBoundingClientRect().top - edge : 0,
           end: box.scrollHeight - box.scrollTop - box.clientHeight <= 30 };
)JS";

// The place of message `id` in the list's view (its top from the list's top edge), or null
// when it is not drawn.
const char* const kRowTop = R"JS(
  const box = document.getElementById('chMsgs');
  const row = Array.from(box.querySelectorAll('.ch-msg')).find((r) =>
    r.querySelector('.ch-text').textContent.startsWith('message ' + arguments[0] + ' '));
  return row ? row.getBoundingClientRect().top - box.getBoundingClientRect().top : null;
)JS";

// A return to the newest in a busy room while the newest read is answered late: `rate`
// messages a second; 20 s at the newest, 40 s scrolled up to read (long enough for the held
// list to reach its bound), then the player scrolls to the end and, 0.3 s later, a little up
// again: onto the rows that came live, or onto the old rows above them. Then 10 s watched: the
// longest stall of the page, the ids missing between the rows shown, and how far the row being
// read moved.
int back_to_newest(const std::string& program, int rate, int late_ms) {
  std::printf("back to the newest at %d messages a second, the newest read answered %d ms late; program %s\n", rate,
              late_ms, program.c_str());
  const std::pair<const char*, bool> ways[] = {{"onto the rows that came live", true},
                                               {"onto the old rows above them", false}};
  for (const auto& [where, live] : ways) {
    Rig rig(program);
    History history;
    history.serve(rig.service_);
    if (!rig.start()) return 1;
    Pusher pusher(rig, 1, rate);
    auto follow = [&](int seconds) {
      const auto end = Clock::now() + std::chrono::seconds(seconds);
      while (Clock::now() < end) {
        history.newest = pusher.pushed();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
    std::thread keep([&] { follow(75); });
    std::this_thread::sleep_for(std::chrono::seconds(20));
    rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = Math.round(box.scrollHeight / 2); return 1;");
    std::this_thread::sleep_for(std::chrono::seconds(40));
    history.late = late_ms;
    rig.run(kLateTimer);
    const int at_return = pusher.pushed();
    rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return 1;");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (live) {
      rig.run("document.getElementById('chMsgs').scrollTop -= 150; return 1;");
    } else {
      // Twelve rows above the first row that came after the return, or the top of the list.
      rig.run(R"JS(
        const box = document.getElementById('chMsgs');
        const rows = Array.from(box.querySelectorAll('.ch-msg'));
        const ids = rows.map((r) => Number((r.querySelector('.ch-text').textContent.match(/^message (\d+)/) || [])[1]));
        const i = Math.max(0, ids.findIndex((id) => id > arguments[0]) - 12);
        box.scrollTop += rows[i].getBoundingClientRect().top - box.getBoundingClientRect().top;
        return 1;)JS", json::array({at_return}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const json before = rig.run(kShownRows);
    const auto t0 = Clock::now();
    double worst = 0;
    while (ms_since(t0) < late_ms + 7000) {
      worst = std::max(worst, rig.poke());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const json in_page = rig.run(kLateTimer);
    const json after = rig.run(kShownRows);
    const json moved = rig.run(kRowTop, json::array({before.value("read", 0)}));
    keep.join();
    pusher.halt();
    std::printf("  %s: before the answer %s\n", where, before.dump().c_str());
    std::printf("    after it: rows %d (#%d-#%d), ids missing between them %d %s\n", after.value("rows", 0),
                after.value("first", 0), after.value("last", 0), after.value("missing", 0),
                after.value("holes", std::string()).c_str());
    if (moved.is_number())
      std::printf("    row read #%d: %.0f px -> %.0f px\n", before.value("read", 0), before.value("top", 0.0),
                  moved.get<double>());
    else
      std::printf("    row read #%d: %.0f px -> gone from the list\n", before.value("read", 0), before.value("top", 0.0));
    std::printf("    longest stall: slowest trivial call %.0f ms, page timer late %.0f ms\n", worst,
                in_page.is_array() ? in_page[0].get<double>() : -1);
    std::fflush(stdout);
  }
  return 0;
}

// A held list at its bound in a busy room: `rate` messages a second; 15 s at the newest, then
// the view scrolled halfway up and held until the list holds 1,500 messages. Then, each while
// the room goes on: older pages (the view taken to the list's top five times), the read down to
// the newest (the view taken to the end of the rows every half second, 40 s) and tab switches
// (another room and back, six times). For each, the longest
// stall of the page (the slowest trivial call, and how late the page's own 20 ms timer ran).
int held(const std::string& program, int rate) {
  std::printf("a held list of 1500 messages at %d messages a second; program %s\n", rate, program.c_str());
  Rig rig(program);
  History history;
  if (!rig.start()) return 1;
  // After the start, whose own answer to a history read would stand otherwise.
  history.serve(rig.service_);
  Pusher pusher(rig, 1, rate);
  std::atomic<bool> going{true};
  std::thread keep([&] {
    while (going) {
      history.newest = pusher.pushed();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(15));
  rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = Math.round(box.scrollHeight / 2); return 1;");
  const auto t0 = Clock::now();
  while (ms_since(t0) < 90000 && rig.rows() < 1500) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("  rows drawn once held: %d\n", rig.rows());
  auto watch_for = [&](int ms) {
    double worst = 0;
    const auto s0 = Clock::now();
    while (ms_since(s0) < ms) {
      worst = std::max(worst, rig.poke());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return worst;
  };
  double worst_all = 0, late_all = 0;
  // The slowest single run of the chat's drawing, in the page's own time.
  rig.run(R"JS(
    window.__draw = 0;
    for (const name of ['chRender', 'chDrawNew', 'chShowRoom']) {
      const fn = window[name];
      window[name] = function (...args) {
        const t0 = performance.now();
        try { return fn.apply(this, args); } finally {
          const took = performance.now() - t0;
          if (took > window.__draw) { window.__draw = took; window.__drawName = name; }
        }
      };
    }
    return 1;)JS");
  auto phase = [&](const char* what, const std::function<void(int)>& step, int steps, int ms) {
    rig.run(kLateTimer);
    rig.run("window.__draw = 0; window.__drawName = ''; return 1;");
    double worst = 0;
    for (int i = 0; i < steps; ++i) {
      step(i);
      worst = std::max(worst, watch_for(ms));
    }
    const json in_page = rig.run(kLateTimer);
    const double late = in_page.is_array() ? in_page[0].get<double>() : -1;
    worst_all = std::max(worst_all, worst);
    late_all = std::max(late_all, late);
    const json first = rig.run("const m = (CH.msgs.all || [])[0]; return m ? m.id : 0;");
    const json draw = rig.run("return [Math.round(window.__draw), window.__drawName || ''];");
    std::printf("    %-22s slowest trivial call %6.0f ms, page timer late %6.0f ms, slowest drawing call %s ms, rows %d "
                "from #%s\n", what, worst, late, draw.dump().c_str(), rig.rows(), first.dump().c_str());
    std::fflush(stdout);
  };
  phase("older pages:", [&](int) { rig.run("document.getElementById('chMsgs').scrollTop = 0; return 1;"); }, 5, 3000);
  // Read down: the view taken to the end of the rows held every half second until it follows
  // the newest again.
  const auto d0 = Clock::now();
  phase("read down to the newest:", [&](int) {
    rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return 1;");
  }, 80, 450);
  std::printf("    read down: %s after %.0f s\n",
              rig.run("return CH.held;").is_null() ? "following the newest" : "still held", ms_since(d0) / 1000);
  phase("tab switches:", [&](int i) {
    rig.run("document.querySelector('.ch-tab[data-room=\"' + arguments[0] + '\"]').click(); return 1;",
            json::array({i % 2 ? "all" : "ru"}));
  }, 6, 1500);
  going = false;
  keep.join();
  pusher.halt();
  std::printf("  longest stall: slowest trivial call %.0f ms, page timer late %.0f ms\n", worst_all, late_all);
  return 0;
}

// Pokes the page every 50 ms for `seconds`: the slowest trivial call and how late the page's
// own 20 ms timer ran at worst meanwhile, in ms.
std::pair<double, double> stall(Rig& rig, int seconds) {
  rig.run(kLateTimer);
  double worst = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    worst = std::max(worst, rig.poke());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const json in_page = rig.run(kLateTimer);
  const double late = in_page.is_array() && in_page.size() == 2 ? in_page[0].get<double>() : -1;
  return {worst, late};
}

void stall_line(const char* what, std::pair<double, double> s) {
  std::printf("    %-28s slowest trivial call %6.0f ms, page timer late %6.0f ms\n", what, s.first, s.second);
  std::fflush(stdout);
}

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

}  // namespace

int main(int argc, char** argv) {
  int minutes = 0;
  bool switches = false;
  bool busy_room = false;
  bool mention_first = false;
  bool steps_only = false;
  int back_rate = 0;
  int back_late = 3000;
  int held_rate = 0;
  std::string program = OBRYN_PROGRAM_PATH;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) minutes = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--switch") == 0) switches = true;
    else if (std::strcmp(argv[i], "--busy") == 0) busy_room = true;
    else if (std::strcmp(argv[i], "--mention") == 0) mention_first = true;
    else if (std::strcmp(argv[i], "--steps") == 0) steps_only = true;
    else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) program = argv[++i];
    else if (std::strcmp(argv[i], "--back") == 0 && i + 1 < argc) back_rate = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--late") == 0 && i + 1 < argc) back_late = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--held") == 0 && i + 1 < argc) held_rate = std::atoi(argv[++i]);
  }
  if (held_rate > 0) return held(program, held_rate);
  if (back_rate > 0) return back_to_newest(program, back_rate, back_late);
  if (busy_room) return busy(program);
  if (mention_first) return mentions(program, steps_only);
  if (switches) return lang_switch();
  return minutes > 0 ? soak(minutes) : burst();
}
