#pragma once
// The "InjectedFiles=" line of the game's launch configurations (*.launchconfig in the game
// folder): the comma-separated libraries injected into the game.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <cstddef>

#include "core/util/update_error.hpp"

namespace obryn {

// A launch configuration is a few lines of text; nothing larger is read.
inline constexpr std::size_t kLaunchConfigMaxBytes = 1u << 20;

// What one file's lines share while they are edited.
struct InjectedEdit {
  std::string name;
  bool on = false;
  bool seen = false;     // an injected-library line was found
  bool changed = false;  // the list gained or lost the library
};

// The entries of the text after "InjectedFiles=": split at ",", trimmed, empty ones dropped.
std::vector<std::string> split_injected(std::string_view list);

// The line unchanged, or rebuilt as "InjectedFiles=" + entries joined with ", ".
std::string edit_injected_line(std::string_view line, InjectedEdit& edit);

// The whole text of one launch configuration after the edit; none when the list did not
// change (the file is then left as it is). Line breaks follow the file ("\r\n" when it has
// one anywhere, else "\n"), and a final line break is kept exactly when there was one.
std::optional<std::string> edit_launch_config(std::string_view text, std::string_view name, bool on);

// Adds (`on`) or removes the library in every launch configuration of the game folder.
// Answers the names of the files it rewrote. Each file is replaced through a temporary file
// and a rename. A failure names the file (or the game folder) and what failed.
std::expected<std::vector<std::string>, UpdateError> set_injected(const std::filesystem::path& game,
                                                                  std::string_view name, bool on);

}  // namespace obryn
