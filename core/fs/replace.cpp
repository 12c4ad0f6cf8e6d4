/*
 * Creates files only with O_EXCL|O_NOFOLLOW in a held folder. It publishes whole contents by
 * writing a uniquely named temporary, flushing it and renaming it over the target. publish_at
 * carries that order of steps for both replace_file_at and copy_file_at, which differ only in
 * their fill callback. random_suffix and unique_temp_prefix agree on a 16-digit lower-case hex
 * suffix, so leftover temporaries can be recognised by name.
 */
#include "core/fs/replace.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <ctime>

#include "core/fs/disk.hpp"
#include "core/util/hex.hpp"
#include "core/util/last_error.hpp"
#include <cstdint>

namespace obryn {
namespace {

std::string random_suffix() {
  std::array<std::uint8_t, 8> raw{};
  std::size_t got = 0;
  while (got < raw.size()) {
    ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero return also ends the loop, so it cannot spin; whatever was gathered is then
    // overwritten by the fallback.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Without the kernel's randomness the address of a local and the clock still differ per
  // call; O_EXCL below keeps a collision from ever sharing a file.
  if (got < raw.size()) {
    std::uint64_t mix = reinterpret_cast<std::uintptr_t>(&raw) ^ static_cast<std::uint64_t>(::getpid());
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    mix ^= static_cast<std::uint64_t>(ts.tv_nsec) * 0x9E3779B97F4A7C15ULL;
    // Each byte takes the low eight bits of mix, then mix rotates right by eight.
    for (auto& b : raw) {
      b = static_cast<std::uint8_t>(mix);
      mix = (mix >> 8) | (mix << 56);
    }
  }
  return hex_lower(raw);
}

std::error_code write_all(Disk& disk, int fd, std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    auto w = disk.write_at(fd, bytes.data() + off, bytes.size() - off, off);
    if (!w) return w.error();
    // A write of zero bytes would loop forever, so it is reported as a full device.
    if (*w == 0) return std::make_error_code(std::errc::no_space_on_device);
    off += *w;
  }
  return {};
}

}  // namespace

std::expected<UniqueFd, std::error_code> create_fresh_at(int dir, const std::string& name, unsigned mode) {
  ::unlinkat(dir, name.c_str(), 0);
  // The removal above ignores its result. A missing name is the usual case, and anything still
  // there, such as a folder or a name re-created meanwhile, makes this O_EXCL open fail with
  // EEXIST.
  UniqueFd out(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return std::unexpected(last_error());
  return out;
}

std::expected<UniqueTemp, std::error_code> create_unique_temp_at(int dir, const std::string& prefix,
                                                                 unsigned mode) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = prefix + "." + random_suffix();
    UniqueFd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out) return UniqueTemp{std::move(out), std::move(name)};
    // Only a name clash earns another attempt; after 16 clashes the answer is EEXIST.
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::optional<std::string_view> unique_temp_prefix(std::string_view name) {
  constexpr std::size_t kSuffixDigits = 16;  // random_suffix: 8 bytes in lower-case hex
  // The name needs a dot before 16 hex digits: "a.tmp.0123456789abcdef" gives "a.tmp",
  // ".0123456789abcdef" gives an empty prefix, and upper-case digits give none.
  if (name.size() < 1 + kSuffixDigits || name[name.size() - kSuffixDigits - 1] != '.') return std::nullopt;
  for (char c : name.substr(name.size() - kSuffixDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return name.substr(0, name.size() - kSuffixDigits - 1);
}

bool is_unique_temp_name(std::string_view name, std::string_view prefix) {
  return unique_temp_prefix(name) == prefix;
}

namespace {

// Fills a temporary of its own beside `name` through `fill`, flushes it, renames it over `name`
// and flushes the folder, each through `disk`; the temporary is removed on failure.
template <class Fill>
std::error_code publish_at(Disk& disk, int dir, const std::string& name, const std::string& temp_name,
                           unsigned mode, Fill fill) {
  auto temp = create_unique_temp_at(dir, temp_name, mode);
  if (!temp) return temp.error();
  auto fail = [&](std::error_code ec) {
    temp->fd.reset();
    ::unlinkat(dir, temp->name.c_str(), 0);
    return ec;
  };
  // The umask may have narrowed the mode the file was created with.
  if (::fchmod(temp->fd.get(), mode) != 0) return fail(last_error());
  if (auto ec = fill(temp->fd.get())) return fail(ec);
  // The contents reach the disk before the rename, so the name never points at a file that a power
  // cut could still empty.
  if (auto ec = disk.sync(temp->fd.get())) return fail(ec);
  temp->fd.reset();
  if (auto ec = disk.rename_at(dir, temp->name, dir, name)) return fail(ec);
  // After the rename the temporary no longer exists under its own name, so a failing folder flush
  // is returned without any removal.
  return disk.sync(dir);
}

// Everything of `in` from its current position into the fresh file `out`, written through `disk`.
std::error_code copy_all(Disk& disk, int in, int out) {
  std::array<char, 1 << 16> buffer;
  std::uint64_t offset = 0;
  for (;;) {
    // Reads advance the source's own position, while the output is written at offsets counted from
    // zero in the fresh file.
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) return {};
    for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
      auto wrote = disk.write_at(out, buffer.data() + done, static_cast<std::size_t>(got) - done, offset);
      if (!wrote) return wrote.error();
      if (*wrote == 0) return std::make_error_code(std::errc::no_space_on_device);
      done += *wrote;
      offset += *wrote;
    }
  }
}

}  // namespace

std::error_code replace_file_at(int dir, const std::string& name, const std::string& temp_name,
                                std::string_view bytes, unsigned mode, Disk& disk) {
  return publish_at(disk, dir, name, temp_name, mode, [&](int fd) { return write_all(disk, fd, bytes); });
}

std::error_code copy_file_at(int source, int dir, const std::string& name, const std::string& temp_name,
                             unsigned mode, Disk& disk) {
  return publish_at(disk, dir, name, temp_name, mode, [&](int fd) { return copy_all(disk, source, fd); });
}

std::error_code sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    // A flush interrupted by a signal is retried; any other failure is the answer.
    if (errno != EINTR) return last_error();
  }
  return {};
}

}  // namespace obryn
