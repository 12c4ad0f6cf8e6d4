#pragma once
// The error a failed system call left in errno, as the error code the file and socket layers
// return.
#include <cerrno>
#include <system_error>

namespace obryn {

inline std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace obryn
