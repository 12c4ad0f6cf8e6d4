#include "core/hotkeys/keydefaults_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fs/read_file.hpp"
#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/lua_text.hpp"
#include "core/util/file_io.hpp"
#include "core/util/utf8.hpp"

namespace obryn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGridWord = "\"gridkeys\"";

std::string_view line_ending(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// The end of the text a gridkeys value occupies when no "," follows it inside its entry:
// "value", blanks, "=", blanks, then the value's own characters.
std::size_t end_of_bare_value(std::string_view text, std::size_t value_at, std::size_t limit) {
  std::size_t i = value_at + 5;
  auto skip = [&](auto&& pred) {
    while (i < limit && pred(text[i])) ++i;
  };
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  skip(blank);
  if (i < limit && text[i] == '=') ++i;
  skip(blank);
  skip([](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '-' || c == '+' || c == '_';
  });
  return i;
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
  const std::size_t word = configuration.find(kGridWord);
  std::string out;
  if (word != std::string_view::npos) {
    // The search stays inside the setting's own table entry: a "value" of a later setting
    // must never be taken for the gridkeys one.
    // A quoted text (a note, a key) may hold a brace or the word "value": neither counts.
    std::size_t entry_end = find_unquoted(configuration, "}", word + kGridWord.size());
    if (entry_end == std::string_view::npos) entry_end = configuration.size();
    const std::string_view entry = configuration.substr(0, entry_end);
    const std::size_t value_at = find_unquoted(entry, "value", word + kGridWord.size());
    if (value_at == std::string_view::npos) {
      return std::unexpected(std::string("configuration.lua: gridkeys has no value"));
    }
    std::size_t value_end = entry.find(',', value_at);
    if (value_end == std::string_view::npos) {
      value_end = end_of_bare_value(configuration, value_at, entry_end);
    }
    out.append(configuration.substr(0, value_at));
    out += "value = ";
    out += digit;
    out.append(configuration.substr(value_end));
    return out;
  }
  const std::size_t last_brace = rfind_unquoted(configuration, '}');
  if (last_brace == std::string_view::npos) {
    return std::unexpected(std::string("configuration.lua is not what we expect"));
  }
  const std::string_view e = line_ending(configuration);
  out.append(configuration.substr(0, last_brace));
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
  std::map<unsigned, std::string_view> changed;
  for (const KeyEntry& entry : defaults.entries) {
    auto it = bindings.find(binding_key(entry));
    if (it != bindings.end()) changed[entry.line] = it->second;
  }
  const std::string_view e = line_ending(default_text);
  std::string out;
  out.reserve(default_text.size() + 256);
  // The game wrote its file with a byte-order mark: ours starts with one too, and only there.
  std::string_view rest = default_text;
  if (rest.starts_with(utf8::byte_order_mark)) {
    rest.remove_prefix(utf8::byte_order_mark.size());
    out.append(utf8::byte_order_mark);
  }
  out.append(
         "-- Written by Obryn Launcher from _keydefaults.lua + your changes in the launcher. "
         "Edit them there:")
      .append(e);
  out.append("-- the launcher rebuilds this file after game patches.").append(e);
  unsigned number = 0;
  for (bool more = true; more; ++number) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    more = lf != std::string_view::npos;
    if (more) rest.remove_prefix(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto it = changed.find(number);
    if (it != changed.end()) {
      out += replace_binding_line(line, it->second);
    } else {
      out.append(line);
    }
    out.append(e);
  }
  return out;
}

std::expected<void, std::string> write_keydefaults(
    const SteamEnv& env, const std::map<std::string, std::string>& bindings,
    std::optional<bool> grid) {
  const std::optional<fs::path> folder = key_settings_dir(env);
  if (!folder) return std::unexpected(std::string("Documents folder not found"));
  return write_keydefaults(*folder, read_key_defaults(*folder), bindings, grid);
}

std::expected<void, std::string> write_keydefaults(
    const fs::path& folder, const std::expected<KeyDefaults, std::string>& defaults,
    const std::map<std::string, std::string>& bindings, std::optional<bool> grid) {
  // Everything is read and checked first; only then is anything written. Beside a defaults
  // file no game writes, not even keydefaults.lua is removed.
  if (!defaults && defaults.error() == kDefaultsTooLarge) return std::unexpected(defaults.error());
  std::optional<std::string> old_configuration;
  std::optional<std::string> new_configuration;
  if (grid) {
    auto text = read_for_edit(folder / "configuration.lua");
    if (!text) return std::unexpected("configuration.lua: " + text.error());
    auto edited = set_gridkeys(*text, *grid);
    if (!edited) return std::unexpected(edited.error());
    old_configuration = std::move(*text);
    new_configuration = std::move(*edited);
  }

  std::optional<std::string> keydefaults;
  if (!bindings.empty()) {
    // The defaults are read before the test (the keys they use are keys the game knows), but
    // a key the game does not know is still the first failure to report.
    const KnownKeys known = defaults ? KnownKeys(defaults->entries) : KnownKeys();
    for (const auto& [key, text] : bindings) {
      if (!known.knows(text)) {
        return std::unexpected(key + ": \"" + text + "\" is not a key the game knows");
      }
    }
    if (!defaults) return std::unexpected(defaults.error());
    keydefaults = build_keydefaults(*defaults, bindings);
  }

  if (new_configuration) {
    auto written = replace_keeping_mode(folder, "configuration.lua", *new_configuration);
    if (!written) return std::unexpected("configuration.lua: " + written.error());
  }
  // The two files change together: when keydefaults.lua cannot follow, the old
  // configuration.lua goes back.
  auto undo_configuration = [&](std::string failure) -> std::expected<void, std::string> {
    if (old_configuration)
      (void)replace_keeping_mode(folder, "configuration.lua", *old_configuration);
    return std::unexpected(std::move(failure));
  };
  const fs::path target = folder / "keydefaults.lua";
  if (keydefaults) {
    auto written = replace_keeping_mode(folder, "keydefaults.lua", *keydefaults);
    if (!written) return undo_configuration("keydefaults.lua: " + written.error());
  } else if (regular_file_at(target)) {
    if (::unlink(target.c_str()) != 0) {
      return undo_configuration("keydefaults.lua: " + std::string(std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace obryn
