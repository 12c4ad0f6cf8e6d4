#pragma once
// The install's record written before a run places or removes any file: whatever cuts the run
// then (a failed fetch, a cancel, a killed process), the next run knows every file that may be
// in the folder, removes what its own manifest does not list and clears those names'
// temporaries.
#include <vector>

#include "core/update/state.hpp"
#include "core/update/swap.hpp"

namespace obryn {

// The old record with every queued file in it: a queued file is recorded with no size, time or
// digest, so that no check vouches for it and the next run reads it in full; the other records
// stay as they were. Version and channel stay the old ones: nothing new is installed yet.
State pending_record(const State& old, const std::vector<PendingFile>& queue);

}  // namespace obryn
