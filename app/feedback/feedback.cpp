/*
 * Backs the Developers tab: a persistent feedback uid and display name kept in settings, plus
 * requests that post a message or fetch the uid's thread through the API bases. feedback_uid
 * creates the uid on first use, so info, send and thread all report the same id. Send and thread
 * read the service's JSON themselves and turn it into a result or an error text.
 */
#include "app/feedback/feedback.hpp"

#include <chrono>

#include "app/community/live_lists.hpp"
#include "app/community/sign_in.hpp"
#include "app/game/game_dir.hpp"
#include "app/process_state.hpp"
#include "app/settings/settings.hpp"
#include "core/json/reader.hpp"
#include "core/update/state.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace {

constexpr char kNotConfigured[] = "feedback is not configured in this build";

}  // namespace

std::string feedback_uid(App& app) {
  return app.settings.with([](Settings& s) {
    // A stored id shorter than 16 characters is replaced by 18 random bytes, 36 hex digits, and
    // saved inside the same settings.with call.
    if (s.fb_uid.size() < 16) {
      if (auto made = random_hex(18)) {
        s.fb_uid = std::move(*made);
        save_settings(s);
      }
    }
    return s.fb_uid;
  });
}

std::string installed_mod_version(App& app) {
  const auto game = resolve_game_dir(app);
  if (!game) return {};
  // Only a version shown with the feedback: a record that cannot be read shows none.
  return read_state_checked(game_target(*game)).value_or(State{}).version;
}

std::string clean_feedback_name(std::string_view name) {
  const std::string_view trimmed = utf8::trim(name);
  std::size_t pos = 0;
  // Counts decoded sequences, not bytes: each step advances pos by one sequence's length, so 48
  // Cyrillic letters keep 96 bytes and no character is cut.
  for (int taken = 0; pos < trimmed.size() && taken < 48; ++taken) pos += utf8::decode(trimmed, pos).len;
  return std::string(trimmed.substr(0, pos));
}

Answer cmd_fb_info(const std::shared_ptr<App>& app, const Args&) {
  // configured reports only whether any API base exists.
  const bool configured = !app->services.process->api_env->bases().empty();
  const std::string uid = feedback_uid(*app);
  const std::string name = app->settings.copy().fb_name;
  return nlohmann::json{{"configured", configured}, {"name", name}, {"uid", uid}};
}

Answer cmd_fb_set_name(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(name, args.text("name"));
  app->settings.with([&](Settings& s) {
    s.fb_name = clean_feedback_name(name);
    save_settings(s);
  });
  return nlohmann::json(nullptr);
}

nlohmann::json feedback_message(const std::string& name, const std::string& mod_version, const std::string& text,
                                const std::string& uid) {
  return nlohmann::json{{"launcher", kLauncherVersion}, {"name", name}, {"obryn", mod_version},
                        {"os", kOsName},                {"text", text}, {"uid", uid}};
}

ApiCall feedback_send_call(const nlohmann::json& message, std::chrono::seconds timeout) {
  ApiCall call;
  call.path = "/ladder/api/fb/send";
  call.method = "POST";
  call.body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  call.timeout = timeout;
  return call;
}

Answer cmd_fb_send(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(text, args.text("text"));
  OBRYN_ARG(images, args.texts("images"));
  const std::string uid = feedback_uid(*app);
  const std::string name = app->settings.copy().fb_name;
  nlohmann::json message = feedback_message(name, installed_mod_version(*app), text, uid);
  message["images"] = images;
  ApiCall call = feedback_send_call(message, std::chrono::seconds(60));
  call.not_configured = kNotConfigured;
  auto answer = app_api_request(*app, call);
  if (!answer) return std::unexpected(answer.error());
  auto parsed = json::parse_service_json(answer->response.body);
  nlohmann::json reply = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
  if (reply.is_object()) {
    // Success needs "ok" to be the boolean true; an error text is passed on, and every other
    // answer, including one that is not JSON, becomes "rejected".
    if (auto ok = reply.find("ok"); ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return reply;
    if (auto error = reply.find("error"); error != reply.end() && error->is_string())
      return std::unexpected(error->get<std::string>());
  }
  return std::unexpected("rejected");
}

Answer cmd_fb_thread(const std::shared_ptr<App>& app, const Args&) {
  const std::string uid = feedback_uid(*app);
  ApiCall call;
  // Fetches the thread of this installation's uid, waiting at most 20 seconds.
  call.path = "/ladder/api/fb/thread?uid=" + uid;
  call.timeout = std::chrono::seconds(20);
  call.not_configured = kNotConfigured;
  auto answer = app_api_request(*app, call);
  if (!answer) return std::unexpected(answer.error());
  auto parsed = json::parse_service_json(answer->response.body);
  // Anything but an object (not JSON, a list, a text) is passed on as an empty thread.
  nlohmann::json thread = parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
  // Image links are built on the base that answered, so the thread and its images come from the
  // same server.
  thread["img_base"] = answer->base + "/ladder/api/fb/img/";
  thread["uid"] = uid;
  return thread;
}

}  // namespace obryn
