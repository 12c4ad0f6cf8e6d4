#include "app/community/live_lists.hpp"

#include "app/process_state.hpp"
#include "core/json/reader.hpp"

namespace obryn {
namespace {

constexpr auto kLiveTimeout = std::chrono::seconds(10);
constexpr char kNoLadder[] = "the ladder server is not configured in this build";

}  // namespace

Answer fetch_live_list(const App& app, const std::string& path, const ApiSender& send) {
  ApiCall call;
  call.path = path;
  call.timeout = kLiveTimeout;
  call.not_configured = kNoLadder;
  auto answer = api_request(call, send, *app.services.process->api_env);
  if (!answer) return std::unexpected(answer.error());
  auto value = json::parse_service_json(answer->response.body);
  if (!value) return std::unexpected(value.error().text);
  if (value->is_null()) *value = nlohmann::json::object();
  // The page reads fields of an object; anything else it could not use.
  if (!value->is_object()) return std::unexpected("the ladder server sent no object");
  (*value)["host"] = answer->base;
  return std::move(*value);
}

Answer cmd_rooms_live(const std::shared_ptr<App>& app, const Args&) {
  // A client of its own per call, dropped when the call ends.
  return fetch_live_list(*app, "/ladder/api/rooms", fresh_api_sender());
}

Answer cmd_mm_live(const std::shared_ptr<App>& app, const Args&) {
  return fetch_live_list(*app, "/ladder/api/mm/live", app_api_sender(*app));
}

}  // namespace obryn
