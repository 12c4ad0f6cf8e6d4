#pragma once
// What the program holds once per process. The program's start makes the one instance and hands
// it to the App through `AppServices::process`; nothing reaches it any other way. Tests give each
// App a fresh one and set in it what they replace, so nothing is saved and restored by hand.
#include <atomic>
#include <memory>

#include "app/community/community_session.hpp"
#include "app/feeds/feed_sources.hpp"
#include "app/lan/lan_sockets.hpp"
#include "app/selfupdate/selfupdate_hooks.hpp"
#include "core/lan/client.hpp"
#include "core/util/guarded.hpp"

namespace obryn {

struct ProcessState {
  // Where the events list and the release notes come from.
  Guarded<FeedSources> feed_sources{FeedSources{}};
  // What the launcher's self-update takes from its surroundings.
  Guarded<SelfUpdateHooks> selfupdate_hooks{default_selfupdate_hooks()};

  // The community session's counters, the chat stream's state and the chat cursors: shared by
  // the sign-in commands, the chat calls and the stream thread.
  CommunitySession community;

  // LAN sharing. The flag is read without a lock by the sharing threads, which run to the end
  // of the process and may outlive every App: they keep a pointer of their own to it, so it is
  // set, never replaced. The sockets wait here from the set-up step until those threads take
  // them. The update runs share the peers found by one discovery.
  const std::shared_ptr<std::atomic<bool>> lan_sharing = std::make_shared<std::atomic<bool>>(true);
  Guarded<LanSockets> lan_sockets;
  LanPeerCache lan_peers;
};

}  // namespace obryn
