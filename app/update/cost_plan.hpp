#pragma once
// The download-cost plan: for every channel of the catalogue, the bytes the game folder would
// still have to fetch to reach that channel's version. The page shows them beside the channels
// (App::costs, the status record's "costs").
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "app/app.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/state.hpp"

namespace obryn {

// The bytes still to fetch for `target`: files recorded with the same SHA-256 and files whose
// blob lies in the blob cache cost nothing; a file the installed manifest lists at the same path
// costs the chunks it does not have there; any other file costs its size. Only the state, the
// cache and the installed manifest are looked at, never the files themselves.
std::uint64_t manifest_cost(const std::filesystem::path& game, const Manifest& target, const State& state,
                            const Manifest* installed);

// Works the costs out again and replaces App::costs. Without a catalogue or a game folder the
// old costs stay. Adopts an unrecorded mod install first (not while an update job runs).
// Blocking: manifests may be fetched from the mirrors. Reports nothing.
void update_plan(App& app);

}  // namespace obryn
