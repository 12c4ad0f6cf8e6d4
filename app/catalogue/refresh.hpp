#pragma once
// The `refresh` command: the signed catalogue fetched from the mirrors, verified, cached and
// made the one the launcher works with.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/runtime/command.hpp"
#include "core/catalogue/records.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

struct FetchedCatalogue {
  LauncherConfig config;
  std::string bytes;      // launcher.json exactly as received and verified
  std::string signature;  // launcher.json.sig as text, unchanged apart from invalid UTF-8
  std::string mirror;     // the mirror that served last (the signature)
};

// Reports a mirror that failed in use to the reachability registry.
using MirrorLostReport = std::function<void(const std::string& base)>;

// Fetches launcher.json and its signature through the job's mirror list (attempt lines go to
// the page as `net` events), checks the signature with the built-in key and reads the catalogue.
// `extra_mirror` and `current` are the caller's copies of the settings and catalogue. Blocking.
// Before it returns, the list's first mirror is reported lost unless it served a success.
std::expected<FetchedCatalogue, UpdateError> fetch_launcher_json(
    const Settings& settings, const std::shared_ptr<const LauncherConfig>& current,
    const std::shared_ptr<App>& app, const MirrorLostReport& mark_lost);
std::expected<FetchedCatalogue, UpdateError> fetch_launcher_json(
    const Settings& settings, const std::shared_ptr<const LauncherConfig>& current,
    const std::shared_ptr<App>& app);

// The download-cost plan after a refresh, whatever its outcome.
void refresh_plan(const std::shared_ptr<App>& app);

// Hands a new catalogue's API hosts to the app's server lists. The registry's receiving end is
// not wired in yet; this is the one place that will call it.
void install_api_hosts(const App& app, const std::vector<std::string>& api_hosts);

// The whole refresh, blocking: fetch, then on success store the mirror, cache the pair, install
// the API hosts and the catalogue and clear the last error; on failure record "offline: …" as
// the last error. Then the cost plan. Answers the status record with `refreshed`: whether this
// refresh brought a verified catalogue.
nlohmann::json refresh(const std::shared_ptr<App>& app);

Answer cmd_refresh(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
