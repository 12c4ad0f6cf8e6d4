#pragma once
// A file or folder the kernel refuses to change (the file system's "immutable" flag, as chattr +i
// sets it): it cannot be deleted, renamed or written, nor can entries of a folder so marked; the
// disk faults a player meets on a read-only or locked file, made for real. Setting the flag takes
// privileges the test may not have: `held()` tells whether it took.
#include <filesystem>

namespace obryn::test {

class Immutable {
 public:
  explicit Immutable(std::filesystem::path path);
  ~Immutable();  // the flag cleared, so that the test's folder can go
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

  bool held() const { return held_; }

 private:
  std::filesystem::path path_;
  bool held_ = false;
};

}  // namespace obryn::test
