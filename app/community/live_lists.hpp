#pragma once
// The live lists the page polls from the community service: open rooms and matchmaking.
#include <memory>

#include "app/runtime/command.hpp"
#include "app/community/api_request.hpp"

namespace obryn {

// One GET through the failover loop, its body parsed as JSON, `host` set to the base.
Answer fetch_live_list(const App& app, const std::string& path, const ApiSender& send);

Answer cmd_rooms_live(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_mm_live(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
