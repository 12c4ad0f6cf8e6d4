#include "app/startup/start_state.hpp"

namespace obryn {

// Filled in step by step as settings, catalogue and release notes land.
StartState load_start_state() { return {}; }

}  // namespace obryn
