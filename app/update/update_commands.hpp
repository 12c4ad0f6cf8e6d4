#pragma once
// The commands that start, steer and stop the update job.
#include <memory>

#include "app/runtime/command.hpp"

namespace obryn {

// {repair, componentsOnly?}: starts a job; null once it runs, or the refusal text.
Answer cmd_start_update(const std::shared_ptr<App>& app, const Args& args);
// {id}: makes channel `id` the chosen one and starts a job.
Answer cmd_switch_to(const std::shared_ptr<App>& app, const Args& args);
// {id, on}: records whether an add-on is wanted; the next job acts on it.
Answer cmd_set_component(const std::shared_ptr<App>& app, const Args& args);
// {}: raises the cancel flag of the job started last.
Answer cmd_cancel_update(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
