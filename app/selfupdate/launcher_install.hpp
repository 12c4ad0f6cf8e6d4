#pragma once
// The launcher's own update, second half: `launcher_install` downloads, verifies and installs
// the release that `launcher_check` kept, and restarts.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/command.hpp"

namespace obryn {

// The file an install replaces: the AppImage when running as one, else the program itself,
// with symbolic links resolved.
std::optional<std::filesystem::path> install_target(const std::optional<std::filesystem::path>& executable,
                                                    const std::optional<std::string>& appimage);

Answer cmd_launcher_install(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
