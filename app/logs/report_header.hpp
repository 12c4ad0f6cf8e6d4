#pragma once
// The head of a diagnostic report: versions, the state of every add-on, the game folder and
// what lies in it; and the nickname the report is filed under.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/records.hpp"

namespace obryn {

// One line per add-on of the catalogue, in its order.
std::vector<std::string> addon_lines(const std::vector<Component>& components,
                                     const std::map<std::string, bool>& choices,
                                     const std::optional<std::filesystem::path>& game);

// Lines 1 to 7 of the report, each ended by a line feed.
std::string report_header(std::string_view version, std::string_view channel, const std::vector<std::string>& addons,
                          const std::optional<std::filesystem::path>& game);

// Letters, digits, ".", "_" and "-" of `who`, at most 32; "anon" when none.
std::string clean_nickname(std::string_view who);

// Full lower-casing as far as the C library's Unicode tables go.
std::string unicode_lower(std::string_view text);

}  // namespace obryn
