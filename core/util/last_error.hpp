#pragma once
// The error a failed system call left in errno, as the error code the file and socket layers
// return.
#include <cerrno>
#include <system_error>

namespace obryn {

inline std::error_code last_error() { return {errno, std::system_category()}; }

// The one failure that means "not there": every other failure of a read or listing is an error,
// never taken for absence.
inline bool is_absent(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

}  // namespace obryn
