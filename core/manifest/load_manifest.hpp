#pragma once
// Loading a version's manifest belongs to the update engine; this name stays for the code
// that already includes it.
#include "core/update/load_manifest.hpp"
