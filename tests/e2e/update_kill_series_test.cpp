// A player's update cut by SIGKILL again and again, through the built program: install 1.0.0,
// then start the update to 2.0.0 and kill the launcher at a random moment of the run, many
// times, then let one run go to the end (forward to 2.0.0, or back to 1.0.0). Whatever the kills
// left, that last run must leave exactly the target's files, no temporary, and an exact record.
//
// Disabled: it restarts the program some twenty times and its figures are for a person to read.
//   e2e_tests --gtest_also_run_disabled_tests --gtest_filter='*UpdateKillSeries*'
// Each kill is printed with the last progress record the page had just before it and what the
// folder held just after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/update/blob_cache.hpp"
#include "core/update/state.hpp"
#include "tests/e2e/launcher_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 20;

// Bytes no other file shares a chunk with, so the large file is always fetched whole.
std::string noise_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

const FileSet& v1() {
  static const FileSet files = {
      {"Obryn.module", "[module]\nname=Obryn\n"},
      {"Obryn/a.dat", std::string(20000, 'a')},
      {"Obryn/old/r1.dat", "r1"},
      {"Obryn/old/r2.dat", std::string(3000, '2')},
      {"Obryn/old/r3.dat", "r3"},
      {"Obryn/r4.dat", "r4"},
  };
  return files;
}

const FileSet& v2() {
  static const FileSet files = {
      {"Obryn.module", "[module]\nname=Obryn\nversion=2\n"},
      {"Obryn/a.dat", std::string(20000, 'a')},
      {"Obryn/new/n1.dat", "n1 small"},
      {"Obryn/new/n2.dat", noise_bytes(4u << 20, 46)},
  };
  return files;
}

std::string catalogue(const char* version) {
  ordered_json doc = {
      {"schema", 1},
      {"title", "t"},
      {"channels", {{{"id", "main"}, {"version", version}, {"default", true}}}},
  };
  return doc.dump(2) + "\n";
}

// One start of the program on the shared home and game folder.
class Launcher {
 public:
  Launcher(const fs::path& home, const fs::path& log) {
    WebDriverOptions options;
    options.program = OBRYN_PROGRAM_PATH;
    options.args = {"--automation"};
    options.env = private_home_env(home);
    options.log = log;
    auto started = WebDriverSession::start(options);
    if (!started) {
      error_ = started.error();
      return;
    }
    session_ = std::move(*started);
    auto page = session_->wait_for_page();
    if (!page) {
      error_ = page.error();
      return;
    }
    auto r = session_->execute(R"JS(
      window.seen = { done: [], progress: [] };
      window.pageBridge.event.listen('update_done', (e) => window.seen.done.push(e.payload));
      window.pageBridge.event.listen('progress', (e) => window.seen.progress.push(e.payload));
      return true;
    )JS");
    if (!r) error_ = r.error();
  }

  const std::string& error() const { return error_; }

  json invoke(const std::string& cmd, const json& args = json::object()) {
    auto r = session_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.pageBridge.core.invoke(arguments[0], arguments[1]).then(
        (v) => done({ ok: true, value: v === undefined ? null : v }),
        (e) => done({ ok: false, value: String(e) }));
    )JS",
                                      {cmd, args});
    return r ? *r : json{{"ok", false}, {"value", r.error()}};
  }

  // The update_done of the running job, or null when none came within `limit`.
  json wait_done(std::chrono::milliseconds limit = 60s) {
    json done;
    test::eventually(
        [&] {
          auto r = session_->execute("return window.seen.done.length ? window.seen.done[0] : null;");
          if (r && !r->is_null()) done = *r;
          return !done.is_null();
        },
        limit);
    return done;
  }

  // The last progress record the page has ("none" before the first).
  json last_progress() {
    auto r = session_->execute(
        "const p = window.seen.progress; return p.length ? p[p.length - 1] : {phase: 'none'};");
    return r ? *r : json{{"phase", "?"}};
  }

  // SIGKILL to the launcher; the session goes with it.
  bool kill_launcher(const fs::path& home) {
    auto pid = launcher_pid(home);
    if (!pid) return false;
    ::kill(*pid, SIGKILL);
    session_.reset();
    return true;
  }

 private:
  std::unique_ptr<WebDriverSession> session_;
  std::string error_;
};

struct Rig {
  TempDir home;
  GameFolder game;
  FixtureMirror mirror;
  Publisher publisher{mirror.server};

  Rig() {
    fs::create_directories(home.path() / ".config" / "ObrynLauncher");
    game.file("DOW2.exe", "game");
    publisher.publish("1.0.0", v1());
    publisher.publish("2.0.0", v2());
    // The large file comes slowly (about 80 ms per 256 KiB, whole or by ranges), so that kills
    // find it half fetched.
    const std::string big = v2().at("Obryn/new/n2.dat");
    mirror.server.route("/blobs/" + hex_lower(sha256(big)), Handler([big](const RecordedRequest& rq) {
                          constexpr std::size_t piece = 256 * 1024;
                          if (auto range = rq.range()) {
                            unsigned long long from = 0, to = 0;
                            std::size_t length = big.size();
                            if (std::sscanf(range->c_str(), "bytes=%llu-%llu", &from, &to) == 2 && to >= from)
                              length = static_cast<std::size_t>(to - from + 1);
                            return Answer::ok(big).after(80ms * static_cast<long>((length + piece - 1) / piece));
                          }
                          std::vector<Piece> pieces;
                          for (std::size_t at = 0; at < big.size(); at += piece)
                            pieces.push_back({big.substr(at, piece), 80ms});
                          return Answer::streamed(std::move(pieces));
                        }));
    const std::string small = v2().at("Obryn/new/n1.dat");
    mirror.server.route("/blobs/" + hex_lower(sha256(small)), Answer::ok(small).after(150ms));
    json settings = {{"extra_mirror", mirror.base_url()}, {"lan_share", false},
                     {"game_dir", game.path().string()}};
    write_file(home.path() / ".config" / "ObrynLauncher" / "settings.json", settings.dump());
  }

  std::unique_ptr<Launcher> start() {
    wait_gone();
    return std::make_unique<Launcher>(home.path(), home.path() / "program.log");
  }

  // No launcher of this home left (the driver reaps a killed one).
  bool wait_gone() const {
    return test::eventually([&] { return !launcher_pid(home.path()).has_value(); }, 20s);
  }

  fs::path state_file() const { return state_path(game_target(game.path())); }
  State state() const {
    std::error_code ec;
    return fs::exists(state_file(), ec) ? parsed_state(read_file(state_file())).value_or(State{}) : State{};
  }

  // Every regular file of the mod (the launcher's own folders and the game's marker left out).
  FileSet mod_files() const {
    FileSet files = read_folder(game.path());
    std::erase_if(files, [](const auto& f) {
      return f.first == "DOW2.exe" || f.first.starts_with(".obryn_launcher/") ||
             f.first.starts_with(".obryn_cache/");
    });
    return files;
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(game.path()))
      if (e.path().filename().string().ends_with(".obrynupd"))
        found.push_back(e.path().lexically_relative(game.path()).generic_string());
    return found;
  }
};

// Runs one job to its end in a fresh start of the program with the catalogue at `version`.
json uncut_run(Rig& rig, const char* version) {
  rig.mirror.publish(catalogue(version));
  auto l = rig.start();
  if (!l->error().empty()) return json{{"start", l->error()}};
  json refreshed = l->invoke("refresh");
  if (refreshed["ok"] != true) return json{{"refresh", refreshed}};
  json started = l->invoke("start_update", {{"repair", false}});
  if (started["ok"] != true) return json{{"start_update", started}};
  return l->wait_done();
}

// How long a run from 1.0.0 to 2.0.0 takes from the call to its update_done, on a rig of its own.
std::chrono::milliseconds measure_run() {
  Rig rig;
  EXPECT_EQ(uncut_run(rig, "1.0.0")["ok"], true);
  rig.mirror.publish(catalogue("2.0.0"));
  auto l = rig.start();
  EXPECT_EQ(l->error(), "");
  EXPECT_EQ(l->invoke("refresh")["ok"], true);
  const auto t0 = Clock::now();
  EXPECT_EQ(l->invoke("start_update", {{"repair", false}})["ok"], true);
  json done = l->wait_done();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  EXPECT_EQ(done["ok"], true) << done;
  return took;
}

void check_final(Rig& rig, const json& done, const std::string& version, const FileSet& target) {
  const FileSet files = rig.mod_files();
  const std::vector<std::string> temps = rig.temporaries();
  const State state = rig.state();
  std::set<std::string> extra, missing, wrong;
  for (const auto& [path, bytes] : files)
    if (!target.contains(path)) extra.insert(path);
  for (const auto& [path, bytes] : target)
    if (!files.contains(path)) missing.insert(path);
    else if (files.at(path) != bytes) wrong.insert(path);

  // The record names exactly the target's files, each with its digest, size and time on disk.
  bool record_exact = state.version == version && state.files.size() == target.size();
  for (const auto& f : state.files) {
    auto it = target.find(f.path);
    auto on_disk = file_size_mtime(local_path(rig.game.path(), f.path));
    record_exact = record_exact && it != target.end() && f.sha == hex_lower(sha256(it->second)) &&
                   on_disk && f.size == on_disk->size && f.mtime == on_disk->mtime;
  }
  std::printf("final run to %s: %s\n  extra files: %zu", version.c_str(), done.dump().c_str(),
              extra.size());
  for (const auto& p : extra) std::printf(" %s", p.c_str());
  std::printf("\n  missing: %zu, wrong bytes: %zu, temporaries left: %zu", missing.size(), wrong.size(),
              temps.size());
  for (const auto& p : temps) std::printf(" %s", p.c_str());
  std::printf("\n  record: version %s, %zu entries, exact: %s\n", state.version.c_str(),
              state.files.size(), record_exact ? "yes" : "no");

  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_TRUE(extra.empty());
  EXPECT_TRUE(missing.empty());
  EXPECT_TRUE(wrong.empty());
  EXPECT_TRUE(temps.empty());
  EXPECT_TRUE(record_exact) << state_json(state);
}

void kill_series(const char* final_version) {
  const auto run_length = measure_run();
  const unsigned seed = std::random_device{}();
  std::mt19937 gen(seed);
  std::uniform_int_distribution<long> moment(0, run_length.count());
  std::printf("uncut run 1.0.0 -> 2.0.0: %lld ms; kills at uniform moments in it (seed %u)\n",
              static_cast<long long>(run_length.count()), seed);

  Rig rig;
  json installed = uncut_run(rig, "1.0.0");
  ASSERT_EQ(installed["ok"], true) << installed;
  std::map<std::string, int> phases, stages;
  int kills = 0, resets = 0;
  for (int i = 0; i < kKills; ++i) {
    // A run that got to its end before its kill leaves nothing to cut: the next kill gets a
    // run from 1.0.0 again.
    if (rig.state().version == "2.0.0") {
      json back = uncut_run(rig, "1.0.0");
      // The way back keeps 2.0.0's files in the blob cache, which would make the next run too
      // short to cut anywhere but at its end.
      std::error_code ec;
      fs::remove_all(blob_cache_folder(rig.game.path()), ec);
      ++resets;
      std::printf("  (reset to 1.0.0: %s)\n", back.dump().c_str());
    }
    rig.mirror.publish(catalogue("2.0.0"));
    auto l = rig.start();
    ASSERT_EQ(l->error(), "");
    ASSERT_EQ(l->invoke("refresh")["ok"], true);
    const auto at = std::chrono::milliseconds(moment(gen));
    const auto t0 = Clock::now();
    json started = l->invoke("start_update", {{"repair", false}});
    ASSERT_EQ(started["ok"], true) << started;
    std::this_thread::sleep_until(t0 + at);
    const json last = l->last_progress();
    const auto killed_at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    ASSERT_TRUE(l->kill_launcher(rig.home.path())) << "no launcher process found";
    l.reset();
    ASSERT_TRUE(rig.wait_gone());
    ++kills;
    const std::string phase = last.value("phase", "?");
    ++phases[phase];

    const FileSet files = rig.mod_files();
    int old_left = 0;
    for (const auto& [path, bytes] : v1())
      if (!v2().contains(path) && files.contains(path)) ++old_left;
    const State state = rig.state();
    std::size_t unhashed = 0;
    for (const auto& f : state.files) unhashed += f.sha.empty() ? 1 : 0;
    // Where the run was, as the folder tells it.
    const bool n1 = files.contains("Obryn/new/n1.dat"), n2 = files.contains("Obryn/new/n2.dat");
    const std::size_t temps = rig.temporaries().size();
    std::string stage = state.version == "2.0.0"               ? "complete"
                        : n2                                    ? "placing"
                        : n1 || temps > 0 || state.files.size() != v1().size() ? "fetching"
                                                                : "before-writes";
    ++stages[stage];
    std::printf(
        "kill %2d at %5lld ms: stage %-13s page phase %-11s files %s/%s | after: n1 %d n2 %d, removed-by-2.0 left %d, "
        "temporaries %zu, record %s with %zu entries (%zu without digest)\n",
        i + 1, static_cast<long long>(killed_at.count()), stage.c_str(), phase.c_str(),
        last.contains("files_done") ? last["files_done"].dump().c_str() : "-",
        last.contains("files_total") ? last["files_total"].dump().c_str() : "-",
        n1 ? 1 : 0, n2 ? 1 : 0, old_left, temps, state.version.empty() ? "-" : state.version.c_str(), state.files.size(),
        unhashed);
    std::fflush(stdout);
  }
  std::printf("kills: %d, resets: %d; stage after the kill:", kills, resets);
  for (const auto& [stage, n] : stages) std::printf(" %s %d", stage.c_str(), n);
  std::printf("; page's last progress before it:");
  for (const auto& [phase, n] : phases) std::printf(" %s %d", phase.c_str(), n);
  std::printf("\n");

  json done = uncut_run(rig, final_version);
  check_final(rig, done, final_version, std::string(final_version) == "2.0.0" ? v2() : v1());
}

TEST(UpdateKillSeries, DISABLED_KilledUpdatesThenOneRunForward) { kill_series("2.0.0"); }

TEST(UpdateKillSeries, DISABLED_KilledUpdatesThenOneRunBack) { kill_series("1.0.0"); }

}  // namespace
}  // namespace obryn::test
