#pragma once
// The checking of an update run: which manifest files differ from what is on disk. Files that
// must be read are hashed by several threads at once; what the page sees is reported from the
// calling thread in manifest order, as if they had been read one after another.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/fs/held_folders.hpp"
#include "core/manifest/manifest.hpp"
#include "core/net/mirror_list.hpp"
#include "core/update/delta.hpp"
#include "core/update/progress.hpp"
#include "core/update/state.hpp"
#include "core/update/swap.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

struct CheckedFiles {
  std::vector<PendingFile> queue;
  // One per queued file: its old contents cut into chunks by the same reads that hashed it,
  // when the state already said the file had changed; null otherwise.
  std::vector<std::shared_ptr<const ChunkedFile>> chunked;
};

struct CheckRequest {
  const GameDir& game;
  HeldFolders& folders;  // the run's folders, for the files the state vouches for
  const Manifest& manifest;
  const State& old;
  bool repair = false;
  std::size_t threads = 1;
};

// Reports one "checking" record per manifest file through `record` (which it keeps running),
// and one more every 32 MiB of a long hash. Only the mirror list's cancel flag is used.
std::expected<CheckedFiles, UpdateError> check_files(const CheckRequest& request, const net::MirrorList& mirrors,
                                                     ProgressRecord& record, const ProgressFn& progress);

}  // namespace obryn
