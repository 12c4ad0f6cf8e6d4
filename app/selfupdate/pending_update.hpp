#pragma once
// The launcher release found by the last `launcher_check` that found one.
#include "core/selfupdate/updater.hpp"

namespace obryn {

struct PendingUpdate {
  selfupdate::Release release;
};

}  // namespace obryn
