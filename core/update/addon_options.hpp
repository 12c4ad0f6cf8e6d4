#pragma once
// Add-on options written into the INI-style settings files that the add-ons read inside the
// game folder, and the normalisation of the LobbyTally add-on's own settings file.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/catalogue/records.hpp"

namespace obryn {

// The text split into lines: a "\r\n", a "\n" or a lone "\r" ends a line and is not part of it;
// a final line break adds no empty line; the empty text has no lines.
std::vector<std::string_view> split_ini_lines(std::string_view text);

// Sets `key` in `section` of an INI text to `value`: the first key line of the first matching
// section is replaced, else the key is added at the end of that section, else a new section is
// appended. Names match ignoring ASCII case. A byte-order mark stays first, before the first
// line. Every other line keeps its bytes; the result has one line break style throughout ("\r\n"
// when the text is empty or has one anywhere, else "\n"; lone "\r"s end lines and take that
// style) and ends with a line break. Editing the result again with the same arguments gives it
// back unchanged.
std::string ini_edit(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value);

// Writes the value of every option of every installed add-on into its settings file, in
// catalogue and list order; each option is its own read, edit and write, so options sharing a
// file see each other's edits. Nothing fails outward: an option whose file cannot be reached,
// read or written is skipped. An option's `ini` must be a plain relative path inside the game
// folder, and no symbolic link below the game folder is followed.
void apply_component_options(const std::filesystem::path& game,
                             const std::vector<Component>& components,
                             const std::map<std::string, bool>& comp_options,
                             const std::map<std::string, std::string>& comp_values);

// Where LobbyTally keeps its settings, relative to the game folder.
inline constexpr std::string_view kLobbyTallyIni = "Obryn_DLLs/LobbyTally.ini";

// LobbyTally.ini as the launcher wants it: the sections [Guard], [UI] and [Chat] and every line
// holding "!filter" dropped, "\r\n" after every line, and a [LobbyTally] section with
// ShowRatingInName=1 in front when the text has none.
std::string normalise_lobbytally(std::string_view text);

// The add-on whose settings file is rewritten after its engine run (rewrite_lobbytally_ini).
inline constexpr std::string_view kLobbyTallyId = "lobbytally";

// Rewrites kLobbyTallyIni of the game folder with normalise_lobbytally when that changes it
// (a missing file is created). An existing file that cannot be read is left alone and its
// error returned, as is any failure to create the folder or write the file.
std::expected<void, std::error_code> rewrite_lobbytally_ini(const std::filesystem::path& game);

}  // namespace obryn
