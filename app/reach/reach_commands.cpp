#include "app/reach/reach_commands.hpp"

#include "app/reach/server_lists.hpp"

namespace obryn {

Answer cmd_net_status(const std::shared_ptr<App>& app, const Args&) { return net_status_json(reach_of(*app)); }

Answer cmd_net_check(const std::shared_ptr<App>& app, const Args&) { return net_check_run(reach_of(*app)); }

}  // namespace obryn
