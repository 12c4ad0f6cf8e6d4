#pragma once
// The launcher's own update, first half: `launcher_check` finds a newer release and keeps it in
// `App::pending_update` for `launcher_install`.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime/command.hpp"

namespace obryn {

// Self-update applies to an AppImage, or to a program installed under /usr (by whole path
// components); a build run from elsewhere (a developer's tree) never updates itself.
bool self_update_applies(const std::filesystem::path& executable, bool appimage);

// The check's own endpoint list: each API base + "/obryn/dl/updater.json", then the
// configured release-download endpoint; texts that are no http(s) address are left out.
std::vector<std::string> check_endpoints(const std::vector<std::string>& api_bases,
                                         const std::vector<std::string>& configured_endpoints);

Answer cmd_launcher_check(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
