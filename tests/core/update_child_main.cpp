// A test-only program: one update run in a process of its own, for the tests that limit its
// file sizes or kill it part-way. Started by exec, not only forked, because a fork of a test
// process that has threads may not start threads of its own under ThreadSanitizer.
//
//   update_child GAME_FOLDER MIRROR_BASE MANIFEST_FILE [FILE_SIZE_LIMIT]
//
// Writes "started\n" just before the run, then "ok" or the error's display text.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/update/run.hpp"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: update_child GAME_FOLDER MIRROR_BASE MANIFEST_FILE [FILE_SIZE_LIMIT]\n", stderr);
    return 2;
  }
  if (argc == 5) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
    struct rlimit fsize {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
  }
  std::ifstream in(argv[3], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto manifest = obryn::parse_manifest(bytes);
  if (!manifest) {
    std::fprintf(stderr, "manifest: %s\n", manifest.error().text.c_str());
    return 2;
  }
  auto mirrors = obryn::net::make_mirror_list(std::vector<std::string>{argv[2]});
  std::fputs("started\n", stdout);
  std::fflush(stdout);
  auto got = obryn::run_update(obryn::game_target(argv[1]), mirrors, *manifest,
                               obryn::UpdateOptions{"stable", obryn::kDefaultCacheLimit, false}, {});
  const std::string text = got ? "ok" : got.error().display();
  std::fputs(text.c_str(), stdout);
  return 0;
}
