#include "tests/support/fake_steam.hpp"

namespace obryn::test {
namespace fs = std::filesystem;

FakeHome::FakeHome() : home_(dir_.path() / "home") { fs::create_directories(home_); }

SteamEnv FakeHome::env() const {
  SteamEnv env;
  env.home = home_;
  return env;
}

fs::path FakeHome::add_root(const std::string& rel) {
  const fs::path root = home_ / rel;
  fs::create_directories(root / "steamapps");
  return root;
}

void FakeHome::link(const std::string& rel, const fs::path& target) {
  const fs::path at = home_ / rel;
  fs::create_directories(at.parent_path());
  fs::create_directory_symlink(target, at);
}

fs::path FakeHome::add_library(const std::string& rel) {
  const fs::path library = dir_.path() / rel;
  fs::create_directories(library / "steamapps");
  return library;
}

void FakeHome::write_library_folders(const fs::path& root, const std::vector<std::string>& paths) {
  std::string text = "\"libraryfolders\"\n{\n";
  int index = 0;
  for (const std::string& path : paths) {
    text += "\t\"" + std::to_string(index++) + "\"\n\t{\n";
    text += "\t\t\"path\"\t\t\"" + path + "\"\n";
    text += "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"56400\"\t\t\"12345\"\n\t\t}\n\t}\n";
  }
  text += "}\n";
  write_file(root / "steamapps" / "libraryfolders.vdf", text);
}

fs::path FakeHome::add_game(const fs::path& library, const std::string& folder,
                            const std::string& marker) {
  const fs::path game = library / "steamapps" / "common" / folder;
  write_file(game / marker, "MZ");
  return game;
}

}  // namespace obryn::test
