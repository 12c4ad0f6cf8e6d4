// A first install from a slow mirror as the player watches it: the footer names the file that
// comes in, its bar rises and a speed shows long before the file is complete. What the page
// drew is read back from the page itself; screenshots go under the build folder. Small files
// queued after the large one are done within the first moments, so for most of the install only
// the large file's bytes arrive: the reports and the footer name it, not the last file queued.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/update/state.hpp"
#include "tests/e2e/program_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/publisher.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// Small files sort before the large one (the first of them shows the mirror serves before the
// large one starts) and after it.
const std::string kSlowWorld = noise(1u << 20, 72);
const FileSet kSlowMod = [] {
  FileSet files = {
      {"Obryn.module", "[module]\nname=Obryn\n"},
      {"Obryn/data/world.sga", kSlowWorld},
  };
  char name[64];
  for (int i = 1; i <= 48; ++i) {
    std::snprintf(name, sizeof name, "Obryn/data/%s/item_%04d.scar", i <= 16 ? "a" : "zz", i);
    files[name] = noise(1000 + 800 * (i % 40), 100 + i);
  }
  return files;
}();

std::string slow_catalogue() {
  ordered_json doc = {
      {"schema", 1},
      {"title", "t"},
      {"channels", {{{"id", "main"}, {"version", "1.0"}, {"default", true}}}},
  };
  return doc.dump(2) + "\n";
}

// Every change of the footer with the time it was drawn, and the job's events with theirs.
const char* const kWatchFooterJs = R"JS(
  const seen = window.seen = { footer: [], progress: [], start: null, done: null };
  const at = () => performance.now();
  const text = (id) => document.getElementById(id).textContent;
  const snap = () => {
    const s = { t: at(), line: text('statusText'), meta: text('statusMeta'),
                bar: document.getElementById('bar').hidden ? null
                     : parseFloat(document.getElementById('barFill').style.width) };
    const last = seen.footer[seen.footer.length - 1];
    if (!last || last.line !== s.line || last.bar !== s.bar || last.meta !== s.meta) seen.footer.push(s);
  };
  new MutationObserver(snap).observe(document.querySelector('footer'),
      { subtree: true, childList: true, characterData: true, attributes: true });
  window.pageBridge.event.listen('net', (e) => { if (e.payload === 'start') seen.start = at(); });
  window.pageBridge.event.listen('progress', (e) =>
      seen.progress.push({ t: at(), phase: e.payload.phase, bytes: e.payload.bytes_done, file: e.payload.file,
                           left: e.payload.files_total - e.payload.files_done }));
  window.pageBridge.event.listen('update_done', (e) => { seen.done = { t: at(), ok: e.payload.ok }; });
  return true;
)JS";

struct FooterLanguage {
  const char* lang;
  const char* updating;  // the downloading line's words for world.sga, before the percentage
};

void PrintTo(const FooterLanguage& language, std::ostream* out) { *out << language.lang; }

// The program installing from a loopback mirror whose blob answers the test scripts, with the
// settings a player would have, in `lang`.
class MirrorJobTest : public ProgramTest {
 protected:
  void start(const std::string& lang) {
    game_.file("DOW2.exe", "game");
    mirror_.publish(slow_catalogue());
    const fs::path config = home_.path() / ".config" / "ObrynLauncher";
    fs::create_directories(config);
    json settings = {{"extra_mirror", mirror_.base_url()}, {"lan_share", false},
                     {"game_dir", game_.path().string()}, {"lang", lang}};
    write_file(config / "settings.json", settings.dump());
    ProgramTest::SetUp();
  }

  json seen() {
    auto r = session_->execute("return window.seen;");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }

  FixtureMirror mirror_;
  Publisher publisher_{mirror_.server};
  GameFolder game_;
};

class SlowMirrorTest : public MirrorJobTest, public ::testing::WithParamInterface<FooterLanguage> {
 protected:
  void SetUp() override {
    publisher_.publish("1.0", kSlowMod);
    // About 330 KB/s: the large file takes some three seconds to come in.
    mirror_.server.route("/blobs/" + hex_lower(sha256(kSlowWorld)), Answer::ok(kSlowWorld).paced(65536, 200ms));
    start(GetParam().lang);
  }
};

TEST_P(SlowMirrorTest, TheFooterMovesAllThroughALongDownload) {
  if (HasFatalFailure()) return;
  const FooterLanguage& language = GetParam();
  auto sized = session_->command("POST", "/window/rect", {{"width", 900}, {"height", 600}});
  ASSERT_TRUE(sized) << sized.error();
  auto watching = session_->execute(kWatchFooterJs);
  ASSERT_TRUE(watching) << watching.error();
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);

  PageAnswer started = invoke("start_update", {{"repair", false}});
  ASSERT_TRUE(started.ok) << started.value;

  // Mid-download, as the player sees it: the file named, the bar part way, a speed.
  const std::string updating = language.updating;
  bool mid_download = false;
  auto mid_download_or_end = [&] {
    const json s = seen();
    if (s.is_null()) return false;
    if (!s["done"].is_null()) return true;
    if (s["footer"].empty()) return false;
    const json& last = s["footer"].back();
    const std::string line = last["line"];
    mid_download = line.starts_with(updating) && line.find(" · ") != std::string::npos && last["bar"].is_number() &&
                   last["bar"].get<double>() >= 30;
    return mid_download;
  };
  ASSERT_TRUE(eventually(mid_download_or_end)) << "the install never ended";
  if (mid_download) {
    const fs::path shots = fs::path(OBRYN_PROGRAM_PATH).parent_path() / "screenshots";
    fs::create_directories(shots);
    auto png = session_->screenshot();
    ASSERT_TRUE(png) << png.error();
    write_file(shots / (std::string("footer-download-") + language.lang + "-900x600.png"), *png);
  }
  ASSERT_TRUE(eventually([&] { return !seen()["done"].is_null(); })) << "the install never ended";
  const json s = seen();
  ASSERT_EQ(s["done"]["ok"], true) << s.dump();
  EXPECT_EQ(game_.read("Obryn/data/world.sga"), kSlowWorld);

  // Until the file is complete (the bar at 100 or the job's end): the downloading line for it,
  // the rises of its bar, and the first line that carries a speed.
  std::optional<double> first_line, first_speed;
  int rises = 0;
  double bar = -1;
  for (const auto& f : s["footer"]) {
    const std::string line = f["line"];
    if (!line.starts_with(updating)) continue;
    if (f["bar"].is_number() && f["bar"].get<double>() >= 100) break;
    if (!first_line) first_line = f["t"].get<double>();
    if (!first_speed && line.find(" · ") != std::string::npos) first_speed = f["t"].get<double>();
    if (f["bar"].is_number() && f["bar"].get<double>() > bar) {
      if (bar >= 0) ++rises;
      bar = f["bar"].get<double>();
    }
  }
  EXPECT_TRUE(first_line) << "no downloading line for world.sga: " << s["footer"].dump();
  EXPECT_GE(rises, 4) << s["footer"].dump();
  EXPECT_TRUE(first_speed) << "no speed before the file was complete: " << s["footer"].dump();

  // Once every small file is in, only the large file's bytes arrive: every report and every
  // footer line until it is complete name it.
  std::optional<double> only_large;
  int large_reports = 0;
  for (const auto& p : s["progress"]) {
    if (p["phase"] != "downloading" || p["left"] != 1) continue;
    if (!only_large) only_large = p["t"].get<double>();
    EXPECT_EQ(p["file"], "Obryn/data/world.sga") << p.dump();
    ++large_reports;
  }
  ASSERT_TRUE(only_large) << "the small files were never all in before the large one: " << s["progress"].dump();
  EXPECT_GE(large_reports, 4) << s["progress"].dump();
  int large_lines = 0;
  for (const auto& f : s["footer"]) {
    if (f["t"].get<double>() < *only_large) continue;
    if (f["t"].get<double>() >= s["done"]["t"].get<double>()) break;
    if (f["bar"].is_number() && f["bar"].get<double>() >= 100) break;
    const std::string line = f["line"];
    EXPECT_TRUE(line.starts_with(updating)) << line;
    large_lines += line.starts_with(updating);
  }
  EXPECT_GE(large_lines, 4) << s["footer"].dump();

  // For the record (never asserted: the machine's load decides it): when the page showed what,
  // counted from the job's start, and how many reports it got while the file came in.
  double first_downloading = 0, last_downloading = 0;
  int downloading = 0;
  for (const auto& p : s["progress"]) {
    if (p["phase"] != "downloading") continue;
    if (downloading++ == 0) first_downloading = p["t"];
    last_downloading = p["t"];
  }
  const double start = s["start"].is_number() ? s["start"].get<double>() : 0;
  std::cout << "[" << language.lang << "] first downloading report " << first_downloading - start
            << " ms after the job's start; downloading line " << (first_line ? *first_line - first_downloading : -1)
            << " ms after it; speed shown " << (first_speed ? *first_speed - first_downloading : -1)
            << " ms after it; " << downloading << " downloading reports in "
            << (last_downloading - first_downloading) << " ms; bar rises before completion " << rises << "; "
            << s["progress"].size() << " progress events in the job's "
            << (s["done"]["t"].get<double>() - start) << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Languages, SlowMirrorTest,
                         ::testing::Values(FooterLanguage{"ru", "Обновляю world.sga "},
                                           FooterLanguage{"de", "Aktualisiere world.sga "}),
                         [](const auto& info) { return std::string(info.param.lang); });

// A file's answer is held back part way: its first half comes in at a steady pace, the rest
// not at all (the answer's last piece would come minutes later). The footer stops showing the
// speed it had and says it waits; every downloading line names a file.
class HeldAnswerTest : public MirrorJobTest {
 protected:
  void SetUp() override {
    publisher_.publish("1.0", {{"Obryn.module", "[module]\nname=Obryn\n"}, {"Obryn/data/world.sga", kSlowWorld}});
    mirror_.server.route("/blobs/" + hex_lower(sha256(kSlowWorld)), [](const RecordedRequest& request) {
      std::uint64_t first = 0, last = kSlowWorld.size() - 1;
      if (auto range = request.range()) std::sscanf(range->c_str(), "bytes=%" SCNu64 "-%" SCNu64, &first, &last);
      const std::string part = kSlowWorld.substr(first, last - first + 1);
      std::vector<Piece> pieces;
      const std::size_t half = part.size() / 2;
      for (std::size_t at = 0; at < half; at += 32768)
        pieces.push_back({part.substr(at, std::min<std::size_t>(32768, half - at)), 50ms});
      pieces.push_back({part.substr(half), std::chrono::minutes(10)});
      Answer answer = Answer::streamed(std::move(pieces));
      answer.status = 206;
      return answer.with_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                     std::to_string(kSlowWorld.size()));
    });
    start("en");
  }
};

TEST_F(HeldAnswerTest, TheSpeedGivesWayToWaitingWhileNothingArrives) {
  if (HasFatalFailure()) return;
  auto watching = session_->execute(kWatchFooterJs);
  ASSERT_TRUE(watching) << watching.error();
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  PageAnswer started = invoke("start_update", {{"repair", false}});
  ASSERT_TRUE(started.ok) << started.value;

  auto waiting_line = [&](const json& s) -> std::optional<double> {
    for (const auto& f : s["footer"]) {
      const std::string line = f["line"];
      if (line.starts_with("Updating ") && line.ends_with(" · waiting for data…")) return f["t"].get<double>();
    }
    return std::nullopt;
  };
  json s;
  ASSERT_TRUE(eventually([&] {
    s = seen();
    return !s.is_null() && (waiting_line(s).has_value() || !s["done"].is_null());
  }, std::chrono::seconds(90))) << "the footer never said it waits: " << s["footer"].dump();
  ASSERT_TRUE(s["done"].is_null()) << "the job ended while its file was held: " << s.dump();
  const double waited_at = *waiting_line(s);

  // Before it: a line with a speed for the file; after it, while the rest is held, none.
  std::optional<double> speed_at;
  for (const auto& f : s["footer"]) {
    const std::string line = f["line"];
    const double at = f["t"].get<double>();
    const bool speed = line.ends_with("/s");
    if (speed && at < waited_at && line.starts_with("Updating world.sga ")) speed_at = at;
    EXPECT_FALSE(speed && at > waited_at) << "a speed while nothing arrived: " << line;
    const std::size_t after = std::string("Updating ").size();
    EXPECT_FALSE(line.starts_with("Updating ") && line.size() > after &&
                 std::isdigit(static_cast<unsigned char>(line[after])))
        << "a downloading line without a file: " << line;
  }
  EXPECT_TRUE(speed_at) << "no speed before the wait: " << s["footer"].dump();
  double last_report = 0;
  for (const auto& p : s["progress"])
    if (p["t"].get<double>() < waited_at) last_report = p["t"].get<double>();
  // For the record (never asserted: the machine's load decides it).
  std::cout << "waiting shown " << waited_at - last_report << " ms after the last report\n";
}

}  // namespace
}  // namespace obryn::test
