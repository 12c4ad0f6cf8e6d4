#pragma once
// The launcher's own updater: asks the update-description endpoints for a newer release,
// downloads its package (the new program file itself), checks the package's minisign signature
// and only then puts it in place of the running program.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http_client.hpp"
#include "core/selfupdate/minisign.hpp"
#include "core/selfupdate/semver.hpp"
#include "core/util/update_error.hpp"

namespace obryn::selfupdate {

// A newer release as an endpoint announced it for this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package
  std::string signature;  // its minisign signature file (text or base64 of it)
};

struct UpdaterLimits {
  std::size_t description_cap = 1 << 20;
  std::size_t package_cap = std::size_t{256} << 20;
};

// An absolute http or https address with a host and no spaces or control characters.
bool is_endpoint_url(std::string_view text);

// Called for every received piece of the package: its length and the announced total length
// (none when the server announced none or one that cannot be read).
using ChunkHandler = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// The failure text of a package that does not verify.
extern const std::string_view kSignatureFailureText;

class Updater {
 public:
  // Fails without endpoints, with an endpoint that is no http(s) address, or when
  // `current_version` is no semantic version.
  static std::expected<Updater, UpdateError> build(std::vector<std::string> endpoints,
                                                   std::string_view current_version,
                                                   UpdaterLimits limits = {});

  const std::vector<std::string>& endpoints() const { return endpoints_; }

  // Asks the endpoints in order; the first one that answers a readable description decides
  // (an answer 204 means "nothing new"). A failing endpoint passes the turn to the next one;
  // when all fail, the last failure is the answer. A newer release without an entry for this
  // platform is a failure.
  std::expected<std::optional<Release>, UpdateError> check(net::HttpClient& client) const;


 private:
  Updater() = default;
  std::vector<std::string> endpoints_;
  Version current_;
  UpdaterLimits limits_;
};

// The start of the check of `release`'s package, before any of it is fetched: the signature the
// description carries must name `public_key`, its trusted comment must verify, and the signed
// release fields must allow this release for a program running `running`
// (`release_comment_allows`). The update check asks the same before it offers a release, so a
// release nobody signed is never shown. Fails with a short English reason.
std::expected<MinisignVerifier, std::string> start_release_verifier(const Release& release,
                                                                    const Version& running,
                                                                    std::string_view public_key,
                                                                    std::size_t max_held_bytes);

// Downloads the package of `release` into a temporary file in the folder of `program`, checks
// its signature against `public_key` (any form `parse_minisign_key` takes), and only when it
// verifies gives the file the permission bits of `program` and renames it over `program` (fsync
// of the file and the folder). The signed trusted comment must name the announced version,
// newer than `running_version`, and the download's file name if it names one
// (`release_comment_allows`); that is checked before anything is fetched. On any failure
// `program` is left as it was and the temporary file is removed. A package that does not verify
// or whose signed release fields do not match fails with `kSignatureFailureText`.
std::expected<void, UpdateError> download_and_install(net::HttpClient& client,
                                                      const Release& release,
                                                      std::string_view running_version,
                                                      std::string_view public_key,
                                                      const std::filesystem::path& program,
                                                      const ChunkHandler& on_chunk,
                                                      UpdaterLimits limits = {});

// The status as "404 Not Found": the number and the standard reason phrase.
std::string status_with_reason(long status);

// Replaces this process with `program`, given the arguments this process was started with.
// Returns only when that fails, with "{program}: {reason}".
std::string exec_program(const std::filesystem::path& program);

}  // namespace obryn::selfupdate
