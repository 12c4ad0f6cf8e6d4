#pragma once
// A static file server over a LoopbackServer: every GET or HEAD names a file below a folder,
// answered whole or as the byte range asked for (206), as a mirror's web server does.
#include <chrono>
#include <cstddef>
#include <filesystem>

#include "tests/support/http_server.hpp"

namespace obryn::test {

// How fast the files go out: `bytes` at a time, `gap` apart (0 bytes: at once).
struct Pace {
  std::size_t bytes = 0;
  std::chrono::milliseconds gap{0};
};

// Answers every request without a route from the files below `root` (read when asked, so a
// folder rewritten while it serves is served as it is now); 404 for anything else, and for a
// path with an empty, "." or ".." part.
void serve_folder(LoopbackServer& server, const std::filesystem::path& root, Pace pace = {});

}  // namespace obryn::test
