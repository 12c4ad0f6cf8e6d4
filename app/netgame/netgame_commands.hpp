#pragma once
// The game-network check and the publisher check as page commands.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/command.hpp"
#include "core/netgame/net_check.hpp"
#include "core/netgame/net_settings.hpp"

namespace obryn {

// The add-ons' settings files in Obryn_DLLs of the game folder; empty text when the folder is
// not found or the file is missing, unreadable or not UTF-8.
std::string read_relay_ini(App& app);
std::string read_hostlobby_ini(App& app);

// The makers' signed relay list, or none when no base answers or the document is not
// accepted.
std::optional<std::vector<netgame::RelayEntry>> fetch_relay_list(const App& app);

// Whether the game runs, by the launcher's own record or by the process list.
bool game_is_running(const App& app);

// The command bodies with the targets given (the commands use the real servers).
Answer run_game_net_check(App& app, netgame::NetCheckEnv env);
Answer run_relic_probe(App& app, const netgame::PublisherTargets& targets);

Answer cmd_game_net_check(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_relic_probe(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
