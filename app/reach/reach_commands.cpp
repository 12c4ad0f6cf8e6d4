/*
 * Page commands of the Servers view, both on the process's registry: one reports the stored
 * records, the other measures first.
 */
#include "app/reach/reach_commands.hpp"

#include "app/process_state.hpp"
#include "app/reach/server_lists.hpp"

namespace obryn {

Answer cmd_net_status(const std::shared_ptr<App>& app, const Args&) {
  return net_status_json(*app->services.process->reach);
}

Answer cmd_net_check(const std::shared_ptr<App>& app, const Args&) {
  return net_check_run(*app->services.process->reach);
}

}  // namespace obryn
