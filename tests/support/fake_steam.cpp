/*
 * Lays out a fake home and Steam trees on disk inside a TempDir. It writes the text files Steam
 * keeps (library folders, login users, compat tool mapping, tool and app manifests) in their
 * nested quoted-key layout. FakeHome owns the TempDir and the home path, and its static helpers
 * take any root or library path, so tests can place Steam pieces inside or beside the home.
 * Scripts are written executable with a "#!/bin/sh" line, so the code under test can run them.
 */
#include "tests/support/fake_steam.hpp"

namespace obryn::test {
namespace fs = std::filesystem;

// dir_ is declared before home_, so the TempDir exists when home_ is built from its path.
FakeHome::FakeHome() : home_(dir_.path() / "home") { fs::create_directories(home_); }

// Only home is set; every other SteamEnv field keeps its default.
SteamEnv FakeHome::env() const {
  SteamEnv env;
  env.home = home_;
  return env;
}

fs::path FakeHome::add_root(const std::string& rel) {
  const fs::path root = home_ / rel;
  // A root is created together with its steamapps folder.
  fs::create_directories(root / "steamapps");
  return root;
}

void FakeHome::link(const std::string& rel, const fs::path& target) {
  const fs::path at = home_ / rel;
  fs::create_directories(at.parent_path());
  // The parent is created first because create_directory_symlink does not create missing folders;
  // it throws if something already exists at that path.
  fs::create_directory_symlink(target, at);
}

fs::path FakeHome::add_library(const std::string& rel) {
  // Libraries sit under the TempDir rather than the home, so tests can name paths outside home.
  const fs::path library = dir_.path() / rel;
  fs::create_directories(library / "steamapps");
  return library;
}

void FakeHome::write_library_folders(const fs::path& root, const std::vector<std::string>& paths) {
  std::string text = "\"libraryfolders\"\n{\n";
  int index = 0;
  for (const std::string& path : paths) {
    // Entries are numbered from 0 in the given order, so paths {"/a", "/b"} become entries "0" and
    // "1", each listing app 56400 under apps.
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

namespace {

fs::path write_script(const fs::path& path, const std::string& body) {
  // An empty body becomes "exit 0", so the script runs and succeeds without doing anything.
  write_file(path, "#!/bin/sh\n" + (body.empty() ? std::string("exit 0\n") : body));
  // The owner gets read, write and execute, the group read and execute, and others nothing.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

}  // namespace

void FakeHome::write_login_users(const fs::path& root, const std::string& steam_id, const std::string& name) {
  // Names exactly one account and marks it MostRecent "1".
  write_file(root / "config" / "loginusers.vdf", "\"users\"\n{\n\t\"" + steam_id + "\"\n\t{\n\t\t\"PersonaName\" \"" +
                                                     name + "\"\n\t\t\"MostRecent\" \"1\"\n\t}\n}\n");
}

void FakeHome::write_compat_mapping(const fs::path& root,
                                    const std::vector<std::pair<std::string, std::string>>& mapping) {
  std::string text = "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n"
                     "\t\t\t\"Steam\"\n\t\t\t{\n\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n";
  for (const auto& [app, name] : mapping) {
    // Each pair becomes an entry with the tool name, an empty config and priority "250"; for
    // example, {"0", "proton_9"} maps app id "0" to that tool.
    text += "\t\t\t\t\t\"" + app + "\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"name\"\t\t\"" + name +
            "\"\n\t\t\t\t\t\t\"config\"\t\t\"\"\n\t\t\t\t\t\t\"priority\"\t\t\"250\"\n\t\t\t\t\t}\n";
  }
  text += "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
  write_file(root / "config" / "config.vdf", text);
}

fs::path FakeHome::add_proton(const fs::path& library, const std::string& folder,
                              const std::string& script) {
  return write_script(library / "steamapps" / "common" / folder / "proton", script);
}

fs::path FakeHome::add_custom_tool(const fs::path& tools_dir, const std::string& folder,
                                   const std::vector<std::string>& declared,
                                   const std::string& script) {
  const fs::path tool = tools_dir / folder;
  // With no declared names, no compatibilitytool.vdf is written and only the script exists.
  if (!declared.empty()) {
    std::string text = "\"compatibilitytools\"\n{\n  \"compat_tools\"\n  {\n";
    for (const auto& name : declared) {
      // Each declared name gets install_path "." and a display_name equal to the name.
      text += "    \"" + name + "\"\n    {\n      \"install_path\" \".\"\n      \"display_name\" \"" +
              name + "\"\n    }\n";
    }
    text += "  }\n}\n";
    write_file(tool / "compatibilitytool.vdf", text);
  }
  return write_script(tool / "proton", script);
}

fs::path FakeHome::add_prefix(const fs::path& library, unsigned app_id) {
  const fs::path data = library / "steamapps" / "compatdata" / std::to_string(app_id);
  // The pfx child is created with the folder, but the returned path is the compat data folder
  // above it.
  fs::create_directories(data / "pfx");
  return data;
}

fs::path FakeHome::add_runtime(const fs::path& tool_dir, const fs::path& library,
                               const std::string& runtime_id, const std::string& installdir) {
  // The tool's manifest runs "/proton %verb%" and requires app runtime_id.
  write_file(tool_dir / "toolmanifest.vdf",
             "\"manifest\"\n{\n  \"version\" \"2\"\n  \"commandline\" \"/proton %verb%\"\n"
             "  \"require_tool_appid\" \"" + runtime_id + "\"\n}\n");
  // The app manifest ties runtime_id to installdir, the folder where the entry point is written
  // next.
  write_file(library / "steamapps" / ("appmanifest_" + runtime_id + ".acf"),
             "\"AppState\"\n{\n\t\"appid\"\t\t\"" + runtime_id + "\"\n\t\"installdir\"\t\t\"" +
                 installdir + "\"\n}\n");
  return write_script(library / "steamapps" / "common" / installdir / "_v2-entry-point", "");
}

}  // namespace obryn::test
