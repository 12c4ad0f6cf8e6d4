#pragma once
// The community API bases and the reports of the reachability registry.
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/community/api_request.hpp"
#include "app/reach/reach_registry.hpp"
#include "core/util/guarded.hpp"
#include "obryn/build_config.hpp"

namespace obryn {

// The entries of a catalogue's `api_hosts` that may serve as API bases: trimmed, without
// trailing "/", and only those that begin with "https://" exactly.
std::vector<std::string> api_host_entries(std::span<const std::string> entries);

// The built-in bases (";"-separated, trimmed, empty pieces skipped), then `override`, without
// repeats by base key: the first of equal entries stays.
std::vector<std::string> api_base_list(std::string_view builtin, std::span<const std::string> override);

// The API bases of the program: the built-in ones and those the catalogue adds. The process's
// one list lives in `ProcessState`; tests build their own.
class ApiHosts {
 public:
  explicit ApiHosts(std::string builtin = std::string(build::api_bases)) : builtin_(std::move(builtin)) {}

  // `api_base_list`
  std::vector<std::string> base_list() const;
  // `set_api_hosts`: replaces the catalogue's entries, then gives `registry`'s API slot the list.
  void set(std::span<const std::string> entries, ReachRegistry& registry);
  // `ordered_api_bases`: the list in the order `registry` ranks it.
  std::vector<std::string> ordered(const ReachRegistry& registry) const;
  std::vector<std::string> api_host_override() const { return api_host_override_.copy(); }

 private:
  std::string builtin_;
  Guarded<std::vector<std::string>> api_host_override_;
};

// The community requests' bases: `hosts` in the order `registry` ranks them; a lost base is
// reported to `registry`'s API slot. Both stay alive as long as the environment.
std::shared_ptr<const ApiEnv> ranked_api_env(std::shared_ptr<const ApiHosts> hosts,
                                             std::shared_ptr<ReachRegistry> registry);

// {checked, list: [{base, err, ms|null}]} of one slot; keys in byte order.
nlohmann::json reach_report_json(const ReachRegistry& registry, reach_slot slot);
// {api: report of slot 1, data: report of slot 0}
nlohmann::json net_status_json(const ReachRegistry& registry);

// The registry's listener: stores the pass in settings.json (`net_data` for the mirrors,
// `net_api` for the API bases) under the settings lock, then emits `net_rank`.
void net_rank_store(App& app, const ReachRegistry& registry, reach_slot slot,
                    const std::vector<Probe>& records);

// Measures both slots at once (the mirrors on one more thread), ignoring the running flags;
// returns the `NetStatus` once both passes, listener included, are over.
nlohmann::json net_check_run(ReachRegistry& registry);

}  // namespace obryn
