#pragma once
// Turning the selected files into the sections of a diagnostic report, within a size budget,
// and the record of what earlier uploads sent (log_sent.json), so that long logs go out
// incrementally and crash dumps only once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/logs/log_file.hpp"
#include "core/fs/unique_fd.hpp"

namespace obryn {

inline constexpr std::uint64_t kReportBudget = 31457280;
inline constexpr std::uint64_t kDumpLimit = 12582912;
inline constexpr std::size_t kSectionTextLimit = 262144;
inline constexpr char kSentRecordName[] = "log_sent.json";

struct SentEntry {
  std::int64_t size = -1;  // -1: not a non-negative integer in the file
  std::string mark;
  bool mark_is_text = false;
  friend bool operator==(const SentEntry&, const SentEntry&) = default;
};
// Keyed by the file's path as display text.
using SentRecord = std::map<std::string, SentEntry>;

SentRecord parse_sent_record(std::string_view text);
std::string sent_record_json(const SentRecord& record);
SentRecord read_sent_record(const std::filesystem::path& config_folder);

// A file the report took, with the folder it was read through and the file it read there, held
// open (so that its inode number cannot pass to a file made since): the clean-ups act on its
// name only while the name still holds that file.
struct ReadLog {
  LogFile file;
  std::shared_ptr<const UniqueFd> read;
};

struct SectionsResult {
  std::size_t count = 0;
  SentRecord record;
  std::vector<ReadLog> dumps_to_delete;
  std::vector<ReadLog> logs_to_empty;
};

// Values that must never leave the computer; each occurrence in a text section is replaced.
struct Redactions {
  std::vector<std::string> secrets;
};

// Each file is opened where it was listed (LogFile); only a regular file is read.
SectionsResult append_file_sections(const std::vector<LogFile>& files, const SentRecord& previous,
                                    std::string& report, const Redactions& redactions = {});

// Helpers open for tests.
std::string utf16le_to_utf8(std::string_view bytes);
std::string base64_encode(std::string_view bytes);
// The last `limit` bytes of `text`, moved forward to a character boundary.
std::string_view text_tail(std::string_view text, std::size_t limit);

}  // namespace obryn
