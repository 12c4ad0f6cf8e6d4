#pragma once
// What the community code shares across commands and the chat stream thread for the life of the
// process: the counters that tell waiting sign-ins and the stream that something changed, whether
// the stream is up, and the newest message id seen per room. It lives in `ProcessState`.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "core/util/guarded.hpp"

namespace obryn {

class App;

using RoomCursorMap = std::map<std::string, std::uint64_t>;

struct CommunitySession {
  // Raised by every browser sign-in start and every cancel; a waiting sign-in that sees another
  // value gives up.
  std::atomic<std::uint64_t> signin_generation{0};
  // Raised whenever the session is stored or cleared; the chat stream reconnects on a change.
  std::atomic<std::uint64_t> session_generation{0};
  // True while a stream connection is open.
  std::atomic<bool> stream_up{false};
  // Fed by the stream reader and the message lists; sent back when the stream reconnects.
  Guarded<RoomCursorMap> room_cursors;
};

// The process's one instance, reached through the App.
CommunitySession& community_session(const App& app);

}  // namespace obryn
