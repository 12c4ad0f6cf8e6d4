#pragma once
// The backup before an add-on's run moved beside the engine (it uses no App); this name stays
// only until the callers in app/ include the core header themselves.
#include "core/update/first_install_backup.hpp"
