#pragma once
// Which Proton build runs the game: Steam's own mapping for the app, custom compatibility
// tools installed beside Steam, else the newest build by the numbers in its name. Reads files
// only; nothing is started or written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/steam.hpp"

namespace obryn {

struct ProtonRun {
  std::filesystem::path proton;        // the build's "proton" script
  std::filesystem::path compat_data;   // <library>/steamapps/compatdata/<app id>; "pfx" inside
  std::filesystem::path steam_root;    // the first Steam root
  std::filesystem::path game_dir;
  std::vector<std::filesystem::path> libraries;
  std::optional<std::filesystem::path> runtime;  // the runtime tool's _v2-entry-point
  std::uint32_t app_id = 0;
};

// Where system-wide custom tools live; tests point it elsewhere.
inline constexpr std::string_view kSystemCompatTools = "/usr/share/steam/compatibilitytools.d";

// Fails with one of the user-facing texts: not in a Steam library, no prefix, Steam not
// found, no Proton found.
std::expected<ProtonRun, std::string> resolve_proton(
    const SteamEnv& env, const std::filesystem::path& game_dir, std::uint32_t app_id,
    const std::filesystem::path& system_tools = std::filesystem::path(kSystemCompatTools));

// The entry point of the runtime tool that the build in `tool_dir` requires, from the first
// library that has it installed.
std::optional<std::filesystem::path> find_runtime(
    const std::filesystem::path& tool_dir, const std::vector<std::filesystem::path>& libraries);

// Each maximal run of ASCII digits in the name, in order ("GE-Proton9-20" gives 9, 20).
// A run too long for 64 bits counts as the largest value.
std::vector<std::uint64_t> version_numbers(std::string_view name);

// Newest first: the larger number at the first difference, else the longer list. For a
// stable sort.
bool proton_newer_first(std::string_view a, std::string_view b);

// The folder name of Steam's own build for a mapped tool name ("proton_9" gives
// "Proton 9.0", "proton_experimental" gives "Proton - Experimental").
std::optional<std::string> steam_build_folder(std::string_view mapped);

}  // namespace obryn
