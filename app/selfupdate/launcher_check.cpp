#include <chrono>
#include <string_view>

#include "app/process_state.hpp"
#include "app/selfupdate/launcher_check.hpp"
#include "app/selfupdate/pending_update.hpp"
#include "app/selfupdate/selfupdate_hooks.hpp"
#include "core/net/http_client.hpp"
#include "core/selfupdate/semver.hpp"
#include "core/selfupdate/updater.hpp"
#include "core/util/community_log.hpp"
#include "obryn/build_config.hpp"

namespace obryn {
namespace {

constexpr std::string_view kReleaseEndpointEnd = "/releases/latest/download/updater.json";
constexpr std::string_view kApiDescriptionPath = "/obryn/dl/updater.json";

}  // namespace

bool self_update_applies(const std::filesystem::path& executable, bool appimage) {
  if (appimage) return true;
  auto path = executable.lexically_normal();
  auto it = path.begin();
  if (it == path.end() || *it != "/") return false;
  ++it;
  return it != path.end() && *it == "usr";
}

std::vector<std::string> check_endpoints(const std::vector<std::string>& api_bases,
                                         const std::vector<std::string>& configured_endpoints) {
  std::vector<std::string> out;
  for (const auto& base : api_bases) {
    auto url = base + std::string(kApiDescriptionPath);
    if (selfupdate::is_endpoint_url(url)) out.push_back(std::move(url));
  }
  for (const auto& endpoint : configured_endpoints) {
    if (endpoint.ends_with(kReleaseEndpointEnd) && selfupdate::is_endpoint_url(endpoint)) {
      out.push_back(endpoint);
      break;
    }
  }
  return out;
}

Answer cmd_launcher_check(const std::shared_ptr<App>& app, const Args&) {
  auto hooks = app->services.process->selfupdate_hooks.copy();
  auto executable = hooks.executable_path();
  if (!executable) return nullptr;
  if (!self_update_applies(*executable, hooks.appimage().has_value())) return nullptr;

  auto endpoints = check_endpoints(hooks.api_bases(), hooks.configured_endpoints);
  if (endpoints.size() < 2) endpoints = hooks.configured_endpoints;
  auto updater = selfupdate::Updater::build(std::move(endpoints), build::launcher_version);
  if (!updater) return nullptr;

  net::ClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.read_timeout = std::chrono::seconds(20);
  settings.overall_timeout = std::chrono::seconds(60);
  net::HttpClient client(settings);
  auto found = updater->check(client);
  if (!found || !*found) return nullptr;
  // The description is signed by nobody. A release is offered only when its signature verifies
  // and its signed trusted comment names exactly the announced version text, so the version
  // answered (the one the banner shows) is the makers' own. The notes are not signed: they are
  // answered as the description gave them, and the page shows none of them.
  auto running = selfupdate::parse_version(build::launcher_version);
  if (!running) return nullptr;
  if (auto allowed = selfupdate::start_release_verifier(**found, *running, hooks.public_key, 0); !allowed) {
    community_log("launcher check: the release " + (*found)->version + " is not offered: " + allowed.error());
    return nullptr;
  }

  auto pending = std::make_shared<const PendingUpdate>(PendingUpdate{**found});
  app->pending_update.set(pending);
  nlohmann::json answer = nlohmann::json::object();
  answer["notes"] = pending->release.notes ? nlohmann::json(*pending->release.notes) : nlohmann::json();
  answer["version"] = pending->release.version;
  return answer;
}

}  // namespace obryn
