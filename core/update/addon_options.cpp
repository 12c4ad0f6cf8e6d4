#include "core/update/addon_options.hpp"

#include "core/util/ascii.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/catalogue/option_value.hpp"
#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/update/state.hpp"
#include "core/util/path_rule.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace {

// An add-on's settings file is a page of text; a larger one is not rewritten.
constexpr std::size_t kOptionsFileMaxBytes = 16u << 20;

// The mode a rewritten file keeps: its own when it exists, else the usual one for new files.
unsigned mode_for(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    return st.st_mode & 07777;
  return 0644;
}

std::string temp_name(const std::string& name) { return name + ".obryntmp"; }

// The file's bytes; the empty text when it does not exist. A link in its place, a folder or a
// file we may not read is an error: rewriting it from nothing would lose what it holds.
std::expected<std::string, std::error_code> read_or_empty(int dir, const std::string& name) {
  auto bytes = read_file_at(dir, name, Links::refuse, kOptionsFileMaxBytes);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == std::errc::no_such_file_or_directory) return std::string();
  return std::unexpected(bytes.error());
}

bool installed(const std::filesystem::path& game, const Component& component) {
  auto target = component_target(game, component.id);
  // A record that cannot be read is no install to write options for.
  return target && !read_state_checked(*target).value_or(State{}).version.empty();
}

void apply_option(const std::filesystem::path& game, const GameDir& dir, const std::string& comp_id,
                  const ComponentOption& option,
                  const std::map<std::string, bool>& comp_options,
                  const std::map<std::string, std::string>& comp_values) {
  // Catalogue paths name a place inside the game folder; anything else (empty, ".." anywhere,
  // absolute, backslashes, empty pieces) is not written at all.
  if (!is_safe_relative_path(option.ini)) return;

  const std::string key = comp_id + "." + option.id;
  auto on_it = comp_options.find(key);
  const bool on = on_it != comp_options.end() ? on_it->second : option.default_;
  std::optional<std::string_view> stored;
  if (auto it = comp_values.find(key); it != comp_values.end()) stored = it->second;
  const std::string value = option_value(option, on, stored);

  auto at = dir.locate(option.ini, true);
  if (!at) return;
  auto text = read_or_empty(at->dir.get(), at->name);
  if (!text) return;
  // Bytes that are not UTF-8 are edited as they are: the edit only looks at ASCII, so the
  // other lines come back unchanged.
  const std::string edited = ini_edit(*text, option.section, option.key, value);
  // Nothing of the player's is at stake: the file is replaced whole or not at all, and an option
  // that did not reach it is written again by the next apply.
  if (replace_file_at(at->dir.get(), at->name, temp_name(at->name), edited, mode_for(at->dir.get(), at->name)))
    return;
  // A file the add-on placed stays its own after the edit: the record takes the new size and
  // time, so that a switch-off tells it from a player's edit.
  if (auto target = component_target(game, comp_id)) rerecord_file(*target, option.ini);
}

}  // namespace

std::vector<std::string_view> split_ini_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // A lone "\r" (an old Mac editor's ending, or one left behind by a tool that rewrote only
    // the "\n"s) ends its line too: read as part of the line, it hides a header or key from the
    // edit and stands before the ending the edit writes, leaving two styles in one file.
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

std::string ini_edit(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value) {
  // A Windows editor's byte-order mark stays first and is not part of the first line: read as
  // part of it, it hides a header standing there, and the section would be written twice.
  std::string result;
  if (text.starts_with(utf8::byte_order_mark)) {
    text.remove_prefix(utf8::byte_order_mark.size());
    result.append(utf8::byte_order_mark);
  }
  // One ending for every line written back, the style of the file: the add-ons are Windows
  // programs, so a file that holds any "\r\n" (or none yet) is theirs and takes "\r\n"; a file
  // of "\n" keeps "\n". Lone "\r"s become that ending too. The result thus holds one style,
  // reads back as the same lines, and a second edit with the same value changes nothing.
  const std::string_view eol =
      (text.empty() || text.find("\r\n") != std::string_view::npos) ? "\r\n" : "\n";
  std::string key_line;
  key_line.append(key).append("=").append(value);

  std::vector<std::string_view> out;
  bool in_section = false;
  bool written = false;
  bool seen = false;
  for (std::string_view line : split_ini_lines(text)) {
    const std::string_view t = utf8::trim(line);
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      // The key goes just before the header that ends its section, after any blank or comment
      // lines that close that section.
      if (in_section && !written) {
        out.push_back(key_line);
        written = true;
      }
      in_section = ascii_iequals(utf8::trim(t.substr(1, t.size() - 2)), section);
      seen = seen || in_section;
      out.push_back(line);
      continue;
    }
    if (in_section && !written) {
      if (std::size_t eq = t.find('='); eq != std::string_view::npos &&
                                        ascii_iequals(utf8::trim(t.substr(0, eq)), key)) {
        out.push_back(key_line);
        written = true;
        continue;
      }
    }
    out.push_back(line);
  }
  std::string header;
  if (!written) {
    if (seen) {
      out.push_back(key_line);
    } else {
      if (!out.empty()) out.push_back("");
      header.append("[").append(section).append("]");
      out.push_back(header);
      out.push_back(key_line);
    }
  }
  for (std::string_view line : out) result.append(line).append(eol);
  return result;
}

void apply_component_options(const std::filesystem::path& game,
                             const std::vector<Component>& components,
                             const std::map<std::string, bool>& comp_options,
                             const std::map<std::string, std::string>& comp_values) {
  auto dir = GameDir::open(game);
  if (!dir) return;
  for (const Component& component : components) {
    if (!installed(game, component)) continue;
    for (const ComponentOption& option : component.effective_options())
      apply_option(game, *dir, component.id, option, comp_options, comp_values);
  }
}

std::string normalise_lobbytally(std::string_view text) {
  std::string kept;
  bool dropping = false;
  for (std::string_view line : split_ini_lines(text)) {
    const std::string_view t = utf8::trim(line);
    if (!t.empty() && t.front() == '[') {
      const std::string header = ascii_lowered(t);
      if (header == "[guard]" || header == "[ui]" || header == "[chat]") {
        dropping = true;
        continue;
      }
      dropping = false;
    } else if (dropping) {
      continue;
    }
    if (t.find("!filter") != std::string_view::npos) continue;
    kept.append(line).append("\r\n");
  }
  if (ascii_lowered(kept).find("[lobbytally]") == std::string::npos)
    kept.insert(0, "[LobbyTally]\r\nShowRatingInName=1\r\n");
  return kept;
}

std::expected<void, std::error_code> rewrite_lobbytally_ini(const std::filesystem::path& game) {
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(dir.error());
  auto at = dir->locate(kLobbyTallyIni, true);
  if (!at) return std::unexpected(at.error());
  auto text = read_or_empty(at->dir.get(), at->name);
  if (!text) return std::unexpected(text.error());
  std::string result = normalise_lobbytally(*text);
  if (result == *text) return {};
  if (auto err = replace_file_at(at->dir.get(), at->name, temp_name(at->name), result,
                                 mode_for(at->dir.get(), at->name));
      err)
    return std::unexpected(err);
  return {};
}

}  // namespace obryn
