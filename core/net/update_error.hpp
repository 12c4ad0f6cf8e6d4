#pragma once
// The update engine's error type; this name stays for the code that already includes it.
#include "core/update/update_error.hpp"
