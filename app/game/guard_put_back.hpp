#pragma once
// Before the launch guard takes anything out, the installs that keep a path it leaves to them
// run again so that the path holds their own file (keepers_before_going of the add-ons the guard
// takes out). A run may have to fetch from the mirrors.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/catalogue/records.hpp"
#include "core/update/housekeeping.hpp"

namespace obryn {

// Answers nothing once every run is done, or the text the start fails with, "cannot put back
// {path}: {error}" (also written to the log). It hashes shared files and may fetch: call it off
// the event loop. The start is under way all the while, so no update job begins.
std::expected<void, std::string> put_back_before_guard(const std::shared_ptr<App>& app,
                                                       const std::filesystem::path& game,
                                                       const LauncherConfig& config,
                                                       const std::vector<AddonFacts>& addons);

}  // namespace obryn
