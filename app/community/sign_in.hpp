#pragma once
// The two ways to sign in to the community service: the Steam account of this computer, and a
// sign-in page in the browser whose result is claimed by polling.
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/runtime/command.hpp"

namespace obryn {

// 32 lower-case hex digits of the first 16 bytes of SHA-256("qarvo-tindmesh:" + machine id);
// empty for an empty machine id.
std::string device_id_for(std::string_view machine_id);
// /etc/machine-id, else /var/lib/dbus/machine-id, trimmed; empty when neither can be read.
std::string read_machine_id();

// `count` bytes from the system's random source as lower-case hex, or the source's error.
std::expected<std::string, std::string> random_hex(std::size_t count);

// The local sign-in request with token `token`: the service's answer (or the no-Steam refusal),
// or the failure text.
std::expected<nlohmann::json, std::string> chat_local_login(const App& app, const std::string& token);

Answer cmd_c_login(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_c_login_local(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_c_login_cancel(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
