#include "tests/support/key_settings.hpp"

#include "tests/support/temp_dir.hpp"

namespace obryn::test {

namespace fs = std::filesystem;

fs::path make_key_settings(const FakeHome& home) {
  write_file(home.home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  const fs::path folder =
      home.home() / "Documents" / "My Games" / "Dawn of War II - Retribution" / "Settings";
  fs::create_directories(folder);
  return folder;
}

std::string hotkeys_fixture(const std::string& name) {
  return read_file(fs::path(OBRYN_TEST_DATA_DIR) / "hotkeys" / name);
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace obryn::test
