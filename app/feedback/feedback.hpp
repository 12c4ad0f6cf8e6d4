#pragma once
// The developers' feedback chat: the installation's feedback id and the four commands of the
// page's Developers tab. The thread itself lives on the community service.
#include <memory>
#include <string>

#include "app/commands/command.hpp"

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

Answer cmd_fb_info(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_fb_set_name(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_fb_send(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_fb_thread(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
