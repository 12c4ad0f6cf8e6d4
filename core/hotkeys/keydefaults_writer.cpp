#include "core/hotkeys/keydefaults_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/fs/read_file.hpp"
#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/gridkeys_setting.hpp"
#include "core/hotkeys/key_file_refusals.hpp"
#include "core/hotkeys/lua_lexer.hpp"
#include "core/util/file_io.hpp"
#include "core/util/utf8.hpp"

namespace obryn {

namespace fs = std::filesystem;

namespace {

std::string_view line_ending(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// Appends `piece` with each line feed, and a carriage return right before one, as `e`.
void append_lines(std::string& out, std::string_view piece, std::string_view e) {
  for (std::size_t lf = piece.find('\n'); lf != std::string_view::npos; lf = piece.find('\n')) {
    std::string_view line = piece.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.append(line).append(e);
    piece.remove_prefix(lf + 1);
  }
  out.append(piece);
}

// Reads a file the launcher is about to replace; the error is the system's text alone.
std::expected<std::string, std::string> read_for_edit(const fs::path& path) {
  auto text = read_regular_file(path, Links::follow, kConfigurationMaxBytes);
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

// The system's text at the end of a failure from the file helpers ("what: reason").
std::string system_reason(const std::string& failure) {
  const std::size_t colon = failure.rfind(": ");
  return colon == std::string::npos ? failure : failure.substr(colon + 2);
}

// Replaces folder/name atomically and gives the new file the mode the old one had (the game's
// own files are usually world-readable; the helper creates private files). A link planted under
// the name is replaced by the new file, never written through.
std::expected<void, std::string> replace_keeping_mode(const fs::path& folder,
                                                      const std::string& name,
                                                      std::string_view bytes) {
  mode_t mode = 0644;
  struct stat old {};
  if (::lstat((folder / name).c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
  }
  auto written = write_file_atomic(folder, name, bytes);
  if (!written) return std::unexpected(system_reason(written.error().text));
  const int fd = ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    ::fchmod(fd, mode);
    ::close(fd);
  }
  return {};
}

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string replace_binding_line(std::string_view line, std::string_view key_text) {
  const std::size_t open = line.find('"');
  std::string out(line.substr(0, open));
  out += '"';
  out += key_text;
  out += '"';
  if (open != std::string_view::npos) {
    const std::size_t close = line.find('"', open + 1);
    if (close != std::string_view::npos) out += line.substr(close + 1);
  }
  return out;
}

std::expected<std::string, std::string> set_gridkeys(std::string_view configuration, bool grid) {
  const char digit = grid ? '1' : '0';
  const ConfigurationShape shape = read_configuration_shape(configuration);
  if (!shape.doubt.empty()) return std::unexpected(std::string(shape.doubt));
  std::string out;
  if (shape.gridkeys) {
    if (!shape.gridkeys->value) {
      return std::unexpected(std::string(key_refusal::kNoValue));
    }
    const GridkeysValue& field = *shape.gridkeys->value;
    if (!field.plain) {
      return std::unexpected(std::string(key_refusal::kNotPlain));
    }
    // Only the value's own bytes change: the key, the blanks and comments around it stay as
    // they were.
    const std::size_t from = field.value.at;
    const std::size_t to = field.value.end();
    out.append(configuration.substr(0, from));
    out += digit;
    // What followed a quoted value may touch it ("x"volume = 3); a digit would take it in.
    if (to < configuration.size()) {
      const char next = configuration[to];
      const bool touches = (next >= '0' && next <= '9') || (next >= 'a' && next <= 'z') ||
                           (next >= 'A' && next <= 'Z') || next == '_' || next == '.';
      if (touches) out += ' ';
    }
    out.append(configuration.substr(to));
    return out;
  }
  if (!shape.last_close) {
    return std::unexpected(std::string(key_refusal::kNoTable));
  }
  // The last entry may end with no comma: one goes right after it, so that the new table is an
  // entry of its own.
  const LuaToken& before = shape.before_close;
  const bool room = before.is("{") || before.is(",") || before.is(";");
  const std::size_t last_brace = shape.last_close->at;
  const std::string_view e = line_ending(configuration);
  if (room) {
    out.append(configuration.substr(0, last_brace));
  } else {
    out.append(configuration.substr(0, before.end())).append(",");
    out.append(configuration.substr(before.end(), last_brace - before.end()));
  }
  out.append("\t ").append(e);
  out.append("\t{").append(e);
  out.append("\t\tsetting = \"gridkeys\",").append(e);
  out.append("\t\tvalue = ").append(1, digit).append(",").append(e);
  out.append("\t},").append(e);
  out.append(configuration.substr(last_brace));
  return out;
}

std::string build_keydefaults(std::string_view default_text,
                              const std::map<std::string, std::string>& bindings) {
  return build_keydefaults(KeyDefaults{std::string(default_text), parse_keydefaults(default_text)},
                           bindings);
}

std::string build_keydefaults(const KeyDefaults& defaults,
                              const std::map<std::string, std::string>& bindings) {
  const std::string_view default_text = defaults.text;
  const std::string_view e = line_ending(default_text);
  std::string out;
  out.reserve(default_text.size() + 256);
  // The game wrote its file with a byte-order mark: ours starts with one too, and only there.
  // A first line Lua passes over ("#...") stays the first line, with a line feed to end it.
  const std::size_t start = lua_file_start(default_text);
  std::size_t copied = start;
  out.append(default_text.substr(0, start));
  if (start > (default_text.starts_with(utf8::byte_order_mark) ? utf8::byte_order_mark.size() : 0)) {
    out += '\n';
    copied = std::min(start + 1, default_text.size());
  }
  out.append(
         "-- Written by Obryn Launcher from _keydefaults.lua + your changes in the launcher. "
         "Edit them there:")
      .append(e);
  out.append("-- the launcher rebuilds this file after game patches.").append(e);
  // Each changed key text goes in at its place and every other byte is copied. Only the line
  // ends between tokens are made one kind: one inside a long string, a block comment or a
  // quoted text's continuation is part of what Lua reads there, and stays as it was.
  auto entry = defaults.entries.begin();
  auto next_change = [&] {
    while (entry != defaults.entries.end() && !bindings.contains(binding_key(*entry))) ++entry;
  };
  next_change();
  LuaLexer lexer(default_text, copied);
  for (LuaToken t = lexer.next(); t.kind != LuaKind::End; t = lexer.next()) {
    append_lines(out, default_text.substr(copied, t.at - copied), e);
    copied = t.at;
    for (; entry != defaults.entries.end() && entry->at < t.end(); ++entry, next_change()) {
      out.append(default_text.substr(copied, entry->at - copied));
      out.append(bindings.find(binding_key(*entry))->second);
      copied = entry->at + entry->default_.size();
    }
    out.append(default_text.substr(copied, t.end() - copied));
    copied = t.end();
  }
  std::string_view rest = default_text.substr(copied);
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  append_lines(out, rest, e);
  out.append(e);
  return out;
}

std::expected<void, std::string> write_keydefaults(
    const SteamEnv& env, const std::map<std::string, std::string>& bindings) {
  const std::optional<fs::path> folder = key_settings_dir(env);
  if (!folder) return std::unexpected(std::string(key_refusal::kNoDocuments));
  return write_keydefaults(*folder, read_key_defaults(*folder), bindings);
}

std::expected<void, std::string> write_keydefaults(
    const fs::path& folder, const std::expected<KeyDefaults, std::string>& defaults,
    const std::map<std::string, std::string>& bindings) {
  // Everything is read and checked first; only then is anything written. Beside a defaults
  // file no game writes, not even keydefaults.lua is removed.
  if (!defaults && defaults.error() == kDefaultsTooLarge) return std::unexpected(defaults.error());
  const fs::path target = folder / "keydefaults.lua";
  if (bindings.empty()) {
    if (regular_file_at(target) && ::unlink(target.c_str()) != 0) {
      return std::unexpected("keydefaults.lua: " + std::string(std::strerror(errno)));
    }
    return {};
  }
  // The defaults are read before the test (the keys they use are keys the game knows), but a
  // key the game does not know is still the first failure to report.
  const KnownKeys known = defaults ? KnownKeys(defaults->entries) : KnownKeys();
  for (const auto& [key, text] : bindings) {
    if (!known.knows(text)) {
      return std::unexpected(key + ": \"" + text + "\"" + std::string(key_refusal::kUnknownKeyEnd));
    }
  }
  if (!defaults) return std::unexpected(defaults.error());
  // Keys put into a file whose bindings are not certain could be keys the game never reads.
  if (const std::string_view doubt = key_file_doubt(defaults->text); !doubt.empty()) {
    return std::unexpected(std::string(doubt));
  }
  auto written = replace_keeping_mode(folder, "keydefaults.lua", build_keydefaults(*defaults, bindings));
  if (!written) return std::unexpected("keydefaults.lua: " + written.error());
  return {};
}

std::expected<void, std::string> write_gridkeys(const fs::path& folder, bool grid) {
  // configuration.lua changes only when the choice differs from what the game reads there (a
  // file that cannot be read holds it off). A file whose reading is in doubt is refused either
  // way: what the game reads there is not known, so neither choice can be said to be done.
  auto text = read_for_edit(folder / "configuration.lua");
  if (!text) {
    if (!grid) return {};
    return std::unexpected("configuration.lua: " + text.error());
  }
  const ConfigurationShape shape = read_configuration_shape(*text);
  if (!shape.doubt.empty()) return std::unexpected(std::string(shape.doubt));
  if (grid == gridkeys_on(shape)) return {};
  auto edited = set_gridkeys(*text, grid);
  if (!edited) return std::unexpected(edited.error());
  auto written = replace_keeping_mode(folder, "configuration.lua", *edited);
  if (!written) return std::unexpected("configuration.lua: " + written.error());
  return {};
}

}  // namespace obryn
