#pragma once
#include "app/runtime/command.hpp"

namespace obryn {

// Answers the status record.
Answer cmd_get_status(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
