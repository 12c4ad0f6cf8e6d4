#include "app/catalogue/refresh.hpp"

#include "app/process_state.hpp"
#include "app/reach/server_lists.hpp"

#include "app/catalogue/catalogue_cache.hpp"
#include "app/catalogue/net_lines.hpp"
#include "app/reach/reach_hooks.hpp"
#include "app/settings/settings.hpp"
#include "app/status/last_failure.hpp"
#include "app/status/status_record.hpp"
#include "app/update/cost_plan.hpp"
#include "core/catalogue/reader.hpp"
#include "core/net/mirror_list.hpp"
#include "core/sign/verify.hpp"
#include "core/util/config_dir.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {

namespace {

std::expected<FetchedCatalogue, UpdateError> fetch_from(net::MirrorList& list) {
  auto bytes = net::fetch_from_mirrors(list, kCatalogueFile);
  if (!bytes) return std::unexpected(bytes.error());
  // Asked first of the mirror that served the catalogue: the list starts where it served last.
  auto signature_bytes = net::fetch_from_mirrors(list, kCatalogueSigFile);
  if (!signature_bytes) return std::unexpected(signature_bytes.error());
  std::string signature = utf8_lossy(*signature_bytes);

  // A mirror that serves a catalogue failing its check is not asked again for another copy:
  // the check is over the makers' file, not over one mirror's transfer.
  if (!verify_with_builtin_key(*bytes, signature)) {
    const std::string mirror = net::current_mirror_host(list);
    return std::unexpected(
        UpdateError::other("launcher.json signature is invalid — ignoring this mirror's data")
            .with_facts({{"kind", "signature"}, {"mirror", mirror}, {"file", std::string(kCatalogueFile)}}));
  }
  auto config = parse_launcher_config(*bytes);
  if (!config) return std::unexpected(UpdateError::other("launcher.json: " + config.error().text));
  return FetchedCatalogue{std::move(*config), std::move(*bytes), std::move(signature),
                          net::current_mirror(list)};
}

}  // namespace

std::expected<FetchedCatalogue, UpdateError> fetch_launcher_json(
    const Settings& settings, const std::shared_ptr<const LauncherConfig>& current,
    const std::shared_ptr<App>& app, const MirrorLostReport& mark_lost) {
  net::MirrorList list = app_mirror_list(*app, settings.extra_mirror, current.get());
  list.logger = emit_net_line(app);
  auto result = fetch_from(list);
  net::demote_first_mirror(list, result.has_value(), mark_lost);
  return result;
}

std::expected<FetchedCatalogue, UpdateError> fetch_launcher_json(
    const Settings& settings, const std::shared_ptr<const LauncherConfig>& current,
    const std::shared_ptr<App>& app) {
  return fetch_launcher_json(settings, current, app, mirror_lost_reporter(*app));
}

void refresh_plan(const std::shared_ptr<App>& app) { update_plan(*app); }

void install_api_hosts(const App& app, const std::vector<std::string>& api_hosts) {
  const ProcessState& process = *app.services.process;
  process.api_hosts->set(api_hosts, *process.reach);
}

nlohmann::json refresh(const std::shared_ptr<App>& app) {
  Settings settings = app->settings.copy();
  std::shared_ptr<const LauncherConfig> current = app->config.copy();

  auto fetched = fetch_launcher_json(settings, current, app);
  if (fetched) {
    set_last_mirror(*app, fetched->mirror);
    store_catalogue_cache(config_dir(), fetched->bytes, fetched->signature);
    install_api_hosts(*app, fetched->config.api_hosts);
    app->config.set(std::make_shared<const LauncherConfig>(std::move(fetched->config)));
    app->last_error.set(std::string());
  } else {
    set_last_failure(*app, "offline: " + fetched.error().display(), failure_of(fetched.error()));
  }

  refresh_plan(app);
  nlohmann::json record = status_json(*app);
  // The record alone cannot tell a refresh that found nothing new from one that never reached
  // a mirror: the page must not call a catalogue it could not renew up to date.
  record["refreshed"] = fetched.has_value();
  return record;
}

Answer cmd_refresh(const std::shared_ptr<App>& app, const Args&) { return refresh(app); }

}  // namespace obryn
