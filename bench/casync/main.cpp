// The update engine against `casync extract --seed` on the same data, machine and run: a
// 1 GiB install (16 files of 64 MiB) brought to a version with 160 scattered 64 KiB edits,
// both tools served by one loopback HTTP server that counts what each of them fetches.
//
//   obryn_casync_bench [--dir PATH] [--rounds N] [--small]
//
// It needs about six times the install's size of free space under the work folder, which it
// removes at the end. The exit status is 0 unless a run failed or its output was not the new
// version; missed targets are reported, not failed.
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/casync/report.hpp"
#include "bench/casync/runs.hpp"
#include "bench/casync/trees.hpp"
#include "bench/support/bench_files.hpp"
#include "bench/support/range_mirror.hpp"
#include "core/update/run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace obryn::bench;

struct Options {
  fs::path dir = fs::temp_directory_path();
  int rounds = 3;
  bool small = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--small") {
      o.small = true;
    } else if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      o.rounds = std::atoi(argv[++i]);
      if (o.rounds < 1) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  return CPU_COUNT(&set);
}

std::uint64_t free_bytes(const fs::path& dir) {
  struct statvfs st{};
  if (::statvfs(dir.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "obryn_casync_bench: %s\n", what.c_str());
  return 1;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: obryn_casync_bench [--dir PATH] [--rounds N] [--small]\n");
    return 2;
  }
  TreeShape shape;
  if (options->small) shape = TreeShape{16, 4u << 20, 2, 64u << 10};
  const std::uint64_t total = std::uint64_t{shape.files} * shape.file_size;

  TempFolder work("obryn-casync-bench", options->dir);
  if (work.path.empty()) return fail("cannot make a work folder under " + options->dir.string());
  if (free_bytes(work.path) < total * 6 + (256u << 20)) {
    return fail("not enough free space under " + options->dir.string() + " (needs about " +
                std::to_string(total * 6 >> 20) + " MiB)");
  }
  if (!run_program({"casync", "--version"}, work.path / "casync-version.log").ok) {
    return fail("casync is not installed (scripts/bench_casync.sh installs it)");
  }
  const int cpus = usable_cpus();
  std::printf("%zu files of %zu MiB, %zu edits of %zu KiB in each; %d rounds; %d CPUs usable; work folder %s\n",
              shape.files, shape.file_size >> 20, shape.edits_per_file, shape.edit_size >> 10, options->rounds, cpus,
              work.path.c_str());
  std::fflush(stdout);

  const fs::path old_tree = work.path / "v1", new_tree = work.path / "v2", store = work.path / "store";
  const fs::path index = work.path / "v2.caidx";
  const Versions versions = make_versions(shape, old_tree, new_tree);
  if (versions.v2.files.size() != shape.files) return fail("cannot write the two versions");
  // Only what an unprivileged extract can restore on any file system: no owners, extended
  // attributes, ACLs or chattr flags.
  const RunResult made = run_program({"casync", "make", "--with=unix", "--without=privileged", "--without=xattrs",
                                      "--store=" + store.string(), index.string(), new_tree.string()},
                                     work.path / "casync-make.log");
  if (!made.ok) return fail("casync make: " + made.error);

  RangeMirror mirror(versions.blobs, store);
  const std::string store_url = mirror.base_url() + "store/";
  std::vector<Round> rounds;
  for (int n = 0; n < options->rounds; ++n) {
    Round round;
    round.casync_first = n % 2 == 0;
    const fs::path seed = work.path / "seed", out = work.path / "casync-out", game = work.path / "game";
    if (!copy_tree(old_tree, seed) || !copy_tree(old_tree, game)) return fail("cannot copy the old version");
    // Recorded as installed before the clock starts: large files are taken by their size.
    if (!obryn::adopt_install(obryn::game_target(game), versions.v1, "stable")) return fail("adopt_install failed");
    ::sync();

    const fs::path log = work.path / ("casync-extract-" + std::to_string(n + 1) + ".log");
    // One tool's run with the traffic it caused at the mirror.
    auto measured = [](ToolFigures& into, auto traffic, auto run) {
      const auto before = traffic();
      RunResult r = run();
      const auto after = traffic();
      into = ToolFigures{r.wall_s, after.body_bytes - before.body_bytes, after.requests - before.requests,
                         r.peak_rss_kb};
      return r;
    };
    auto run_casync = [&]() -> RunResult {
      return measured(round.casync, [&] { return mirror.store_traffic(); }, [&] {
        return run_program({"casync", "extract", "--store=" + store_url, "--seed=" + seed.string(), index.string(),
                            out.string()},
                           log);
      });
    };
    auto run_ours = [&]() -> RunResult {
      return measured(round.ours, [&] { return mirror.blob_traffic(); },
                      [&] { return run_engine(game, versions.v2, mirror.base_url()); });
    };
    const std::function<RunResult()> casync_step = run_casync, ours_step = run_ours;
    const std::function<RunResult()> order[2] = {round.casync_first ? casync_step : ours_step,
                                                 round.casync_first ? ours_step : casync_step};
    for (const auto& step : order) {
      const RunResult r = step();
      if (!r.ok) return fail("round " + std::to_string(n + 1) + ": " + r.error);
      // The first tool's written-back pages are not the second tool's cost.
      ::sync();
    }
    if (auto bad = check_tree(out, versions.v2, true); !bad.empty()) return fail("casync's output: " + bad);
    if (auto bad = check_tree(game, versions.v2, false); !bad.empty()) return fail("the engine's output: " + bad);
    std::printf("round %d: casync %.2f s, ours %.2f s; both outputs equal the new version\n", n + 1, round.casync.s,
                round.ours.s);
    std::fflush(stdout);
    rounds.push_back(round);
    remove_quietly(seed);
    remove_quietly(out);
    remove_quietly(game);
  }
  print_report(rounds, cpus);
  return 0;
}
