// The grammar of the game's key files over their Lua tokens: section headers in comments that
// open their line, the grid_keys block and bindings of the form  name = "key",
#include <locale.h>

#include <array>
#include <clocale>
#include <cwctype>
#include <memory>
#include <utility>

#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/lua_lexer.hpp"
#include "core/util/ascii.hpp"
#include "core/util/utf8.hpp"

namespace obryn {

namespace {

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

// The key text of a binding's value: the text between its double quotes, as written (escapes
// are not undone). A quoted text left open at its line's end, which Lua would refuse, is read up
// to its next double quote: "a\", gives the key a\ and "a, none.
std::optional<std::string_view> key_text(const LuaToken& token) {
  if (token.kind != LuaKind::String || token.text[0] != '"') return std::nullopt;
  std::string_view inside = token.text.substr(1);
  if (token.finished) return inside.substr(0, inside.size() - 1);
  const std::size_t quote = inside.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  return inside.substr(0, quote);
}

KeyEntry binding_entry(const LuaToken& name, std::string_view value, std::size_t value_at,
                       const ParseState& state) {
  KeyEntry entry;
  entry.scope = state.grid ? "grid" : "";
  entry.name = std::string(name.text);
  entry.value = std::string(value);
  entry.default_ = entry.value;
  entry.section = state.section;
  entry.group = state.grid ? "grid" : state.campaign ? "campaign" : state.section_group;
  entry.line = name.line;
  entry.at = value_at;
  return entry;
}

// A name starts a binding or a field where a line's code starts, or after "{", "," or ";".
bool starts_field(const LuaToken& name, const LuaToken& before) {
  return before.kind == LuaKind::End || before.last_line < name.line || before.is("{") ||
         before.is(",") || before.is(";");
}

}  // namespace

std::string binding_key(const KeyEntry& entry) { return entry.scope + ":" + entry.name; }

std::vector<KeyEntry> parse_keydefaults(std::string_view text) {
  std::vector<KeyEntry> entries;
  ParseState state;
  LuaLexer lexer(text, lua_file_start(text));
  enum class Step { None, Named, Assigned } step = Step::None;
  LuaToken name;    // of the binding being read
  LuaToken before;  // the code token before this one
  for (LuaToken t = lexer.next(); t.kind != LuaKind::End; t = lexer.next()) {
    if (t.kind == LuaKind::Comment) {
      // A header is a comment that opens its line, read with the rest of that line.
      if (t.line_start) {
        const std::string_view line = text.substr(t.at, text.find_first_of("\r\n", t.at) - t.at);
        read_header(utf8::trim(line), state);
      }
      continue;
    }
    const Step was = std::exchange(step, Step::None);
    if (was == Step::Named && t.is("=")) {
      if (!state.grid && name.text.starts_with("grid_keys")) {
        state.set_section("Grid keys", "grid keys");
        state.grid = true;
        state.depth = 0;
      } else {
        step = Step::Assigned;
      }
    } else if (was == Step::Assigned && t.kind == LuaKind::String) {
      if (const auto value = key_text(t)) {
        entries.push_back(binding_entry(name, *value, t.at + 1, state));
      }
    } else if (t.is("{")) {
      if (state.grid) ++state.depth;
    } else if (t.is("}")) {
      // The brace that closes the grid block's own table ends it; braces inside it pair up.
      if (state.grid && --state.depth <= 0) state.grid = false;
    } else if (t.kind == LuaKind::Name && starts_field(t, before)) {
      step = Step::Named;
      name = t;
    }
    before = t;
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
