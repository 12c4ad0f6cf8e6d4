#pragma once
// System errors by their symbolic names ("EACCES"), so that what went wrong crosses to the page
// as a code it words in the player's language, never as the system's English sentence.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace obryn {

// The symbolic name of a system error code, or "" for one not named here.
std::string errno_name(int code);

// The same for an error code of the system's or the generic category; "" for any other.
std::string errno_name(const std::error_code& error);

// A failure text that ends with the system's own words for an error, "{what}: {strerror(E)}",
// as {what, E's symbolic name}; nothing when it does not. The words are the system's, asked of
// it here, so a text this program wrote from strerror always matches.
struct SystemReason {
  std::string what;
  std::string errno_name;
};
std::optional<SystemReason> split_system_reason(std::string_view text);

}  // namespace obryn
