#pragma once
// The application side of LAN sharing: where a requested blob is found, and the two sharing
// threads started at set-up on the sockets it bound.
#include <memory>
#include <optional>
#include <string_view>

#include "app/app.hpp"
#include "core/lan/server.hpp"

namespace obryn {

// The file for a requested hash in the current game folder; none without a game folder.
std::optional<LanBlob> resolve_lan_blob(App& app, std::string_view hash);

// Starts the discovery responder on `udp_fd` and the blob server on `tcp_fd` (a bound,
// listening socket), each on a detached thread that owns its socket; a negative descriptor
// (the bind failed) starts nothing for it. A thread that cannot be started ends the process.
// Both threads follow the App's sharing flag and keep it for as long as they run.
void start_lan_sharing(int udp_fd, int tcp_fd, std::shared_ptr<App> app);

}  // namespace obryn
