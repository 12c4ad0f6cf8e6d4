/*
 * Picks the files a diagnostic report gathers, by extension, age and name, from several folders in
 * a fixed order. LogEnv takes the environment and the current time once, so every test uses the
 * same now. select_log_files walks the sources: collect_newest_at lists and checks the game
 * folder's files through open descriptors, and collect_newest handles the rest by path. Both hand
 * the passing files to append_newest, which orders them newest first and keeps at most a
 * per-source count.
 */
#include "app/logs/log_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "app/logs/text_bits.hpp"
#include "core/fs/game_dir.hpp"
#include "core/util/config_dir.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace {

constexpr std::int64_t kDay = 86400;

bool mentions_game(const std::string& text) {
  const std::string lower = lower_ascii(text);
  // The test is a case-insensitive substring search on the whole path string, so a match in any
  // folder name counts.
  return lower.find("dow2") != std::string::npos || lower.find("obryn") != std::string::npos;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

LogEnv LogEnv::from_process(const SteamEnv& steam, FileTime now) {
  LogEnv env;
  env.config_folder = config_dir();
  env.steam = steam;
  env.xdg_data_home = env_value("XDG_DATA_HOME");
  env.program_data = env_value("ProgramData");
  env.now = now;
  return env;
}

std::string lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // A name that is not valid UTF-8 has no extension, so wanted_extension rejects it.
  if (!utf8::valid(name)) return {};
  const auto dot = name.rfind('.');
  // A leading dot alone, as in ".log", gives no extension; "a.LOG" gives "log" and "x.tar.gz"
  // gives "gz".
  if (dot == std::string::npos || dot == 0) return {};
  return lower_ascii(name.substr(dot + 1));
}

namespace {

FileTime mtime_of(const struct stat& st) {
  return FileTime{std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
}

bool younger_than(const struct stat& st, std::uint32_t days, FileTime now) {
  const FileTime mtime = mtime_of(st);
  // A modification time after now counts as not young, so a file with a future time is never
  // taken.
  if (mtime > now) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
  // With days 7 the limit is 604800 seconds: a file exactly 604800 s old is dropped, and 604799.9
  // s truncates to 604799 and passes.
  return elapsed < static_cast<std::int64_t>(days) * kDay;
}

bool wanted_extension(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions) {
  const std::string ext = lower_extension(path);
  return !ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

}  // namespace

bool younger_than(const std::filesystem::path& path, std::uint32_t days, FileTime now) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && younger_than(st, days, now);
}

bool log_file_wanted(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions,
                     std::uint32_t days, FileTime now) {
  return wanted_extension(path, extensions) && younger_than(path, days, now);
}

bool crash_dump_wanted(const std::filesystem::path& path, FileTime now) {
  if (!mentions_game(path.string())) return false;
  const std::string name = lower_ascii(path.filename().string());
  // Dumps whose names start with these two executable names are skipped, even though they pass
  // mentions_game.
  if (name.starts_with("obryn.exe") || name.starts_with("obryn_test.exe")) return false;
  return younger_than(path, 7, now);
}

bool wer_report_wanted(const std::filesystem::path& path, FileTime now) {
  // Only the parent folder is tested for a mention, so any report file inside a matching report
  // folder passes, whatever its own name.
  const auto folder = path.has_parent_path() ? path.parent_path() : path;
  if (!mentions_game(folder.string())) return false;
  if (!younger_than(path, 7, now)) return false;
  const std::string ext = lower_extension(path);
  return ext == "wer" || ext == "txt" || ext == "xml" || ext == "csv";
}

namespace {

// The files newest first (stable: equal times keep the listing order), at most `keep` of them.
void append_newest(std::vector<CollectedFile> files, std::size_t keep, std::vector<LogFile>& out,
                   const std::shared_ptr<const UniqueFd>& folder = nullptr) {
  std::stable_sort(files.begin(), files.end(), [](const CollectedFile& a, const CollectedFile& b) {
    // Files without a time sort as the clock's zero, so they come after any file with a later
    // time.
    return a.mtime.value_or(FileTime{}) > b.mtime.value_or(FileTime{});
  });
  for (std::size_t i = 0; i < files.size() && i < keep; ++i) out.emplace_back(std::move(files[i].path), folder);
}

// collect_newest at depth 0 for a game folder open at `folder` (named `shown`), with
// log_file_wanted's test. Every look at a file goes through `folder`, the age test too (the
// file's own link followed there, as everywhere).
void collect_newest_at(const std::shared_ptr<const UniqueFd>& folder, const std::filesystem::path& shown,
                       std::initializer_list<std::string_view> extensions, std::uint32_t days, FileTime now,
                       std::size_t keep, std::vector<LogFile>& out) {
  std::vector<CollectedFile> passing;
  // A log listing: a folder that cannot be listed shows no files.
  for (auto& name : list_names(folder->get()).value_or(std::vector<std::string>{})) {
    struct stat st{};
    // The unfollowed stat rejects folders and supplies the time used for ordering. The age test
    // below uses the followed stat, so a link is ordered by its own time but aged by its target's.
    if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    std::filesystem::path path = shown / name;
    struct stat followed{};
    if (!wanted_extension(path, extensions) || ::fstatat(folder->get(), name.c_str(), &followed, 0) != 0 ||
        !younger_than(followed, days, now))
      continue;
    passing.push_back({std::move(path), mtime_of(st)});
  }
  append_newest(std::move(passing), keep, out, folder);
}

}  // namespace

void collect_newest(const std::filesystem::path& folder, std::uint32_t depth, const FileTest& wanted,
                    std::size_t keep, std::vector<LogFile>& out) {
  std::vector<CollectedFile> listed;
  collect_files(folder, depth, listed);
  std::vector<CollectedFile> passing;
  for (auto& f : listed)
    if (wanted(f.path)) passing.push_back(std::move(f));
  append_newest(std::move(passing), keep, out);
}

std::optional<std::filesystem::path> data_folder(const LogEnv& env) {
  // Only an absolute XDG_DATA_HOME counts; an empty or relative value falls back to the Steam
  // home's .local/share.
  if (env.xdg_data_home && !env.xdg_data_home->empty() && env.xdg_data_home->front() == '/')
    return std::filesystem::path(*env.xdg_data_home);
  if (!env.steam.home) return std::nullopt;
  return *env.steam.home / ".local" / "share";
}

std::vector<LogFile> select_log_files(const std::optional<std::filesystem::path>& game, const LogEnv& env) {
  std::vector<LogFile> out;
  const FileTime now = env.now;
  // The game folder is the player's to choose (a link to it is followed), but no link inside
  // it is: a linked Obryn_DLLs would bring files from elsewhere into the report and, after
  // the upload, into the clean-ups. Its files are read later through the folders listed here.
  auto dir = game ? GameDir::open(*game) : std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  // Without an open game folder both game-folder sources are skipped, while the other sources
  // still run.
  if (dir) {
    if (auto addons = dir->open_folder("Obryn_DLLs", false))
      collect_newest_at(std::make_shared<const UniqueFd>(std::move(*addons)), *game / "Obryn_DLLs",
                        {"log", "ini", "txt", "dmp"}, 30, now, 40, out);
    // A duplicate of the game folder's descriptor, so each LogFile's shared holder owns a
    // descriptor of its own that outlives dir.
    UniqueFd top(::fcntl(dir->fd(), F_DUPFD_CLOEXEC, 0));
    if (top)
      collect_newest_at(std::make_shared<const UniqueFd>(std::move(top)), *game,
                        {"log", "txt", "dmp", "mdmp", "launchconfig"}, 7, now, 20, out);
  }
  // settings.json holds the session token: no copy of it ever goes into a report, whatever it
  // is named.
  collect_newest(env.config_folder, 0,
                 [now](const auto& p) {
                   // The test is starts_with rather than equality, so copies such as
                   // settings.json.bak are left out too.
                   return !p.filename().string().starts_with("settings.json") &&
                          log_file_wanted(p, {"log", "old"}, 30, now);
                 },
                 4, out);

  std::optional<std::filesystem::path> documents;
  // The path prefix_documents derives from the game folder is tried first; documents_dir from the
  // Steam environment is used only when that gives none.
  if (game) documents = prefix_documents(*game, 56400);
  if (!documents) documents = documents_dir(env.steam);
  if (documents)
    collect_newest(*documents / "My Games" / "Dawn of War II - Retribution", 3,
                   [now](const auto& p) {
                     return log_file_wanted(p, {"txt", "log", "dmp", "mdmp", "xml", "ini"}, 3, now);
                   },
                   40, out);

  const auto data = data_folder(env);
  if (data) collect_newest(*data / "CrashDumps", 0, [now](const auto& p) { return crash_dump_wanted(p, now); }, 2, out);

  std::vector<std::filesystem::path> roots;
  if (data) roots.push_back(*data / "Microsoft" / "Windows" / "WER");
  // The default applies when ProgramData is unset or not valid UTF-8.
  std::string program_data = "C:\\ProgramData";
  if (env.program_data && utf8::valid(*env.program_data)) program_data = *env.program_data;
  roots.push_back(std::filesystem::path(program_data) / "Microsoft" / "Windows" / "WER");
  // Two roots with two queues each give up to four sources, each capped at 12 files; the per-user
  // root exists only when there is a data folder.
  for (const auto& root : roots)
    for (const char* queue : {"ReportArchive", "ReportQueue"})
      collect_newest(root / queue, 1, [now](const auto& p) { return wer_report_wanted(p, now); }, 12, out);
  return out;
}

}  // namespace obryn
