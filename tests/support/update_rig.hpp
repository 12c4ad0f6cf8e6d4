#pragma once
// An update run against a loopback mirror with a published version and a game folder of its
// own, with every progress record kept.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/run.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/publisher.hpp"

namespace obryn::test {

// A small install: a text file, two archives (one 2 MiB) and a locale file. Made on first use:
// a fixture built before main() would cost every test process, and most never use it.
const FileSet& update_v1();

// A file in a subfolder beside another (`kSubFile`, 600,000 bytes), and the next version, which
// changes one chunk in its middle so that a rebuild copies most of it.
extern const std::string kSubFile;
const FileSet& sub_folder_v1();
FileSet sub_folder_v2();

std::uint64_t total_size(const FileSet& files);

// "{path} {Range header or whole}" of every blob request the server saw, in order.
std::vector<std::string> blob_requests(const LoopbackServer& server);

// The record a cut run leaves (`before` is the record's text before the run): every file the
// run was to write is recorded with no size, time or digest, in its old place or, when the
// old record lacked it, at the end.
std::string cut_record(const std::string& before, const std::vector<std::string>& written);

struct UpdateRig {
  LoopbackServer server;
  Publisher publisher{server};
  GameFolder game;
  net::MirrorList mirrors = net::make_mirror_list(std::vector<std::string>{server.base_url()});
  std::vector<ProgressRecord> reports;
  std::function<void(const ProgressRecord&)> on_report;
  Disk* disk = &real_disk();  // what the runs write, flush and rename through
  BeforeSources before_sources;  // handed to every run

  InstallTarget target() const { return game_target(game.path()); }

  std::expected<UpdateSummary, UpdateError> run(const Manifest& m, bool repair = false, const LanSource& lan = {},
                                                std::uint64_t cache_limit = kDefaultCacheLimit);

  // Every file in place with its contents, recorded with its digest and its current size and time.
  void expect_installed(const Manifest& m, const FileSet& files) const;

  std::size_t count_phase(std::string_view phase) const;
};

}  // namespace obryn::test
