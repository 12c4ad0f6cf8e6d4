#pragma once
// What every mode of the chat bench shares: the launcher started with "--automation" against the
// loopback community service (Rig), the busy room's messages and the service's history of it,
// the page's own stall meter (a 20 ms timer) and the processes' memory and CPU.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/startup/proc_tree.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver.hpp"

namespace obryn::bench::chat {

using namespace obryn::test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kSteamId = "76561197960287930";
inline constexpr int kRowBound = 500;  // the page's bound on a chat list
inline constexpr double kWebTargetMb = 800;
inline constexpr double kAnswerTargetMs = 2000;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A field of /proc/PID/smaps_rollup in kB (0 when the process is gone).
inline long rollup_kb(int pid, const std::string& field) {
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
inline double cpu_seconds(int pid) {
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

inline Procs find_procs() {
  Procs p;
  for (const auto& info : tree_of(getpid())) {
    if (info.name.rfind("obryn-launcher", 0) == 0) p.launcher = info.pid;
    else if (info.name.rfind("WebKitWebProces", 0) == 0) p.web = info.pid;
    else if (info.name.rfind("WebKitNetworkPr", 0) == 0) p.network = info.pid;
  }
  return p;
}

inline json message(int id, std::time_t ts) {
  static const char* names[] = {"Vex", "Ann", "Brother Kell", "Orsk", "Lena", "Mik", "Tor", "Yui"};
  std::string text = "message " + std::to_string(id) + ": ";
  for (int i = 0; i < id % 7 + 1; ++i) text += "for the Emperor ";
  const int who = id % 8;
  return {{"id", id}, {"room", "all"}, {"steam", "7656119800000000" + std::to_string(who)},
          {"name", names[who]}, {"avatar", ""}, {"text", text}, {"ts", ts}};
}

// A message of a busy room: 300 authors, every fourth message mentioning another of them.
inline json busy_message(int id, const char* room = "all") {
  const int who = (id * 7919) % 300;
  std::string text = "message " + std::to_string(id) + " for the Emperor";
  if (id % 4 == 0) text += " @Player " + std::to_string((id * 104729) % 300);
  return {{"id", id}, {"room", room}, {"steam", "76561198" + std::to_string(100000000 + who)},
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

  // One call through the page at a time: a bench may call from a thread of its own beside the
  // main one (Poker).
  json run(const std::string& body, const json& args = json::array()) {
    const std::lock_guard lock(calls_);
    auto r = session_->execute(body, args);
    return r ? *r : json("error: " + r.error());
  }
  json run_async(const std::string& body, const json& args) {
    const std::lock_guard lock(calls_);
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

  // The messages the open list holds: the page draws only a stretch of them around the view.
  int held() {
    const json n = run("return (CH.msgs[chKey(CH.chatRoom)] || []).length;");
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
  std::mutex calls_;
};

inline void print_memory(const Procs& p) {
  const std::pair<const char*, int> list[] = {{"launcher", p.launcher}, {"web", p.web}, {"network", p.network}};
  for (const auto& [name, pid] : list) {
    if (!pid) continue;
    std::printf("  %-9s pss %7.1f MB  anonymous %7.1f MB\n", name, rollup_kb(pid, "Pss") / 1024.0,
                rollup_kb(pid, "Anonymous") / 1024.0);
  }
}

// Least-squares slope of (minutes, MB) in MB per 10 minutes.
inline double slope_per_10min(const std::vector<std::pair<double, double>>& pts) {
  if (pts.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : pts) { sx += x; sy += y; sxx += x * x; sxy += x * y; }
  const double n = static_cast<double>(pts.size());
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : 10 * (n * sxy - sx * sy) / d;
}


// Pushes busy_message from `first` on at `per_second` (20 unless given) to `room` until `stop`;
// answers the last id pushed.
class Pusher {
 public:
  Pusher(Rig& rig, int first, int per_second = 20, const char* room = "all") : rig_(rig), next_id_(first) {
    thread_ = std::thread([this, per_second, room] {
      auto next = Clock::now();
      while (!stop_) {
        rig_.service_.event("msg", busy_message(next_id_, room));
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

// A trivial call through the page every `gap_ms` from a thread of its own, as a test driving
// the page does beside a busy room.
class Poker {
 public:
  Poker(Rig& rig, int gap_ms) : rig_(rig) {
    thread_ = std::thread([this, gap_ms] {
      auto next = Clock::now();
      while (!stop_) {
        rig_.poke();
        next += std::chrono::milliseconds(gap_ms);
        std::this_thread::sleep_until(std::max(next, Clock::now()));
      }
    });
  }
  ~Poker() { halt(); }
  void halt() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  Rig& rig_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Inside the page: how late a 20 ms timer ran at worst since the last look (the page's own
// longest stall, without the WebDriver round trip), and the slowest run of the chat's handling
// of a message (chEvent, and chDrawNew where it runs apart), in ms.
inline const char* const kLateTimer = R"JS(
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

// Keeps the service's history up with what a Pusher pushed (every 20 ms) until halted.
class HistoryFollows {
 public:
  HistoryFollows(History& history, const Pusher& pusher)
      : thread_([this, &history, &pusher] {
          while (going_) {
            history.newest = pusher.pushed();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~HistoryFollows() { halt(); }
  void halt() {
    going_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> going_{true};
  std::thread thread_;
};

// The message rows on screen: their ids in order (read from the text), the ids missing between
// the first and the last (the service's ids run one after the other), and the row being read
// (the first wholly in view) with its distance from the list's top edge.
inline const char* const kShownRows = R"JS(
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
inline const char* const kRowTop = R"JS(
  const box = document.getElementById('chMsgs');
  const row = Array.from(box.querySelectorAll('.ch-msg')).find((r) =>
    r.querySelector('.ch-text').textContent.startsWith('message ' + arguments[0] + ' '));
  return row ? row.getBoundingClientRect().top - box.getBoundingClientRect().top : null;
)JS";

// Pokes the page every 50 ms for `seconds`: the slowest trivial call and how late the page's
// own 20 ms timer ran at worst meanwhile, in ms.
inline std::pair<double, double> stall(Rig& rig, int seconds) {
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

inline void stall_line(const char* what, std::pair<double, double> s) {
  std::printf("    %-28s slowest trivial call %6.0f ms, page timer late %6.0f ms\n", what, s.first, s.second);
  std::fflush(stdout);
}

}  // namespace obryn::bench::chat
