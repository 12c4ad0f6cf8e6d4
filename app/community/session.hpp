#pragma once
// The community session (token, Steam id, name, avatar in settings.json): the status record
// every sign-in command answers, storing and clearing the session. Its counters live in
// `CommunitySession`.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/runtime/command.hpp"
#include "app/settings/settings.hpp"

namespace obryn {

inline constexpr char kNoServer[] = "the server is not configured in this build";

// {avatar, configured, local_found, local_name, name, signed_in, steam}. Reads Steam's account
// file and the API bases anew.
nlohmann::json chat_status_json(const App& app, const Settings& settings);

// Stores the session fields of a sign-in answer (a missing or non-text value stores "") under
// the settings lock, saves settings.json, raises `session_generation`; answers the new status.
nlohmann::json chat_session_store(App& app, const nlohmann::json& answer);

// The session token now (empty when signed out).
std::string session_token(const App& app);

// The body of the sign-out notice thread: the first base that answers ends it.
void chat_logout(const App& app, const std::string& body);

Answer cmd_c_status(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_c_logout(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
