#include "app/commands/dispatch.hpp"

namespace obryn {

// Grows into the full command table; until then every call is unknown to the shell.
bool invoke_dispatch(const std::shared_ptr<App>&, Invocation&) { return false; }

}  // namespace obryn
