/*
 * Turns a LoopbackServer into a file server: its fallback maps each unrouted request path onto a
 * regular file below the folder and answers its contents as read at that moment, so routes set on
 * the same server still win.
 */
#include "tests/support/folder_server.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;

// The file a request path names below `root`, or nothing when a part could step out of it.
std::optional<fs::path> file_below(const fs::path& root, std::string_view path) {
  // Each part is checked on its own: "/a/b.txt" maps to root/a/b.txt, while "//a", "/../x" or any
  // part with "%" is refused, since nothing is percent-decoded.
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  fs::path file = root;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.find('%') != std::string_view::npos) return std::nullopt;
    file /= std::string(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  std::error_code ec;
  // symlink_status does not follow links, so a link is refused even when it points at a regular
  // file; the root itself, asked for as "/", is refused too.
  if (file == root || !fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  return file;
}

}  // namespace

void serve_folder(LoopbackServer& server, const fs::path& root, Pace pace) {
  server.fallback([root, pace](const RecordedRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") return Answer::status_only(405, "only GET and HEAD");
    const auto file = file_below(root, request.path);
    if (!file) return Answer::status_only(404, "not found");
    std::string bytes;
    try {
      bytes = read_file(*file);
    } catch (const std::exception&) {
      // A file that vanishes or cannot be read between the check and the read is answered as
      // missing.
      return Answer::status_only(404, "not found");
    }
    Answer answer = Answer::ok(std::move(bytes));
    if (pace.bytes > 0) answer.paced(pace.bytes, pace.gap);
    return answer;
  });
}

}  // namespace obryn::test
