#pragma once
// Which files a diagnostic report takes, in which order: the add-on folder, the game folder,
// the launcher's own logs, the game's Documents folder, crash dumps and error reports.
// Reads the file system only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/logs/log_file.hpp"
#include "core/game/steam.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {

// What the selection depends on besides the game folder; from_process() reads it once.
struct LogEnv {
  std::filesystem::path config_folder;
  SteamEnv steam;
  std::optional<std::string> xdg_data_home;  // raw value when set
  std::optional<std::string> program_data;   // raw value when set
  FileTime now{};

  static LogEnv from_process(const SteamEnv& steam, FileTime now);
};

// The part of the file name after its last ".", lower-cased; empty when there is none.
std::string lower_extension(const std::filesystem::path& path);

// Whole seconds since `mtime` are fewer than days × 86,400 (a future time fails).
bool younger_than(const std::filesystem::path& path, std::uint32_t days, FileTime now);

bool log_file_wanted(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions,
                     std::uint32_t days, FileTime now);
bool crash_dump_wanted(const std::filesystem::path& path, FileTime now);
bool wer_report_wanted(const std::filesystem::path& path, FileTime now);

using FileTest = std::function<bool(const std::filesystem::path&)>;

// collect_files(folder, depth), those passing `wanted`, newest first (stable), at most `keep`.
void collect_newest(const std::filesystem::path& folder, std::uint32_t depth, const FileTest& wanted,
                    std::size_t keep, std::vector<LogFile>& out);

// The data folder: XDG_DATA_HOME when absolute, else home/.local/share; none without a home.
std::optional<std::filesystem::path> data_folder(const LogEnv& env);

// The files of the game folder come with the folder they were listed from.
std::vector<LogFile> select_log_files(const std::optional<std::filesystem::path>& game, const LogEnv& env);

}  // namespace obryn
