/*
 * Gives tests folders of their own under the system temporary folder and whole-file reads and
 * writes. TempDir creates its folder in the constructor and deletes the whole tree in the
 * destructor; the write helpers create missing parent folders first.
 */
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace obryn::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "obryn-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the buffer then holds the created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the folder is gone or cannot
  // be removed.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_file_dated(const std::filesystem::path& path, std::string_view bytes, std::int64_t epoch_ns) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, bytes);
  // Nanoseconds split into seconds and remainder: 1500000000 gives 1 s and 500000000 ns, used for
  // both access and modification.
  const timespec at{static_cast<time_t>(epoch_ns / 1000000000), static_cast<long>(epoch_ns % 1000000000)};
  const timespec times[2] = {at, at};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace obryn::test
