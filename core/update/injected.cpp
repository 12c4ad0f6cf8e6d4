/*
 * Adds or removes one library name in the InjectedFiles= list of each launch configuration in the
 * game folder. set_injected lists the folder, reads each *.launchconfig file and passes its text
 * to edit_launch_config. That function splits the text into lines and runs edit_injected_line on
 * each, which parses the list with split_injected and records in a shared InjectedEdit whether a
 * list line was seen and whether it changed. Only changed text is written back, through a
 * temporary file and a rename that keeps the file's permission bits. The first file that cannot be
 * read or written ends the run, and files already rewritten stay rewritten.
 */
#include "core/update/injected.hpp"

#include "core/util/ascii.hpp"

#include <sys/stat.h>

#include <optional>

#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {
namespace {

// Matched case-sensitively at the very start of a line; a line with leading spaces or in another
// case is left as it is.
constexpr std::string_view kPrefix = "InjectedFiles=";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }


bool valid_utf8(std::string_view s) { return utf8_lossy(s) == s; }

}  // namespace

std::vector<std::string> split_injected(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    // Example: " a.dll, ,b.dll" gives "a.dll" and "b.dll"; an empty or all-space list gives no
    // entries.
    std::string_view piece = list.substr(start, comma == list.npos ? list.npos : comma - start);
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == list.npos) return out;
    start = comma + 1;
  }
}

std::string edit_injected_line(std::string_view line, InjectedEdit& edit) {
  if (!line.starts_with(kPrefix)) return std::string(line);
  edit.seen = true;
  auto entries = split_injected(line.substr(kPrefix.size()));
  bool present = false;
  // Names compare without regard to ASCII case, so removing drops every spelling of the name,
  // duplicates included, and adding skips a name already present in any case.
  for (const auto& e : entries) present = present || ascii_iequals(e, edit.name);
  if (edit.on && !present) {
    entries.push_back(edit.name);
    edit.changed = true;
  } else if (!edit.on && present) {
    std::erase_if(entries, [&](const std::string& e) { return ascii_iequals(e, edit.name); });
    edit.changed = true;
  }
  // The line is rebuilt even when unchanged, but the normalised spacing reaches disk only if some
  // list line of the file changed.
  std::string out(kPrefix);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += entries[i];
  }
  return out;
}

std::optional<std::string> edit_launch_config(std::string_view text, std::string_view name, bool on) {
  const bool crlf = text.find("\r\n") != text.npos;
  InjectedEdit edit{std::string(name), on};
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == text.npos ? text.npos : nl - start);
    // A '\r' is stripped only before a '\n'; a last line with no break keeps its '\r'.
    if (nl != text.npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(edit_injected_line(line, edit));
    if (nl == text.npos) break;
    start = nl + 1;
  }
  // With no list line, enabling appends one; for empty text the result is just
  // "InjectedFiles={name}" with no line break.
  if (!edit.seen && on) {
    lines.push_back(std::string(kPrefix) + std::string(name));
    edit.changed = true;
  }
  if (!edit.changed) return std::nullopt;
  const std::string_view brk = crlf ? "\r\n" : "\n";
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += brk;
    out += lines[i];
  }
  if (text.ends_with('\n')) out += brk;
  return out;
}

std::expected<std::vector<std::string>, UpdateError> set_injected(const std::filesystem::path& game,
                                                                  std::string_view name, bool on) {
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(UpdateError::disk(game, dir.error()));
  auto names = list_names(dir->fd());
  if (!names) return std::unexpected(UpdateError::disk(game.string() + ": cannot be read: " + names.error().message()));
  std::vector<std::string> rewritten;
  for (const auto& entry : *names) {
    if (!ascii_lowered(entry).ends_with(".launchconfig")) continue;
    if (!is_regular_file_at(dir->fd(), entry)) continue;
    auto text = read_file_at(dir->fd(), entry, Links::follow, kLaunchConfigMaxBytes);
    if (!text) return std::unexpected(UpdateError::disk(entry + ": cannot be read: " + text.error().message()));
    // Text that utf8_lossy would alter stops the whole run rather than being rewritten.
    if (!valid_utf8(*text)) {
      return std::unexpected(UpdateError::disk(
          entry + ": cannot be read: " + std::make_error_code(std::errc::illegal_byte_sequence).message()));
    }
    auto edited = edit_launch_config(*text, name, on);
    if (!edited) continue;
    struct stat st {};
    // Keeps the file's permission bits, or uses 0644 if they cannot be read.
    unsigned mode = ::fstatat(dir->fd(), entry.c_str(), &st, 0) == 0 ? (st.st_mode & 07777) : 0644;
    if (auto err = replace_file_at(dir->fd(), entry, entry + ".obryntmp", *edited, mode); err)
      return std::unexpected(UpdateError::disk(entry + ": cannot be written: " + err.message()));
    rewritten.push_back(utf8_lossy(entry));
  }
  return rewritten;
}

}  // namespace obryn
