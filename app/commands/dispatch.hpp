#pragma once
#include <memory>

#include "app/app.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/invocation.hpp"

namespace obryn {

// Routes one invocation to its command. Returns false for an unknown name: the invocation is
// left untouched and the shell answers the call itself. Synchronous commands run here on the
// event-loop thread; asynchronous ones are moved to the app's task pool.
bool invoke_dispatch(const std::shared_ptr<App>& app, Invocation& call);

}  // namespace obryn
