#pragma once
// The developers' feedback chat: the installation's feedback id and the four commands of the
// page's Developers tab. The thread itself lives on the community service.
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/runtime/command.hpp"
#include "app/community/api_request.hpp"

namespace obryn {

inline constexpr char kLauncherVersion[] = "1.4.7";
inline constexpr char kOsName[] = "linux";

// The installation's feedback id; made (18 random bytes as hex) and saved when the stored one
// is shorter than 16 bytes. When the random source fails the stored value is returned as is.
std::string feedback_uid(App& app);

// The version of the installed mod (state.json of the game folder), or "" when unknown.
std::string installed_mod_version(App& app);

// fb_name: trimmed of White_Space, then cut to 48 Unicode scalar values.
std::string clean_feedback_name(std::string_view name);

// One message into the installation's feedback thread, as the service takes it: the text with
// who sends it and what they run. The caller adds what else the message carries.
nlohmann::json feedback_message(const std::string& name, const std::string& mod_version, const std::string& text,
                                const std::string& uid);
// The request that posts `message` into the thread.
ApiCall feedback_send_call(const nlohmann::json& message, std::chrono::seconds timeout);

Answer cmd_fb_info(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_fb_set_name(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_fb_send(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_fb_thread(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
