/*
 * Answers the status command with status_json of the App.
 */
#include "app/status/status_command.hpp"

#include "app/status/status_record.hpp"

namespace obryn {

Answer cmd_get_status(const std::shared_ptr<App>& app, const Args&) { return status_json(*app); }

}  // namespace obryn
