/*
 * Opens a name without blocking and keeps it only when fstat on the open descriptor shows a
 * regular file, then reads it whole within a byte cap. Every public read goes through keep_regular
 * and read_open, so the type check and the cap apply to the very file that was opened, not to a
 * name looked up separately.
 */
#include "core/fs/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/unique_fd.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

std::expected<OpenedFile, std::error_code> keep_regular(UniqueFd in) {
  if (!in) return std::unexpected(last_error());
  OpenedFile out;
  // The check is on the descriptor itself, so swapping the name after the open cannot change what
  // is read.
  if (::fstat(in.get(), &out.st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(out.st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(out.st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  out.fd = std::move(in);
  return out;
}

std::expected<std::string, std::error_code> read_open(std::expected<OpenedFile, std::error_code> opened,
                                                      std::size_t max_bytes) {
  if (!opened) return std::unexpected(opened.error());
  const UniqueFd& in = opened->fd;
  const struct stat& st = opened->st;
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  // The size at open is checked first, so a file already over the cap costs no read; a negative
  // size also counts as too large.
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes) return std::unexpected(too_large);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past the cap is enough to tell a file that grew while we read it.
    const std::size_t room = max_bytes - out.size();
    // With max_bytes 10 and nothing read yet, want is 11. An 11-byte read pushes the size past the
    // cap and gives EFBIG, while a 10-byte file ends when the next read returns 0.
    const std::size_t want = room < sizeof buf ? room + 1 : sizeof buf;
    const ssize_t n = ::read(in.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return std::unexpected(too_large);
  }
  return out;
}

int open_flags(Links links) {
  // O_NONBLOCK keeps a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal device from
  // becoming the controlling terminal.
  return O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
}

}  // namespace

std::expected<OpenedFile, std::error_code> open_regular_at(int dir, const std::string& name, Links links) {
  return keep_regular(UniqueFd(::openat(dir, name.c_str(), open_flags(links))));
}

std::expected<OpenedFile, std::error_code> open_regular(const std::filesystem::path& path, Links links) {
  return keep_regular(UniqueFd(::open(path.c_str(), open_flags(links))));
}

std::expected<std::string, std::error_code> read_file_at(int dir, const std::string& name, Links links,
                                                         std::size_t max_bytes) {
  return read_open(open_regular_at(dir, name, links), max_bytes);
}

std::expected<std::string, std::error_code> read_opened(UniqueFd fd, std::size_t max_bytes) {
  return read_open(keep_regular(std::move(fd)), max_bytes);
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, Links links,
                                                              std::size_t max_bytes) {
  return read_open(open_regular(path, links), max_bytes);
}

}  // namespace obryn
