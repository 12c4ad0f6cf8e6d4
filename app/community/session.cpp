/*
 * Stores, reads and clears the chat session in the settings and reports the chat status to the
 * page. Each store or clear saves the settings and raises session_generation while the settings
 * are held, so the chat stream reconnects with the new token. Logging out also tells the service
 * on a pool thread.
 */
#include "app/community/session.hpp"


#include "app/community/community_session.hpp"
#include "app/community/live_lists.hpp"
#include "app/process_state.hpp"
#include "core/game/steam_account.hpp"
#include "app/runtime/main_loop.hpp"

namespace obryn {

nlohmann::json chat_status_json(const App& app, const Settings& settings) {
  auto account = steam_account(app.services.steam);
  const ApiEnv& env = *app.services.process->api_env;
  // The chat counts as configured only when a base function exists and currently yields at least
  // one base.
  bool configured = env.bases && !env.bases().empty();
  return nlohmann::json{
      {"avatar", settings.c_avatar},
      {"configured", configured},
      {"local_found", account.has_value()},
      {"local_name", account ? account->name : std::string()},
      {"name", settings.c_name},
      {"signed_in", !settings.c_token.empty()},
      {"steam", settings.c_steam},
  };
}

nlohmann::json chat_session_store(App& app, const nlohmann::json& answer) {
  // A missing key, a non-string value or a non-object answer gives empty text, so a malformed
  // answer stores an empty token and reports signed out.
  auto text = [&](const char* key) {
    auto it = answer.is_object() ? answer.find(key) : answer.end();
    return (answer.is_object() && it != answer.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  return app.settings.with([&](Settings& s) {
    s.c_token = text("token");
    s.c_steam = text("steam");
    s.c_name = text("name");
    s.c_avatar = text("avatar");
    save_settings(s);
    // Raising the counter makes the stream drop its connection and reconnect with the stored
    // token.
    community_session(app).session_generation.fetch_add(1);
    return chat_status_json(app, s);
  });
}

std::string session_token(const App& app) {
  return app.settings.with([](const Settings& s) { return s.c_token; });
}

void chat_logout(const App& app, const std::string& body) {
  ApiCall call;
  call.method = "POST";
  call.path = "/ladder/api/c/logout";
  call.body = body;
  call.timeout = std::chrono::seconds(10);
  // A failing logout does not mark its base as lost, and carries_token keeps redirects on the
  // base's own origin.
  call.report_lost = false;
  call.carries_token = true;
  (void)app_api_request(app, call);
}

Answer cmd_c_status(const std::shared_ptr<App>& app, const Args&) {
  return app->settings.with([&](const Settings& s) { return chat_status_json(*app, s); });
}

Answer cmd_c_logout(const std::shared_ptr<App>& app, const Args&) {
  std::string old_token;
  nlohmann::json status = app->settings.with([&](Settings& s) {
    // The old token is kept for the service's logout call while the stored one is cleared.
    old_token = std::exchange(s.c_token, std::string());
    s.c_steam.clear();
    s.c_name.clear();
    s.c_avatar.clear();
    save_settings(s);
    community_session(*app).session_generation.fetch_add(1);
    return chat_status_json(*app, s);
  });
  std::string body = nlohmann::json{{"token", old_token}}.dump();
  // Best effort: the session is gone here whatever the service hears.
  app->services.tasks->spawn([app, body = std::move(body)] { chat_logout(*app, body); });
  return status;
}

}  // namespace obryn
