#pragma once
// What the program holds once per process. The program's start makes the one instance and hands
// it to the App through `AppServices::process`; nothing reaches it any other way. Tests give each
// App a fresh one and set in it what they replace, so nothing is saved and restored by hand.
#include <atomic>
#include <memory>
#include <string>

#include "app/community/api_request.hpp"
#include "app/community/builtin_bases.hpp"
#include "app/community/community_session.hpp"
#include "app/community/mention_beep.hpp"
#include "app/feeds/feed_sources.hpp"
#include "app/game/key_file_writes.hpp"
#include "app/lan/lan_sockets.hpp"
#include "app/reach/reach_registry.hpp"
#include "app/reach/server_lists.hpp"
#include "app/selfupdate/selfupdate_hooks.hpp"
#include "core/lan/client.hpp"
#include "core/net/http_client.hpp"
#include "core/util/guarded.hpp"
#include "obryn/build_config.hpp"

namespace obryn {

struct ProcessState {
  ProcessState()
      : ProcessState(std::make_shared<ReachRegistry>(), std::make_shared<ApiHosts>(builtin_api_bases())) {}
  // Tests hand in a registry with scripted probes or hosts of their own; what is built from
  // them below (the API environment, the self-update's bases) then follows them.
  ProcessState(std::shared_ptr<ReachRegistry> registry, std::shared_ptr<ApiHosts> hosts)
      : reach(std::move(registry)), api_hosts(std::move(hosts)) {}

  // The network: reachability, API bases, the shared web client. Shared pointers because
  // request and probe threads hold them and may still run while the process ends.
  // Measures the file mirrors and the API bases; ranks every list of them.
  const std::shared_ptr<ReachRegistry> reach;
  // The built-in API bases and those the catalogue adds.
  const std::shared_ptr<ApiHosts> api_hosts;
  // The built-in file mirrors (";"-separated).
  std::string builtin_mirrors{build::mirror_bases};
  // Every community request's bases, best first, and where it reports lost ones; tests replace it.
  std::shared_ptr<const ApiEnv> api_env = ranked_api_env(api_hosts, reach);
  // The client of services that have no client of their own.
  std::shared_ptr<net::SharedWebAgent> shared_web_agent = net::make_shared_web_agent();
  // A game-network check is under way; a second one meanwhile is skipped.
  std::atomic<bool> game_net_busy{false};

  // Where the events list and the release notes come from.
  Guarded<FeedSources> feed_sources{FeedSources{}};
  // What the launcher's self-update takes from its surroundings.
  Guarded<SelfUpdateHooks> selfupdate_hooks{default_selfupdate_hooks(api_hosts, reach)};

  // The community session's counters, the chat stream's state and the chat cursors: shared by
  // the sign-in commands, the chat calls and the stream thread.
  CommunitySession community;

  // The saves and resets of the key bindings, in the order pressed. Its task may outlive the
  // App that pushed the last job, so it is held by pointer.
  const std::shared_ptr<KeyFileWrites> key_file_writes = std::make_shared<KeyFileWrites>();

  // The mention beep, one at a time whoever asks; its task may outlive the App that asked.
  // Tests hand in a player of their own.
  std::shared_ptr<MentionBeeps> mention_beeps = std::make_shared<MentionBeeps>();

  // LAN sharing. The flag is read without a lock by the sharing threads, which run to the end
  // of the process and may outlive every App: they keep a pointer of their own to it, so it is
  // set, never replaced. The sockets wait here from the set-up step until those threads take
  // them. The update runs share the peers found by one discovery, and which of them failed.
  const std::shared_ptr<std::atomic<bool>> lan_sharing = std::make_shared<std::atomic<bool>>(true);
  Guarded<LanSockets> lan_sockets;
  LanPeerCache lan_peers;
};

}  // namespace obryn
