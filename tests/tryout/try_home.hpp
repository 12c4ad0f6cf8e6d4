#pragma once
// The try-out's own home folder: the launcher's configuration folder (never the player's), and
// a stand-in Steam with the game's folder as the launcher looks for it, whose "steam" and
// "proton" only write down how they were started.
#include <filesystem>
#include <string>

namespace obryn::test {

struct TryHome {
  std::filesystem::path game;   // the stand-in game folder the mod is installed into
  std::filesystem::path calls;  // where the stand-in Steam and Proton write what they were asked
  std::string path;             // the search path to start the launcher with
};

// Lays out `home` (keeping what an earlier try-out left there) and points the launcher's
// settings at `mirror_url` as its extra mirror, with LAN sharing off.
TryHome write_try_home(const std::filesystem::path& home, const std::string& mirror_url);

}  // namespace obryn::test
