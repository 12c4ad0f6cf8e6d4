#pragma once
// Before an add-on's first install, the files it is about to overwrite are kept in its backup
// folder, so that switching it off later brings them back.
#include <filesystem>
#include <string_view>

#include "core/manifest/manifest.hpp"

namespace obryn {

// Copies each manifest file that the game folder holds as a regular file to the same path
// under the add-on's backup folder, unless the backup already holds that path (an older backup
// is never overwritten). Paths holding ".." are passed over; every failure is ignored. No link
// in the game folder is followed on the way to a file or to a backup folder.
void back_up_before_first_install(const std::filesystem::path& game, std::string_view id,
                                  const Manifest& manifest);

}  // namespace obryn
