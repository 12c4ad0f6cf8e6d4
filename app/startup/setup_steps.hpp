#pragma once
// The set-up step's parts that need no display: the LAN flag and sockets, the "dumps" folder,
// and starting the program's own background threads. The shell's setup_app runs them in order.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/app.hpp"
#include "app/lan/lan_sockets.hpp"
#include "core/lan/protocol.hpp"
#include "core/util/threads.hpp"

namespace obryn {

// The App's LAN-sharing flag from `lan_share`: off only when the setting is false.
void apply_lan_flag(const App& app);

// Binds UDP and TCP `port` on 0.0.0.0; a failure (the port is taken, no network) leaves that
// socket out, silently.
LanSockets bind_lan_sockets(std::uint16_t port = kLanPort);

// Where the set-up step leaves the bound sockets, open, until the LAN responder and blob
// server take them when they start: the App's process state. Thread-safe.
void hold_lan_sockets(const App& app, LanSockets sockets);
LanSockets take_lan_sockets(const App& app);

// Removes the folder "dumps" of the configuration folder with everything in it; any failure
// is ignored.
void remove_dumps(const std::filesystem::path& config_folder);

// Steps 1 to 4 of the set-up step: LAN flag, LAN sockets, "dumps".
void run_local_setup(const App& app, const std::filesystem::path& config_folder);

}  // namespace obryn
