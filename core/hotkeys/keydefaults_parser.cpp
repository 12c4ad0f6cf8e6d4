// The line grammar of the game's key files: section headers in comments, the grid_keys block
// and binding lines of the form  name = "key",
#include <locale.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cwctype>
#include <memory>
#include <utility>

#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/lua_text.hpp"
#include "core/util/ascii.hpp"
#include "core/util/utf8.hpp"

namespace obryn {

namespace {

std::string_view trim_leading_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const utf8::Decoded d = utf8::decode(s, begin);
    if (!d.valid || !utf8::is_white_space(d.cp)) break;
    begin += d.len;
  }
  return s.substr(begin);
}

// Unicode's alphabetic class for characters beyond ASCII, from the C library's UTF-8 tables;
// should that locale be missing, any character from U+00AA on counts (headers are prose).
bool is_unicode_alpha(char32_t cp) {
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8_locale == static_cast<locale_t>(0)) return true;
  return iswalpha_l(static_cast<wint_t>(cp), utf8_locale) != 0;
}

bool has_alphabetic(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::decode(s, i);
    i += d.len;
    if (!d.valid) continue;
    if ((d.cp >= 'A' && d.cp <= 'Z') || (d.cp >= 'a' && d.cp <= 'z')) return true;
    if (d.cp >= 0xAA && is_unicode_alpha(d.cp)) return true;
  }
  return false;
}

// The header text of a comment line, or none when the comment is no header.
std::optional<std::string_view> header_text(std::string_view t) {
  std::string_view h = t;
  while (h.starts_with('-')) h.remove_prefix(1);
  h = utf8::trim(h);
  while (h.ends_with('-')) h.remove_suffix(1);
  h = utf8::trim(h);
  if (h.size() < 3 || h.find('=') != std::string_view::npos || h.starts_with('(')) {
    return std::nullopt;
  }
  if (!has_alphabetic(h)) return std::nullopt;
  return h;
}

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kSectionGroups = {{
    {"system commands", "system"},
    {"universal taskbar", "system"},
    {"plain old letters", "letters"},
    {"observer", "observer"},
    {"playback", "observer"},
    {"space marine", "space_marines"},
    {"ork", "orks"},
    {"eldar", "eldar"},
    {"tyranid", "tyranids"},
    {"chaos", "chaos_marines"},
    {"ig ", "imperial_guard"},
    {"grey knights", "ordo_malleus"},
    {"tau", "t_tau"},
}};

// The group a section's own text gives, from that text in ASCII lower case.
std::string_view group_of_section(std::string_view lowered) {
  for (const auto& [prefix, group] : kSectionGroups) {
    if (lowered.starts_with(prefix)) return group;
  }
  return "common";
}

// The section is read and looked up once per header and shared by the bindings under it: a
// header may be as long as the file, and the bindings after it many.
struct ParseState {
  std::shared_ptr<const std::string> section = std::make_shared<const std::string>();
  std::string_view section_group = "common";
  bool campaign = false;
  bool grid = false;
  long depth = 0;

  void set_section(std::string_view text, std::string_view lowered) {
    section = std::make_shared<const std::string>(text);
    section_group = group_of_section(lowered);
  }
};

void read_header(std::string_view t, ParseState& state) {
  const std::optional<std::string_view> h = header_text(t);
  if (!h) return;
  const std::string lowered = ascii_lowered(*h);
  state.set_section(*h, lowered);
  if (lowered.find("sp specific") != std::string::npos) {
    state.campaign = true;
  } else if (lowered.find("buildings") != std::string::npos ||
             lowered.find("unit creation") != std::string::npos) {
    state.campaign = false;
  }
}

std::optional<KeyEntry> read_binding(std::string_view line, unsigned number,
                                     const ParseState& state) {
  const std::string_view s = trim_leading_space(line);
  const std::size_t eq = s.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = utf8::trim(s.substr(0, eq));
  if (!is_identifier(name)) return std::nullopt;
  const std::string_view rest = utf8::trim(s.substr(eq + 1));
  if (!rest.starts_with('"')) return std::nullopt;
  const std::size_t close = rest.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string value(rest.substr(1, close - 1));
  KeyEntry entry;
  entry.scope = state.grid ? "grid" : "";
  entry.name = std::string(name);
  entry.value = value;
  entry.default_ = value;
  entry.section = state.section;
  entry.group = state.grid ? "grid" : state.campaign ? "campaign" : state.section_group;
  entry.line = number;
  return entry;
}

}  // namespace

std::string binding_key(const KeyEntry& entry) { return entry.scope + ":" + entry.name; }

std::vector<KeyEntry> parse_keydefaults(std::string_view text) {
  std::vector<KeyEntry> entries;
  ParseState state;
  unsigned number = 0;
  std::string_view rest = text;
  if (rest.starts_with(utf8::byte_order_mark)) rest.remove_prefix(utf8::byte_order_mark.size());
  for (bool more = true; more; ++number) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    more = lf != std::string_view::npos;
    if (more) rest.remove_prefix(lf + 1);

    const std::string_view t = utf8::trim(line);
    if (t.starts_with("--")) {
      read_header(t, state);
      continue;
    }
    if (state.grid) {
      state.depth += brace_balance(t);
      if (state.depth <= 0 && t.starts_with('}')) {
        state.grid = false;
        continue;
      }
    } else if (t.starts_with("grid_keys") && t.find('=') != std::string_view::npos) {
      state.set_section("Grid keys", "grid keys");
      state.grid = true;
      state.depth = 0;
      continue;
    }
    if (auto entry = read_binding(line, number, state)) entries.push_back(std::move(*entry));
  }
  return entries;
}

BindingMap binding_map(const std::vector<KeyEntry>& entries) {
  BindingMap map;
  // Later lines overwrite earlier ones: with a key twice in a file, the later line counts.
  for (const KeyEntry& entry : entries) map[binding_key(entry)] = entry.value;
  return map;
}

}  // namespace obryn
