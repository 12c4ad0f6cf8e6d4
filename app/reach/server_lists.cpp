/*
 * Builds the community API base lists and the JSON views of the registry. ApiHosts keeps the
 * catalogue's cleaned entries beside the built-in bases. On each set it pushes the merged list to
 * the registry's API slot, and it hands out that list in the registry's order. ranked_api_env
 * wraps both for every community request. net_rank_store saves a pass into the settings and tells
 * the page, and net_check_run measures both slots at once.
 */
#include "app/reach/server_lists.hpp"

#include "core/util/text_list.hpp"

#include <algorithm>

#include "core/util/threads.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/utf8.hpp"

namespace obryn {

std::vector<std::string> api_host_entries(std::span<const std::string> entries) {
  std::vector<std::string> kept;
  for (const auto& entry : entries) {
    std::string_view base = utf8::trim(entry);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // Only https: a plain-text community connection would carry sign-in tokens in the clear.
    if (base.starts_with("https://")) kept.emplace_back(base);
  }
  return kept;
}

std::vector<std::string> api_base_list(std::string_view builtin, std::span<const std::string> override) {
  std::vector<std::string> all = split_list(builtin);
  all.insert(all.end(), override.begin(), override.end());
  // Entries with the same net::base_key collapse to one.
  std::vector<std::string> unique = unique_by(std::move(all), net::base_key);
  return unique;
}

std::vector<std::string> ApiHosts::base_list() const {
  return api_base_list(builtin_, api_host_override_.copy());
}

void ApiHosts::set(std::span<const std::string> entries, ReachRegistry& registry) {
  api_host_override_.set(api_host_entries(entries));
  // The registry's API slot gets the merged list at once, so the next pass also measures the
  // catalogue's bases.
  registry.set_bases(kApiSlot, base_list());
}

std::vector<std::string> ApiHosts::ordered(const ReachRegistry& registry) const {
  return registry.order(kApiSlot, base_list());
}

std::shared_ptr<const ApiEnv> ranked_api_env(std::shared_ptr<const ApiHosts> hosts,
                                             std::shared_ptr<ReachRegistry> registry) {
  auto env = std::make_shared<ApiEnv>();
  // The list is built anew on each call, so every request sees the latest override and ranking.
  env->bases = [hosts, registry] { return hosts->ordered(*registry); };
  env->mark_lost = [registry](const std::string& base) { registry->mark_lost(kApiSlot, base); };
  return env;
}

nlohmann::json reach_report_json(const ReachRegistry& registry, reach_slot slot) {
  ReachRecords records = registry.records(slot);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : records.list) {
    nlohmann::json item = nlohmann::json::object();
    item["base"] = p.base;
    item["err"] = p.err;
    // An untimed record's ms is null in the JSON.
    item["ms"] = p.ms ? nlohmann::json(*p.ms) : nlohmann::json(nullptr);
    list.push_back(std::move(item));
  }
  nlohmann::json report = nlohmann::json::object();
  report["checked"] = records.measured;
  report["list"] = std::move(list);
  return report;
}

nlohmann::json net_status_json(const ReachRegistry& registry) {
  nlohmann::json status = nlohmann::json::object();
  status["data"] = reach_report_json(registry, kMirrorSlot);
  status["api"] = reach_report_json(registry, kApiSlot);
  return status;
}

void net_rank_store(App& app, const ReachRegistry& registry, reach_slot slot,
                    const std::vector<Probe>& records) {
  app.settings.with([&](Settings& s) {
    (slot == kApiSlot ? s.net_api : s.net_data) = records;
    save_settings(s);
  });
  try {
    app.emit("net_rank", net_status_json(registry));
  } catch (const std::exception&) {
    // The page learns of the pass from the next one, or from `net_status`.
  }
}


nlohmann::json net_check_run(ReachRegistry& registry) {
  // The mirror pass runs on its own thread while this one measures the API slot; probe_round
  // ignores the running flag, so these passes may overlap a scheduled one.
  std::thread mirrors = start_thread_or_die(
      [&registry] { registry.probe_round(kMirrorSlot, registry.bases(kMirrorSlot)); });
  registry.probe_round(kApiSlot, registry.bases(kApiSlot));
  mirrors.join();
  // Answers only after both passes have stored their records.
  return net_status_json(registry);
}

}  // namespace obryn
