// The log upload: the report that goes out, the notice, the record and the clean-ups.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "app/community/api_request.hpp"
#include "app/logs/report_header.hpp"
#include "app/logs/report_sections.hpp"
#include "app/logs/send_logs.hpp"
#include "core/update/state.hpp"
#include "tests/app/community_fixture.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Everything the upload reads lives under the temp folder or the fake home, and both services
// answer as they would on success.
struct SendLogsTest : ::testing::Test {
  void SetUp() override {
    env.config_folder = dir / "config";
    env.steam = home.env();
    // Without XDG_CONFIG_HOME, the fake home's default paths are used.
    env.steam.xdg_config_home.reset();
    env.program_data = (dir / "ProgramData").string();
    env.now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    fs::create_directories(env.config_folder);
    api.bases = [this] { return bases; };
    // Records every base reported as lost, so a test can check that none was.
    api.mark_lost = [this](const std::string& base) { lost.push_back(base); };
    job.who = "Tester!";
    job.uid = "0123456789abcdef-uid";
    job.version = "2.0";
    job.channel = "stable";
    job.game = game;
    // Each occurrence of this secret in a sent file is replaced with "[redacted]".
    job.secrets = {"tok-SECRET-1234"};
    service.answer("POST", "/stats/api/logs", Answer::ok(R"({"id":"R-17"})"));
    service.answer("POST", "/ladder/api/fb/send", Answer::ok(R"({"ok":true})"));
  }

  fs::path file(const fs::path& path, std::int64_t age, std::string_view bytes) {
    // The file's time is set to `age` seconds before env.now. The upload orders sections by this
    // time and skips files that are too old.
    EXPECT_TRUE(write_file_dated(path, bytes, env.now.time_since_epoch().count() - age * 1000000000LL));
    return path;
  }

  obryn::Answer upload() { return run_upload(job, env, api, fresh_api_sender()); }
  std::vector<RecordedRequest> uploads() const { return service.requests_to("POST", "/stats/api/logs"); }

  // The expected section text: the path, its size with an optional note, the sent text, then a
  // blank line.
  static std::string section(const fs::path& p, std::size_t size, const std::string& text, std::string note = "") {
    return "=== " + p.string() + " (" + std::to_string(size) + " bytes" + note + ") ===\n" + text + "\n\n";
  }

  TempDir dir;
  FakeHome home;
  CommunityService service;
  std::vector<std::string> bases{service.base()};
  ApiEnv api;
  std::vector<std::string> lost;
  LogEnv env;
  fs::path game = dir / "game";
  UploadJob job;
};

TEST_F(SendLogsTest, ReportCleanUpsAndASecondUploadWithOnlyWhatIsNew) {
  // The ages of 60 to 300 seconds fix the order of the sections, newest first.
  const auto addon = file(game / "Obryn_DLLs" / "addon.log", 60, "hook installed\n");
  // A UTF-16LE text with a byte-order mark, 6 bytes in all. It is sent as the 2-character text
  // "ok".
  const std::string wide_bytes = std::string("\xff\xfe", 2) + std::string("o\0k\0", 4);
  const auto wide = file(game / "Obryn_DLLs" / "wide.log", 120, wide_bytes);
  std::string big(300000, 'g');
  big.replace(0, 10, "GAME START");
  const auto game_log = file(game / "game.log", 180, big);
  const auto community = file(env.config_folder / "community.log", 240, "1 claim tok-SECRET-1234 ok\n");
  // Not a log, so it is never sent, and its token must not appear anywhere in the report.
  file(env.config_folder / "settings.json", 10, R"({"c_token":"SENTINEL-settings-token"})");
  const fs::path dumps = home.home() / ".local" / "share" / "CrashDumps";
  const auto new_dump = file(dumps / "DOW2.exe.100.dmp", 300, "MDMP");
  // Ten days old, so it is neither sent nor deleted.
  const auto old_dump = file(dumps / "DOW2.exe.99.dmp", 10 * 86400, "MDMP");

  auto answer = upload();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json("R-17 (5 files)"));

  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  // "Tester!" reaches the query as "Tester", with the mark dropped.
  EXPECT_EQ(sent[0].target, "/stats/api/logs?who=Tester&uid=0123456789abcdef-uid");
  EXPECT_EQ(sent[0].header("Content-Type"), "text/plain; charset=utf-8");
  const std::string header =
      "Obryn Launcher 1.4.7 · linux · Obryn 2.0 (stable)\nadd-ons:\n  \ngame: " + game.string() +
      "\nquellkit: -\nObryn_DLLs: -\n\n";
  // Only the last 262144 of the game log's 300000 bytes are sent, the secret in community.log is
  // redacted, and the dump is sent as base64 of its 4 bytes.
  EXPECT_EQ(sent[0].body, header + section(addon, 15, "hook installed\n") + section(wide, 6, "ok") +
                              section(game_log, 300000, big.substr(300000 - 262144)) +
                              section(community, 27, "1 claim [redacted] ok\n") + "=== " + new_dump.string() +
                              " (4 bytes, base64) ===\nTURNUA==\n\n");
  EXPECT_EQ(sent[0].body.find("SENTINEL"), std::string::npos);

  const auto notices = service.requests_to("POST", "/ladder/api/fb/send");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(json::parse(notices[0].body),
            (json{{"launcher", "1.4.7"}, {"name", "Tester"}, {"obryn", "2.0"}, {"os", "linux"},
                  {"text", "📋 Отправил логи · sent logs: R-17 (5 files). Ответ придёт сюда · the answer comes here."},
                  {"uid", "0123456789abcdef-uid"}}));

  // Add-on logs emptied (still there), the sent dump deleted, the old one never touched.
  EXPECT_EQ(fs::file_size(addon), 0u);
  EXPECT_EQ(fs::file_size(wide), 0u);
  EXPECT_EQ(fs::file_size(game_log), 300000u);
  EXPECT_FALSE(fs::exists(new_dump));
  EXPECT_TRUE(fs::exists(old_dump));
  // The record keeps each sent file's size, so the next upload can send only what was added.
  const SentRecord record = read_sent_record(env.config_folder);
  EXPECT_EQ(record.at(game_log.string()).size, 300000);
  EXPECT_EQ(record.at(new_dump.string()), (SentEntry{4, "dump", true}));

  // Second upload: the game log grew, the add-on logs start again from nothing.
  write_file(game_log, big + "more");
  // The clean-up emptied both add-on logs within a clock tick or two, and the report lists them
  // newest first: their times are set so that the order is the same on every run.
  const auto emptied_at = fs::file_time_type::clock::now();
  fs::last_write_time(addon, emptied_at - std::chrono::seconds(1));
  fs::last_write_time(wide, emptied_at - std::chrono::seconds(2));
  service.clear_requests();
  // Once job.name is set, it is the name that the notice carries.
  job.name = "Gorgutz";
  env.now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto second = upload();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, json("R-17 (3 files)"));
  // Three files: the two emptied add-on logs at 0 bytes, and the 4 bytes added to the game log.
  // The unchanged community.log is left out.
  EXPECT_EQ(uploads().at(0).body, header + section(addon, 0, "") + section(wide, 0, "") +
                                      section(game_log, 300004, "more", ", +4 new"));
  const auto notice = json::parse(service.requests_to("POST", "/ladder/api/fb/send").at(0).body);
  EXPECT_EQ(notice["name"], "Gorgutz");
}

TEST_F(SendLogsTest, FailedUploadChangesNothing) {
  const auto addon = file(game / "Obryn_DLLs" / "addon.log", 60, "hook installed\n");
  const auto dump = file(home.home() / ".local" / "share" / "CrashDumps" / "DOW2.exe.1.dmp", 60, "MDMP");
  // A sent record already exists. It must come through the failure unchanged.
  write_file(env.config_folder / "log_sent.json", R"({"x":[1,"dump"]})");
  service.answer("POST", "/stats/api/logs", Answer::status_only(500));
  CommunityService second;
  second.answer("POST", "/stats/api/logs", Answer::status_only(500));
  bases.push_back(second.base());
  auto answer = upload();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text.starts_with("could not send logs: ")) << answer.error().text;
  // Each base is asked exactly once before the upload gives up.
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(second.requests_to("POST", "/stats/api/logs").size(), 1u);
  EXPECT_EQ(read_file(addon), "hook installed\n");
  EXPECT_TRUE(fs::exists(dump));
  EXPECT_EQ(read_file(env.config_folder / "log_sent.json"), R"({"x":[1,"dump"]})");
  EXPECT_TRUE(service.requests_to("POST", "/ladder/api/fb/send").empty());
}

TEST_F(SendLogsTest, WhileTheGameRunsNothingIsEmptiedOrDeleted) {
  const auto addon = file(game / "Obryn_DLLs" / "addon.log", 60, "hook installed\n");
  const auto dump = file(home.home() / ".local" / "share" / "CrashDumps" / "DOW2.exe.1.dmp", 60, "MDMP");
  job.game_was_running = true;
  // A numeric id is not used. The answer and the notice show "ok" and "?" in its place.
  service.answer("POST", "/stats/api/logs", Answer::ok(R"({"id":42})"));
  auto answer = upload();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json("ok (2 files)"));
  EXPECT_EQ(read_file(addon), "hook installed\n");
  EXPECT_TRUE(fs::exists(dump));
  // The record is still written even though nothing was emptied or deleted.
  EXPECT_TRUE(read_sent_record(env.config_folder).contains(dump.string()));
  const auto notices = service.requests_to("POST", "/ladder/api/fb/send");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].body.find("sent logs: ? (2 files)"), std::string::npos);
}

// Obryn_DLLs as a link to a canary folder elsewhere: from the start, put in place of the real
// folder between the listing and the reading, or while the report is on its way. The canaries
// are not sent, emptied or deleted; what was listed in the real folder is read there.
TEST_F(SendLogsTest, ALinkedAddonFolderIsNeitherSentNorWritten) {
  enum class Linked { FromTheStart, AfterTheListing, DuringTheUpload };
  for (Linked when : {Linked::FromTheStart, Linked::AfterTheListing, Linked::DuringTheUpload}) {
    SCOPED_TRACE(static_cast<int>(when));
    TempDir outside;
    const fs::path canary = outside / "canary";
    const fs::path addons = game / "Obryn_DLLs";
    file(canary / "diary.log", 60, "canary diary\n");
    file(canary / "crash.dmp", 60, "canary dump");
    file(game / "game.log", 60, "game log\n");
    fs::remove_all(addons);
    // Moves the real folder aside and puts a link to the canary in its place. A later look at the
    // path therefore sees the canary.
    auto link_canary = [&] {
      fs::rename(addons, outside / "real");
      fs::create_directory_symlink(canary, addons);
    };
    std::function<void()> after_listing;
    if (when == Linked::FromTheStart) {
      fs::create_directories(addons);
      link_canary();
    } else {
      // "real diary N\n" is 13 bytes for the one-digit round number, which the section check below
      // expects.
      file(addons / "diary.log", 60, "real diary " + std::to_string(static_cast<int>(when)) + "\n");
      file(addons / "crash.dmp", 60, "real dump");
    }
    if (when == Linked::AfterTheListing) after_listing = link_canary;
    if (when == Linked::DuringTheUpload) {
      service.answer("POST", "/stats/api/logs", [&](const RecordedRequest&) {
        link_canary();
        return Answer::ok(R"({"id":"R-17"})");
      });
    }
    service.clear_requests();
    // after_listing runs between the listing and the reading of files.
    auto answer = run_upload(job, env, api, fresh_api_sender(), after_listing);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(uploads().size(), 1u);
    const std::string body = uploads()[0].body;
    EXPECT_EQ(body.find("canary"), std::string::npos);
    if (when != Linked::FromTheStart) {
      EXPECT_NE(body.find(section(addons / "diary.log", 13, "real diary " + std::to_string(static_cast<int>(when)) + "\n")),
                std::string::npos);
    }
    EXPECT_EQ(read_file(canary / "diary.log"), "canary diary\n");
    EXPECT_EQ(read_file(canary / "crash.dmp"), "canary dump");
    // The link itself is left in place. It is removed so that the next round starts with a plain
    // folder.
    EXPECT_TRUE(fs::is_symlink(addons));
    fs::remove(addons);
  }
}

// The game folder's own logs are read, emptied and deleted in the folder that was listed, also
// when its path leads to another folder by the time they are read; that folder stays as it was.
TEST_F(SendLogsTest, GameFolderReplacedAfterTheListingIsReadAndCleanedWhereItWasListed) {
  TempDir outside;
  const fs::path real = outside / "real";
  const fs::path other = outside / "canary";
  file(game / "game.log", 60, "real game log\n");
  file(game / "Obryn_DLLs" / "addon.log", 60, "real addon log\n");
  file(game / "Obryn_DLLs" / "crash.dmp", 60, "real dump");
  file(other / "game.log", 60, "canary game log\n");
  file(other / "Obryn_DLLs" / "addon.log", 60, "canary addon log\n");
  file(other / "Obryn_DLLs" / "crash.dmp", 60, "canary dump");
  // The swap runs after the listing, so the path `game` then leads to the canary folder.
  auto answer = run_upload(job, env, api, fresh_api_sender(), [&] {
    fs::rename(game, real);
    fs::create_directory_symlink(other, game);
  });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json("R-17 (3 files)"));
  const std::string body = uploads().at(0).body;
  EXPECT_EQ(body.find("canary"), std::string::npos);
  EXPECT_NE(body.find(section(game / "game.log", 14, "real game log\n")), std::string::npos);
  EXPECT_NE(body.find(section(game / "Obryn_DLLs" / "addon.log", 15, "real addon log\n")), std::string::npos);

  // The add-on log in the real folder is emptied and its dump deleted, while the game's own log is
  // only read.
  EXPECT_EQ(read_file(real / "Obryn_DLLs" / "addon.log"), "");
  EXPECT_FALSE(fs::exists(real / "Obryn_DLLs" / "crash.dmp"));
  EXPECT_EQ(read_file(real / "game.log"), "real game log\n");
  EXPECT_EQ(read_file(other / "Obryn_DLLs" / "addon.log"), "canary addon log\n");
  EXPECT_EQ(read_file(other / "Obryn_DLLs" / "crash.dmp"), "canary dump");
  EXPECT_EQ(read_file(other / "game.log"), "canary game log\n");
  fs::remove(game);
}

// While the report is on its way another process puts something else under a sent file's name,
// or gives the file that was read a second name elsewhere. The clean-up empties and deletes only
// the file it read, and empties only a log that has no other name: nothing outside changes.
TEST_F(SendLogsTest, TheCleanUpActsOnlyOnTheFileItRead) {
  // The ways another process can change what a sent name refers to while the report is on its way.
  enum class Then { LinkToOutside, HardLinkOfOutside, Fifo, ReadFileNamedOutside };
  struct Row {
    const char* what;
    Then then;
    bool dumps_deleted;
  };
  const std::vector<Row> rows = {
      {"a link to an outside file", Then::LinkToOutside, false},
      {"a second name of an outside file", Then::HardLinkOfOutside, false},
      {"a FIFO", Then::Fifo, false},
      {"the file read given a second name outside", Then::ReadFileNamedOutside, true},
  };
  const fs::path addons = game / "Obryn_DLLs";
  const fs::path dumps = home.home() / ".local" / "share" / "CrashDumps";
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(addons);
    fs::remove(env.config_folder / kSentRecordName);
    TempDir outside;
    struct Sent {
      fs::path name;
      fs::path outside;
      std::string outside_bytes;
      struct stat before {};
    };
    std::vector<Sent> sent = {
        {file(addons / "addon.log", 60, "sent log\n"), outside / "addon.log"},
        {file(addons / "crash.dmp", 60, "sent dump"), outside / "crash.dmp"},
        {file(dumps / ("DOW2.exe." + std::to_string(++round) + ".dmp"), 60, "far dump"), outside / "far.dmp"},
    };
    // The changes run inside the upload's server answer, after the files were read and before the
    // clean-up.
    service.answer("POST", "/stats/api/logs", [&](const RecordedRequest&) {
      for (auto& one : sent) {
        if (row.then == Then::ReadFileNamedOutside) {
          fs::create_hard_link(one.name, one.outside);
        } else {
          write_file(one.outside, "outside " + one.outside.filename().string());
          fs::remove(one.name);
          if (row.then == Then::LinkToOutside) fs::create_symlink(one.outside, one.name);
          if (row.then == Then::HardLinkOfOutside) fs::create_hard_link(one.outside, one.name);
          if (row.then == Then::Fifo) EXPECT_EQ(::mkfifo(one.name.c_str(), 0644), 0);
        }
        one.outside_bytes = read_file(one.outside);
        EXPECT_EQ(::lstat(one.outside.c_str(), &one.before), 0);
      }
      return Answer::ok(R"({"id":"R-17"})");
    });
    auto answer = upload();
    ASSERT_TRUE(answer) << answer.error();
    // A zero inode would mean the handler never ran, which would make every later comparison
    // meaningless.
    ASSERT_NE(sent[0].before.st_ino, 0u) << "the upload never came";
    for (const auto& one : sent) {
      SCOPED_TRACE(one.name.string());
      const bool dump = one.name.extension() == ".dmp";
      const bool deleted = dump && row.dumps_deleted;
      // symlink_status counts a link as present even when its target is gone, so only a real
      // deletion makes the name absent.
      EXPECT_EQ(fs::exists(fs::symlink_status(one.name)), !deleted);
      EXPECT_EQ(read_file(one.outside), one.outside_bytes);
      struct stat now {};
      ASSERT_EQ(::lstat(one.outside.c_str(), &now), 0);
      // The outside file loses a link only when the deleted dump was its second name. Its bytes
      // and time never change.
      EXPECT_EQ(now.st_nlink, one.before.st_nlink - (deleted ? 1 : 0));
      EXPECT_EQ(now.st_mtim.tv_sec, one.before.st_mtim.tv_sec);
      EXPECT_EQ(now.st_mtim.tv_nsec, one.before.st_mtim.tv_nsec);
    }
    // Removes whatever is left under the sent names before the next row.
    for (const auto& one : sent) fs::remove(one.name);
  }
}

// A report the first base took is never uploaded a second time through the next base.
TEST_F(SendLogsTest, ReportTakenByTheFirstBaseIsNotUploadedAgain) {
  CommunityService second;
  second.answer("POST", "/stats/api/logs", Answer::ok(R"({"id":"R-2"})"));
  bases.push_back(second.base());
  // Each body is one that the first base returns and that holds no usable report id.
  for (auto& [name, answer] : unusable_bodies(R"({"id":"R-17"})")) {
    // New content each round: the sent record would otherwise leave nothing new to send.
    file(game / "Obryn_DLLs" / "addon.log", 60, name + "\n");
    service.clear_requests();
    service.answer("POST", "/stats/api/logs", answer);
    auto sent = upload();
    ASSERT_TRUE(sent) << name << ": " << sent.error();
    // The unusable id makes the answer "ok". The upload still counts as sent, with one notice.
    EXPECT_EQ(*sent, json("ok (1 files)")) << name;
    EXPECT_EQ(uploads().size(), 1u) << name;
    EXPECT_EQ(service.requests_to("POST", "/ladder/api/fb/send").size(), 1u) << name;
    EXPECT_TRUE(second.requests().empty()) << name;
    // A base that took the report is not marked lost, even when its answer gave no usable id.
    EXPECT_TRUE(lost.empty()) << name;
  }
}

TEST_F(SendLogsTest, NothingToSendOrNowhereToSend) {
  // No log exists yet, so the upload stops before any request.
  EXPECT_EQ(upload().error(), "no log files found yet — play once with the add-ons on, then send");
  EXPECT_TRUE(service.requests().empty());
  file(game / "Obryn_DLLs" / "addon.log", 60, "x");
  bases.clear();
  // Without bases the upload fails before the clean-up, and the add-on log keeps its byte.
  EXPECT_EQ(upload().error(), "log upload is not configured in this build");
  EXPECT_EQ(read_file(game / "Obryn_DLLs" / "addon.log"), "x");
}

TEST(EmptyLog, NeverTruncatesThroughALinkNorCreates) {
  TempDir dir;
  write_file(dir / "target.log", "keep");
  fs::create_symlink(dir / "target.log", dir / "link.log");
  const UniqueFd read(::open((dir / "target.log").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read);
  // The third argument is the descriptor of the file that was read. A link to that file is not
  // followed, and an absent path is not created.
  empty_log(AT_FDCWD, (dir / "link.log").string(), read.get());
  empty_log(AT_FDCWD, (dir / "absent.log").string(), read.get());
  EXPECT_EQ(read_file(dir / "target.log"), "keep");
  EXPECT_FALSE(fs::exists(dir / "absent.log"));
  // Only the path that is itself the file read is truncated.
  empty_log(AT_FDCWD, (dir / "target.log").string(), read.get());
  EXPECT_EQ(read_file(dir / "target.log"), "");
}

TEST(Nickname, KeepsLettersDigitsAndThreeMarks) {
  std::string forty(40, 'w');
  const struct {
    std::string who, nick;
  } rows[] = {{"   ", "anon"},   {"!?/ ", "anon"},          {forty, std::string(32, 'w')},
              {"Вася_2000", "Вася_2000"}, {"a.b-c d&e", "a.b-cde"}, {"x²Ⅻ٣", "x²Ⅻ٣"}};
  for (const auto& row : rows) EXPECT_EQ(clean_nickname(row.who), row.nick) << row.who;
}

}  // namespace
}  // namespace obryn::test
