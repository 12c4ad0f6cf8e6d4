#include "app/logs/report_sections.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>

#include "app/logs/log_sources.hpp"
#include "app/logs/text_bits.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {
namespace {

// Decoding a tail that starts inside a character spoils at most its first few bytes; reading
// this much more than the section keeps keeps those bytes out of what is sent.
constexpr std::uint64_t kTailMargin = 16;

class OpenFile {
 public:
  // Never through a link at the file's own name, and never blocking on a FIFO.
  explicit OpenFile(const LogFile& file)
      : held_(std::make_shared<const UniqueFd>(file.folder
                                                   ? ::openat(file.folder->get(), file.path.filename().c_str(), kFlags)
                                                   : ::open(file.path.c_str(), kFlags))),
        fd_(held_->get()) {}

  // The descriptor, for those who act on the file's name later.
  std::shared_ptr<const UniqueFd> held() const { return held_; }

  // The status of a regular file; none for anything else or on failure.
  std::optional<struct stat> status() const {
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
  }

  // Bytes [from, to); fewer when the file shrank meanwhile.
  std::optional<std::string> read(std::uint64_t from, std::uint64_t to) const {
    std::string out;
    if (to <= from) return out;
    out.resize(to - from);
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }

 private:
  static constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  std::shared_ptr<const UniqueFd> held_;
  int fd_;
};

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

constexpr std::string_view kRedacted = "[redacted]";

// A secret cut by the start or the end of what a section sends would no longer match there, so
// every read takes this many bytes more on either side (as far as the file has them).
std::size_t redaction_overlap(const Redactions& redactions) {
  std::size_t longest = 0;
  for (const auto& secret : redactions.secrets) longest = std::max(longest, secret.size());
  return longest > 0 ? longest - 1 : 0;
}

// The bytes [from, to) of a file with up to `margin` bytes around them, and where [from, to)
// lies inside.
struct Window {
  std::string bytes;
  std::size_t from = 0;
  std::size_t to = 0;
};

std::optional<Window> read_window(const OpenFile& file, std::uint64_t from, std::uint64_t to, std::uint64_t margin) {
  const std::uint64_t start = from - std::min(from, margin);
  auto bytes = file.read(start, to + margin);
  if (!bytes) return std::nullopt;
  Window w;
  w.to = static_cast<std::size_t>(std::min<std::uint64_t>(to - start, bytes->size()));
  w.from = static_cast<std::size_t>(std::min<std::uint64_t>(from - start, w.to));
  w.bytes = std::move(*bytes);
  return w;
}

// text[from, to) with every secret that reaches into it replaced by "[redacted]", also one
// that lies only partly inside. Where `text` ends in the first part of a secret (the file may
// not hold the rest yet), that part counts as a secret too.
std::string redact_window(std::string_view text, std::size_t from, std::size_t to, const Redactions& redactions) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& secret : redactions.secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1))
      spans.emplace_back(at, at + secret.size());
    for (std::size_t k = std::min(secret.size() - 1, text.size()); k > 0; --k) {
      if (text.ends_with(std::string_view(secret).substr(0, k))) {
        spans.emplace_back(text.size() - k, text.size());
        break;
      }
    }
  }
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t pos = from;
  for (auto [begin, end] : spans) {
    if (end <= pos || begin >= to) continue;
    if (begin > pos) out.append(text.substr(pos, begin - pos));
    out += kRedacted;
    pos = std::min(end, to);
  }
  if (pos < to) out.append(text.substr(pos, to - pos));
  return out;
}

bool in_addon_folder(const std::filesystem::path& path) {
  return lower_ascii(path.parent_path().filename().string()) == "obryn_dlls";
}

}  // namespace

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string_view text_tail(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t pos = text.size() - limit;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return text.substr(pos);
}

SentRecord parse_sent_record(std::string_view text) {
  SentRecord record;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return record;
  for (const auto& [key, entry] : value.items()) {
    SentEntry e;
    if (entry.is_array() && !entry.empty()) {
      const auto& first = entry[0];
      if (first.is_number_unsigned()) e.size = static_cast<std::int64_t>(first.get<std::uint64_t>());
      else if (first.is_number_integer() && first.get<std::int64_t>() >= 0) e.size = first.get<std::int64_t>();
      if (entry.size() > 1 && entry[1].is_string()) {
        e.mark = entry[1].get<std::string>();
        e.mark_is_text = true;
      }
    }
    record[key] = std::move(e);
  }
  return record;
}

std::string sent_record_json(const SentRecord& record) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, entry] : record) out[key] = nlohmann::json::array({entry.size, entry.mark});
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SentRecord read_sent_record(const std::filesystem::path& config_folder) {
  OpenFile file(config_folder / kSentRecordName);
  const auto status = file.status();
  if (!status) return {};
  auto text = file.read(0, static_cast<std::uint64_t>(status->st_size));
  return text ? parse_sent_record(*text) : SentRecord{};
}

SectionsResult append_file_sections(const std::vector<LogFile>& files, const SentRecord& previous,
                                    std::string& report, const Redactions& redactions) {
  SectionsResult result;
  std::uint64_t total = 0;
  for (const LogFile& listed : files) {
    const std::filesystem::path& path = listed.path;
    OpenFile file(listed);
    const auto status = file.status();
    if (!status) continue;
    const std::uint64_t size = static_cast<std::uint64_t>(status->st_size);
    const ReadLog read{listed, file.held()};
    const std::string shown = utf8_lossy(path.string());
    const std::string size_text = std::to_string(size);

    if (total > kReportBudget) {
      report += "=== " + shown + " (" + size_text + " bytes) — skipped, upload is full ===\n";
      continue;
    }
    const std::string ext = lower_extension(path);
    const auto known = previous.find(shown);

    if (ext == "dmp" || ext == "mdmp") {
      const std::string name = lower_ascii(path.filename().string());
      if (name.starts_with("obryn.exe") || name.starts_with("obryn_test.exe")) continue;
      if (known != previous.end() && known->second.size >= 0 &&
          static_cast<std::uint64_t>(known->second.size) == size)
        continue;
      if (size > kDumpLimit) {
        result.record[shown] = SentEntry{static_cast<std::int64_t>(size), "dump", true};
        result.dumps_to_delete.push_back(read);
        report += "=== " + shown + " (" + size_text + " bytes) — dump too big, skipped ===\n";
        continue;
      }
      auto bytes = file.read(0, size);
      if (!bytes) continue;
      result.record[shown] = SentEntry{static_cast<std::int64_t>(size), "dump", true};
      result.dumps_to_delete.push_back(read);
      report += "=== " + shown + " (" + size_text + " bytes, base64) ===\n";
      report += base64_encode(*bytes);
      report += "\n\n";
      ++result.count;
      total += 4 * size / 3;
      continue;
    }

    auto head = file.read(0, std::min<std::uint64_t>(size, 32));
    if (!head) continue;
    std::string text;
    bool incremental = false;
    std::uint64_t offset = 0;
    const std::uint64_t overlap = redaction_overlap(redactions);
    if (size >= 2 && head->size() >= 2 && static_cast<unsigned char>((*head)[0]) == 0xFF &&
        static_cast<unsigned char>((*head)[1]) == 0xFE) {
      // Each UTF-16 unit gives at least one byte of UTF-8, so twice the section's length (on
      // a unit boundary) is enough to fill it.
      const std::uint64_t data = size - 2;
      const std::uint64_t want = 2 * (kSectionTextLimit + kTailMargin);
      const std::uint64_t skip = data > want ? (data - want + 1) & ~std::uint64_t{1} : 0;
      // Secrets are looked for in the decoded text; the margin stays within the text's units.
      const std::uint64_t margin = std::min(2 * overlap, skip);
      auto window = read_window(file, 2 + skip, 2 + skip + ((data - skip) & ~std::uint64_t{1}), margin);
      if (!window) continue;
      const std::string_view bytes = window->bytes;
      const std::string before = utf16le_to_utf8(bytes.substr(0, window->from));
      const std::string inside = utf16le_to_utf8(bytes.substr(window->from, window->to - window->from));
      const std::string decoded = before + inside + utf16le_to_utf8(bytes.substr(window->to));
      text = redact_window(decoded, before.size(), before.size() + inside.size(), redactions);
    } else {
      incremental = ext == "log" || (ext == "txt" && size > kSectionTextLimit);
      const std::string mark = hex_of(*head);
      if (incremental) {
        if (known != previous.end() && known->second.size >= 0 && known->second.mark_is_text &&
            known->second.mark == mark && static_cast<std::uint64_t>(known->second.size) <= size)
          offset = static_cast<std::uint64_t>(known->second.size);
      }
      const std::uint64_t tail_start = size > kSectionTextLimit + kTailMargin ? size - kSectionTextLimit - kTailMargin : 0;
      auto window = read_window(file, std::max(offset, tail_start), size, overlap);
      if (!window) continue;
      if (incremental) result.record[shown] = SentEntry{static_cast<std::int64_t>(size), mark, true};
      // A secret is looked for in the file's own bytes: it matches there wherever it would in
      // the decoded text, and the window's edges stay byte positions.
      text = utf8_lossy(redact_window(window->bytes, window->from, window->to, redactions));
    }
    const std::string_view kept = text_tail(text, kSectionTextLimit);
    if (ext == "log" && in_addon_folder(path)) result.logs_to_empty.push_back(read);
    std::string note;
    if (incremental && offset > 0) {
      if (kept.empty()) continue;
      note = ", +" + std::to_string(size - offset) + " new";
    }
    report += "=== " + shown + " (" + size_text + " bytes" + note + ") ===\n";
    report += kept;
    report += "\n\n";
    ++result.count;
    total += kept.size();
  }
  return result;
}

}  // namespace obryn
