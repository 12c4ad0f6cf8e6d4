/*
 * Writes two versions of an install as real files, copies a tree byte for byte, and checks a tree
 * against a manifest. make_versions writes both trees and returns their manifests and a
 * hash-to-path map of the new files. copy_tree gives each run its own copy of the old tree, and
 * check_tree then compares the run's output with v2.
 */
#include "bench/casync/trees.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <system_error>
#include <vector>

#include "bench/support/bench_files.hpp"
#include "core/hash/sha256.hpp"
#include "core/update/state.hpp"
#include "core/util/hex.hpp"

namespace obryn::bench {

namespace fs = std::filesystem;

Versions make_versions(const TreeShape& shape, const fs::path& old_tree, const fs::path& new_tree) {
  Versions out{{"1.0", {}}, {"2.0", {}}, {}};
  // Fixed seed, so the edit offsets are the same on every run.
  std::mt19937_64 random(7);
  std::vector<std::uint8_t> bytes(shape.file_size);
  for (std::size_t i = 0; i < shape.files; ++i) {
    const std::string rel = "Obryn/data/pack" + std::to_string(i) + ".sga";
    fill_noise(bytes, i + 1);
    if (!write_whole(local_path(old_tree, rel), bytes)) return {};
    out.v1.files.push_back(describe(rel, bytes));
    // Edits overwrite the v1 buffer in place, so v2 differs from v1 only at these ranges.
    for (std::size_t e = 0; e < shape.edits_per_file; ++e) {
      // Keeps each edit inside the file: with 64 MiB files and 64 KiB edits, at runs from 0 to 64
      // MiB − 64 KiB.
      const std::size_t at = random() % (shape.file_size - shape.edit_size + 1);
      // Each edit of each file gets its own seed, separate from the per-file seeds i + 1.
      fill_noise(std::span(bytes).subspan(at, shape.edit_size), 1000003 + i * shape.edits_per_file + e);
    }
    const fs::path written = local_path(new_tree, rel);
    if (!write_whole(written, bytes)) return {};
    out.v2.files.push_back(describe(rel, bytes));
    out.blobs[hex_lower(out.v2.files.back().sha256)] = written;
  }
  return out;
}

namespace {

// A read of 0 ends the copy successfully and a negative read fails it. A failing close of the
// output also counts as failure.
bool copy_file_bytes(const fs::path& from, const fs::path& to, std::vector<char>& buffer) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  while (ok) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Loops until the whole chunk is written, because write may take fewer bytes than asked.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) ok = false;
      else done += w;
    }
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  return ok;
}

}  // namespace

bool copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return false;
  // One 1 MiB buffer is reused for every file.
  std::vector<char> buffer(1u << 20);
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path target = to / fs::relative(it->path(), from);
    if (it->is_directory(ec)) {
      fs::create_directories(target, ec);
    } else if (it->is_regular_file(ec)) {
      if (!copy_file_bytes(it->path(), target, buffer)) return false;
    }
  }
  // False when the iteration stopped on an error.
  return !ec;
}

std::string check_tree(const fs::path& root, const Manifest& manifest, bool exact) {
  for (const auto& f : manifest.files) {
    auto got = sha256_file(local_path(root, f.path));
    if (!got) return f.path + ": " + got.error().message();
    if (got->size != f.size || got->sha256 != f.sha256) return f.path + ": contents differ from the new version";
  }
  if (!exact) return {};
  std::error_code ec;
  std::size_t regular = 0;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) ++regular;
  }
  if (ec) return root.string() + ": " + ec.message();
  // Every manifest file was already found, so any surplus in the count means extra files.
  if (regular != manifest.files.size()) return root.string() + ": holds files the new version does not have";
  return {};
}

}  // namespace obryn::bench
