#pragma once
#include <atomic>

namespace obryn {

// Process-wide: whether downloaded blobs are shared with launchers on the local network.
// The LAN threads read it without a lock whenever they serve or ask.
std::atomic<bool>& lan_share_enabled();

}  // namespace obryn
