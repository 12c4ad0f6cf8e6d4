#pragma once
// A path for what an open descriptor holds, for the interfaces that take only a path.
#include <filesystem>
#include <string_view>

namespace obryn {

// "/proc/self/fd/{fd}", or an entry `name` in the folder `fd` holds: the kernel reaches it
// through the descriptor, wherever the file or folder was moved since.
std::filesystem::path pinned_path(int fd, std::string_view name = {});

}  // namespace obryn
