/*
 * Builds the text header of a diagnostic report. It holds a version line; one line per add-on with
 * its chosen state, installed version and any signs of a DLL, an injection entry or hand-installed
 * copies; the game folder; and what lies in its quellkit and Obryn_DLLs folders. Character tests
 * and lower-casing use a C.UTF-8 locale created once, so the process's own locale does not change
 * the results. clean_nickname uses these tests to filter a name, and unicode_lower gives the DLL
 * list a case-insensitive order.
 */
#include "app/logs/report_header.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "core/fs/game_dir.hpp"
#include "core/game/steam.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/injected.hpp"
#include "core/update/state.hpp"
#include "app/logs/text_bits.hpp"
#include "core/util/file_helpers.hpp"
#include "core/fs/game_dir.hpp"
#include "core/util/utf8.hpp"
#include "core/util/ascii.hpp"

namespace obryn {
namespace {

// The C library's Unicode character tables, independent of the process's own locale.
locale_t unicode_locale() {
  // Created on first use and kept for the life of the process. It is null when the locale cannot
  // be made, and callers then fall back to ASCII-only handling.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Numbers of the general category No that the alphabetic class leaves out.
bool is_other_number(char32_t cp) {
  return cp == 0xB2 || cp == 0xB3 || cp == 0xB9 || (cp >= 0xBC && cp <= 0xBE) || (cp >= 0x2070 && cp <= 0x2079) ||
         (cp >= 0x2080 && cp <= 0x2089) || (cp >= 0x2150 && cp <= 0x215F) || (cp >= 0x2460 && cp <= 0x249B) ||
         (cp >= 0x24EA && cp <= 0x24FF) || (cp >= 0x2776 && cp <= 0x2793) || (cp >= 0x3251 && cp <= 0x325F) ||
         (cp >= 0x3280 && cp <= 0x3289) || (cp >= 0x32B1 && cp <= 0x32BF);
}

bool is_letter_or_digit(char32_t cp) {
  // ASCII is decided here without the locale, so '.', '_' and '-' pass only through
  // clean_nickname's own test.
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  const locale_t locale = unicode_locale();
  if (locale && (iswalpha_l(static_cast<wint_t>(cp), locale) || iswdigit_l(static_cast<wint_t>(cp), locale)))
    return true;
  // Checked even when the locale answered no, so these numbers pass with or without the locale.
  return is_other_number(cp);
}

bool listed_as_injected(const std::filesystem::path& game, const std::string& name) {
  auto text = read_game_file(game, "Obryn.launchconfig", kLaunchConfigMaxBytes);
  if (!text || !utf8::valid(*text)) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line needs no newline: after it, rest becomes empty and the loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("InjectedFiles=")) continue;
    // substr(14) drops the 14-character "InjectedFiles=" key; every such line is checked, not just
    // the first.
    for (const auto& entry : split_injected(line.substr(14)))
      if (ascii_iequals(utf8::trim(entry), name)) return true;
  }
  return false;
}

std::string join(const std::vector<std::string>& items, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += between;
    out += items[i];
  }
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  const locale_t locale = unicode_locale();
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = utf8::decode(text, pos);
    if (!d.valid) {
      // Invalid bytes are copied through unchanged, d.len at a time, so the output keeps them
      // rather than dropping them.
      out += text.substr(pos, d.len);
    } else {
      char32_t cp = d.cp;
      // ASCII is lowered by hand, so the result for it does not depend on the locale being
      // available.
      if (cp < 0x80) cp = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
      else if (locale) cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
      append_utf8(out, cp);
    }
    pos += d.len;
  }
  return out;
}

std::string clean_nickname(std::string_view who) {
  std::string out;
  int taken = 0;
  // At most 32 characters are kept, counted as code points, and rejected characters do not count;
  // "a b!c" gives "abc".
  for (std::size_t pos = 0; pos < who.size() && taken < 32;) {
    const auto d = utf8::decode(who, pos);
    if (d.valid && (d.cp == '.' || d.cp == '_' || d.cp == '-' || is_letter_or_digit(d.cp))) {
      out += who.substr(pos, d.len);
      ++taken;
    }
    pos += d.len;
  }
  // An empty result, from empty input or from every character being rejected, becomes "anon".
  return out.empty() ? "anon" : out;
}

std::vector<std::string> addon_lines(const std::vector<Component>& components,
                                     const std::map<std::string, bool>& choices,
                                     const std::optional<std::filesystem::path>& game) {
  std::vector<std::string> out;
  for (const auto& c : components) {
    // Without a game folder, only the id and the latest version are shown.
    if (!game) {
      out.push_back(c.id + ": " + c.version);
      continue;
    }
    const auto choice = choices.find(c.id);
    // A component missing from choices takes its default.
    const bool on = choice != choices.end() ? choice->second : c.default_;
    std::string installed;
    // The report shows what it can: a record that cannot be read shows as none.
    if (auto target = component_target(*game, c.id)) installed = read_state_checked(*target).value_or(State{}).version;
    if (installed.empty()) installed = "-";
    std::string line = c.id + ": " + (on ? "ON" : "off") + " (latest " + c.version + ", installed " + installed;
    if (!c.inject.empty()) {
      if (has_marker(*game / "Obryn_DLLs", c.inject)) line += ", dll";
      if (listed_as_injected(*game, c.inject)) line += ", injected";
    }
    const auto copies = find_conflicts(*game, addon_facts(c));
    if (!copies.empty()) line += ", hand-installed copy: " + join(copies, " ");
    line += ")";
    out.push_back(std::move(line));
  }
  return out;
}

std::string report_header(std::string_view version, std::string_view channel, const std::vector<std::string>& addons,
                          const std::optional<std::filesystem::path>& game) {
  std::string out = "Obryn Launcher 1.4.7 · linux · Obryn " + std::string(version) + " (" + std::string(channel) + ")\n";
  out += "add-ons:\n";
  out += "  " + join(addons, "\n  ") + "\n";
  out += "game: " + (game ? utf8_lossy(game->string()) : std::string()) + "\n";

  std::vector<std::string> quellkit;
  std::vector<std::string> dlls;
  // A folder of the game folder that is a link shows nothing: the report holds only what lies
  // in the game folder itself.
  auto dir = game ? GameDir::open(*game) : std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  auto listing_of = [&](std::string_view folder) -> std::optional<DirListing> {
    auto fd = dir->open_folder(folder, false);
    if (!fd) return std::nullopt;
    // The report shows what it can: a folder that cannot be listed shows nothing.
    auto listing = DirListing::adopt_checked(fd->release());
    return listing ? std::optional<DirListing>(std::move(*listing)) : std::nullopt;
  };
  if (dir) {
    if (auto listing = listing_of("quellkit"))
      while (auto name = listing->next_raw()) quellkit.push_back(utf8_lossy(*name));
    if (auto listing = listing_of("Obryn_DLLs"))
      while (auto item = list_dlls(*listing)) dlls.push_back(std::move(*item));
  }
  std::sort(quellkit.begin(), quellkit.end());
  // stable_sort keeps names that differ only in case in their listing order.
  std::stable_sort(dlls.begin(), dlls.end(),
                   [](const std::string& a, const std::string& b) { return unicode_lower(a) < unicode_lower(b); });
  out += "quellkit: " + (quellkit.empty() ? std::string("-") : join(quellkit, " ")) + "\n";
  out += "Obryn_DLLs: " + (dlls.empty() ? std::string("-") : join(dlls, ", ")) + "\n";
  out += "\n";
  return out;
}

}  // namespace obryn
