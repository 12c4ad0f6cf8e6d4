#pragma once
// The commands of the page's Servers view.
#include "app/runtime/command.hpp"

namespace obryn {

// The `NetStatus` as it stands; measures nothing.
Answer cmd_net_status(const std::shared_ptr<App>& app, const Args& args);
// Measures both server lists again and answers the `NetStatus` once both passes are over.
Answer cmd_net_check(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
