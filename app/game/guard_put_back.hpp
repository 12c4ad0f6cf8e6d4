#pragma once
// Before the launch guard takes anything out, the installs that keep a path it leaves to them
// run again so that the path holds their own file (keepers_before_going of the add-ons the guard
// takes out). A run may have to fetch from the mirrors.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/app.hpp"
#include "core/catalogue/records.hpp"
#include "core/update/keepers.hpp"

namespace obryn {

// `going`: the add-ons the guard takes out (addons_the_guard_takes_out), never run again.
// Answers through `then`: nothing once every run is done, or the text the start fails with,
// "cannot put back {path}: {error}" (also written to the log). With runs to do, they go to the
// task pool, so that the window keeps answering, and `then` comes back to the loop; with none,
// `then` is called at once. The start is under way all the while, so no update job begins.
void put_back_before_start(const std::shared_ptr<App>& app, const std::filesystem::path& game,
                           const LauncherConfig& config, const std::set<std::string>& going,
                           const KeeperRuns& runs, std::function<void(std::expected<void, std::string>)> then);

}  // namespace obryn
