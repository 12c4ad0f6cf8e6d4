#include "tests/tryout/try_mirror.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/feeds/events.hpp"
#include "app/feeds/feed_sources.hpp"
#include "obryn/build_config.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The changed span starts at the 3 MiB mark and runs 64 KiB, covering bytes 3,145,728 to 3,211,263
// of the 8,388,608-byte archive.
constexpr std::size_t kLargeSize = 8u << 20;
constexpr std::size_t kChangedAt = 3u << 20;
constexpr std::size_t kChangedLength = 64u << 10;

FileSet mod_files(bool newer) {
  FileSet files = {
      {"Obryn.exe", "MZ stand-in: the try-out's mod program, which Proton is asked to run\n"},
      {"Obryn.launchconfig", "Name=Obryn\r\nInjectedFiles=Core.dll\r\n"},
      {"Obryn.module", "[module]\nname=Obryn\nversion=1.0\n"},
      {"Obryn/data/main.sga", noise(kLargeSize, 1)},
      {"Obryn/locale/english.ucs", "1\tObryn try-out\n"},
  };
  if (newer) {
    files["Obryn.module"] = "[module]\nname=Obryn\nversion=1.1\n";
    // The replacement is a span of the same length, so the file's size and every byte outside that
    // span stay as in the older version.
    files["Obryn/data/main.sga"].replace(kChangedAt, kChangedLength, noise(kChangedLength, 2));
    files["Obryn/data/extra.sga"] = noise(200u << 10, 3);
  }
  return files;
}

// Published as its own version "hud-1", the same id the catalogue's component gives as its
// version.
const FileSet kAddon = {
    {"Obryn_DLLs/Hud.dll", "stand-in for the add-on's library\n"},
    {"Obryn/ui/hud_panel.txt", "panel=compact\n"},
};

// gmtime_r fills a local tm with UTC fields. The 32-byte buffer holds the 20 characters of the
// YYYY-MM-DDTHH:MM:SSZ form plus its terminator.
std::string utc_text(std::chrono::system_clock::time_point at) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  gmtime_r(&secs, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// ordered_json keeps keys in insertion order, so the dumped text, which is what gets signed, lists
// them exactly as written here.
ordered_json catalogue(const std::string& version, const std::string& today) {
  return {
      {"schema", 1},
      {"title", "Obryn (try-out)"},
      {"subtitle", {{"en", "A local mirror on this machine"}, {"ru", "Локальное зеркало на этом компьютере"}}},
      {"channels",
       {{{"id", "main"},
         {"name", "Obryn"},
         {"version", version},
         {"default", true},
         {"description", {{"en", "The try-out's version"}, {"ru", "Версия для пробы"}}}}}},
      {"update_text", {{"en", "{name} {version} is out — download the changes"}, {"ru", "Вышла {name} {version} — скачайте изменения"}}},
      {"news",
       {{{"date", today},
         {"title", {{"en", "Version " + version + " on the local mirror"}, {"ru", "Версия " + version + " на локальном зеркале"}}},
         {"text", {{"en", "Published by scripts/try.sh."}, {"ru", "Опубликована scripts/try.sh."}}}}}},
      {"components",
       {{{"id", "hud"},
         {"name", {{"en", "Compact HUD"}, {"ru", "Компактный интерфейс"}}},
         {"description", {{"en", "An add-on of the try-out"}, {"ru", "Дополнение для пробы"}}},
         {"version", "hud-1"},
         {"inject", "Hud.dll"},
         {"default", false}}}},
  };
}

ordered_json release(const std::string& tag, const std::string& published, const std::string& body) {
  return {{"tag_name", tag}, {"name", tag}, {"draft", false}, {"prerelease", false},
          {"published_at", published}, {"body", body}};
}

void write_feeds(const fs::path& feed) {
  const FeedSources sources;
  const auto now = std::chrono::system_clock::now();
  // Both releases are stamped two hours before now; the event below starts three days ahead and
  // lasts four hours.
  const std::string published = utc_text(now - std::chrono::hours(2));
  // The notes of the launcher that runs, as its makers would have published them.
  const ordered_json launcher = ordered_json::array(
      {release("v" + std::string(build::launcher_version), published,
               "- Published by the try-out on this machine\n- Nothing here came from the makers")});
  const ordered_json patches = ordered_json::array(
      {release("v0.1", published, "- A stand-in release of the patch package")});
  const ordered_json events = {
      {"events",
       {{{"id", "try-out"},
         {"title", {{"en", "Try-out tournament"}, {"ru", "Пробный турнир"}}},
         {"start", utc_text(now + std::chrono::days(3))},
         {"end", utc_text(now + std::chrono::days(3) + std::chrono::hours(4))},
         {"info", {{"en", {"A stand-in event from the local mirror"}}, {"ru", {"Событие с локального зеркала"}}}}}}}};
  // Feed files sit under the repository names from a default FeedSources: release lists under
  // api/repos/{repo}/releases and the events file under raw/{repo}/main/.
  write_files(feed, {
      {"api/repos/" + sources.launcher_repo + "/releases", launcher.dump(2) + "\n"},
      {"api/repos/" + sources.patches_repo + "/releases", patches.dump(2) + "\n"},
      {"raw/" + sources.launcher_repo + "/main/" + std::string(kEventsFileName), events.dump(2) + "\n"},
  });
}

}  // namespace

std::string write_try_mirror(const KeyPair& key, const fs::path& mirror, bool newer) {
  const std::string version = newer ? kTryNewerVersion : kTryVersion;
  // The version's files and the add-on are published before the catalogue is written. So when the
  // catalogue names the version, that version is already on the mirror.
  publish_to_folder(key, mirror, version, mod_files(newer));
  publish_to_folder(key, mirror, "hud-1", kAddon);
  write_feeds(mirror / "feed");
  // The first 10 characters of the UTC text are its YYYY-MM-DD date, used for the news entry.
  const std::string today = utc_text(std::chrono::system_clock::now()).substr(0, 10);
  const std::string text = catalogue(version, today).dump(2) + "\n";
  // The signature first: a launcher reading meanwhile finds the old pair or a mismatch it
  // refuses, never a new catalogue vouched for by an old signature.
  write_files(mirror, {{"launcher.json.sig", sign_base64(key, text)}});
  write_files(mirror, {{"launcher.json", text}});
  return version;
}

}  // namespace obryn::test
