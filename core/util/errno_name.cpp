/*
 * Turns system error numbers into their symbolic names through one fixed table, and splits a
 * failure text ending in a system message into what failed and that error's name. Both walk the
 * table in order, so an unlisted error gets "" or no split.
 */
#include "core/util/errno_name.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace obryn {
namespace {

constexpr std::pair<int, const char*> kNamed[] = {
    {EACCES, "EACCES"}, {EPERM, "EPERM"},   {EROFS, "EROFS"},     {ENOSPC, "ENOSPC"},
    {EDQUOT, "EDQUOT"}, {EIO, "EIO"},       {ENOENT, "ENOENT"},   {EMFILE, "EMFILE"},
    {ENFILE, "ENFILE"}, {EBUSY, "EBUSY"},   {ETXTBSY, "ETXTBSY"}, {EEXIST, "EEXIST"},
    {ENOTDIR, "ENOTDIR"}, {EISDIR, "EISDIR"}, {EXDEV, "EXDEV"},   {ENAMETOOLONG, "ENAMETOOLONG"},
    {ELOOP, "ELOOP"},   {ENOTEMPTY, "ENOTEMPTY"},
};

}  // namespace

std::string errno_name(int code) {
  for (const auto& [value, name] : kNamed)
    if (value == code) return name;
  return {};
}

std::string errno_name(const std::error_code& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return {};
  return errno_name(error.value());
}

std::optional<SystemReason> split_system_reason(std::string_view text) {
  for (const auto& [value, name] : kNamed) {
    const std::string tail = std::string(": ") + std::strerror(value);
    // The text must be longer than the tail, so ": message" alone gives no split; the first listed
    // error whose message matches wins.
    if (text.size() > tail.size() && text.ends_with(tail))
      return SystemReason{std::string(text.substr(0, text.size() - tail.size())), name};
  }
  return std::nullopt;
}

}  // namespace obryn
