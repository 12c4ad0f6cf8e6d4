#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace obryn::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
// Writes the file (parents created) and sets its access and modification times to `epoch_ns`
// nanoseconds after the epoch; false when the times could not be set.
bool write_file_dated(const std::filesystem::path& path, std::string_view bytes, std::int64_t epoch_ns);

}  // namespace obryn::test
