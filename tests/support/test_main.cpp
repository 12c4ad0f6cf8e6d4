// Test entry: each test process gets a private configuration folder and home, so nothing a
// test saves lands in the real user's folders. The environment is set here, before any thread
// starts, and never changed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string base = (std::filesystem::temp_directory_path() / "obryn-test-home-XXXXXX").string();
  if (mkdtemp(base.data()) != nullptr) {
    std::filesystem::create_directories(base + "/config");
    setenv("HOME", base.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return rc;
}
