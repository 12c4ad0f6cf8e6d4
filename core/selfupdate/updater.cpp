/*
 * Implements the launcher's self-update: finding a newer release, verifying and installing its
 * package, and restarting into the new program. Updater::check walks the endpoints and turns the
 * first readable description into a Release for kPlatformKey. download_and_install starts the
 * minisign check through start_release_verifier before fetching anything. It then streams the
 * package into a TempFile beside the program, feeding each piece to the verifier, and commits the
 * file over the program only after finish succeeds. exec_program replaces the process, reusing the
 * arguments read from /proc/self/cmdline.
 */
#include "core/selfupdate/updater.hpp"

#include "core/util/ascii.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "core/selfupdate/minisign.hpp"
#include "core/selfupdate/release_comment.hpp"
#include "core/selfupdate/update_description.hpp"
#include "core/util/file_io.hpp"

namespace obryn::selfupdate {

const std::string_view kSignatureFailureText =
    "the launcher update failed its signature check: download the new release by hand";

namespace {

UpdateError path_failure(const std::filesystem::path& path, int error) {
  return UpdateError::disk(path, std::error_code(error, std::generic_category()));
}

UpdateError signature_failure() { return UpdateError::other(std::string(kSignatureFailureText)); }

UpdateError invalid_running_version() { return UpdateError::other("invalid running version"); }

bool ascii_iequal_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Any header that from_chars cannot read whole gives no length: "12abc", "+12", " 12" and a number
// beyond 64 bits all fail. The download then goes on without a known total.
std::optional<std::uint64_t> announced_length(const net::ResponseHead& head) {
  auto value = head.header("content-length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || ptr != value->data() + value->size()) return std::nullopt;
  return length;
}

// Loops because write may take only part of the bytes. An interrupted call is retried; any other
// failure leaves errno set for the caller to report.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A temporary file beside the program, removed unless it was renamed into place.
class TempFile {
 public:
  // The name is hidden and sits in the program's own folder, so the later rename stays on one file
  // system. mkostemp fills in the six X's and opens the file, and O_CLOEXEC keeps the descriptor
  // out of a program started by exec.
  static std::expected<TempFile, UpdateError> create_beside(const std::filesystem::path& program) {
    TempFile t;
    t.folder_ = program.parent_path();
    std::string pattern = (t.folder_ / ("." + program.filename().string() + ".update-XXXXXX")).string();
    t.fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (t.fd_ < 0) return std::unexpected(path_failure(t.folder_, errno));
    t.path_ = pattern;
    return t;
  }
  // The source gives up its path and descriptor, so its destructor neither closes nor unlinks the
  // file the new object now owns.
  TempFile(TempFile&& o) noexcept
      : folder_(std::move(o.folder_)), path_(std::exchange(o.path_, {})), fd_(std::exchange(o.fd_, -1)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Gives the file `mode`, flushes it and renames it over `target`, then flushes the folder.
  std::expected<void, UpdateError> commit(const std::filesystem::path& target, mode_t mode) {
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) return std::unexpected(path_failure(path_, errno));
    // The descriptor is taken out before close, so the destructor never closes it a second time,
    // even when close fails.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(path_failure(path_, errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(path_failure(target, errno));
    // Cleared only after the rename succeeds, because the path now names the installed program and
    // the destructor must not unlink it. A failed rename leaves the temporary file to be removed
    // by the destructor.
    path_.clear();
    // Flushing the folder makes the rename itself durable. A failure to open or flush the folder
    // is not reported, since the program is already in place.
    int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  TempFile() = default;
  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

bool is_endpoint_url(std::string_view text) {
  std::string_view rest;
  if (ascii_iequal_prefix(text, "https://")) {
    rest = text.substr(8);
  } else if (ascii_iequal_prefix(text, "http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  // The whole text is checked, scheme included, so a space, control byte or DEL anywhere refuses
  // it.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!host.empty() && host.front() != '[') host = host.substr(0, host.rfind(':'));
  return !host.empty() && host != "[]";
}

std::string status_with_reason(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"}};
  // A linear scan of the table: 404 gives "404 Not Found", and a code not listed, such as 299,
  // gives "299 <unknown status code>".
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + std::string(reason);
  return std::to_string(status) + " <unknown status code>";
}

std::expected<Updater, UpdateError> Updater::build(std::vector<std::string> endpoints,
                                                   std::string_view current_version,
                                                   UpdaterLimits limits) {
  // Every endpoint is checked before the Updater is made. A refused endpoint is passed through
  // net::redact_userinfo before it appears in the error.
  if (endpoints.empty()) return std::unexpected(UpdateError::other("no update endpoints"));
  for (const auto& e : endpoints)
    if (!is_endpoint_url(e))
      return std::unexpected(UpdateError::other(net::redact_userinfo(e) + ": not an http(s) address"));
  auto current = parse_version(current_version);
  if (!current) return std::unexpected(invalid_running_version());
  Updater u;
  u.endpoints_ = std::move(endpoints);
  u.current_ = std::move(*current);
  u.limits_ = limits;
  return u;
}

// Endpoints are tried in order. A transport failure, a status outside 200 to 299 or an unreadable
// description records last_failure and moves on to the next endpoint; every other outcome returns
// at once.
std::expected<std::optional<Release>, UpdateError> Updater::check(net::HttpClient& client) const {
  auto last_failure = UpdateError::other("no update endpoints");
  for (const auto& endpoint : endpoints_) {
    net::Request request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}};
    auto response = client.fetch(request, limits_.description_cap);
    if (!response) {
      last_failure = UpdateError::from(response.error());
      continue;
    }
    // A 204 ends the search with no release, without asking the remaining endpoints.
    if (response->status == 204) return std::optional<Release>();
    if (response->status < 200 || response->status > 299) {
      last_failure =
          UpdateError::network(net::redact_userinfo(endpoint) + ": status " + status_with_reason(response->status));
      continue;
    }
    auto description = parse_update_description(response->body);
    if (!description) {
      last_failure = UpdateError::other(net::redact_userinfo(endpoint) + ": " + description.error().text);
      continue;
    }
    // An announced version equal to or older than the running one, by semver precedence with build
    // metadata ignored, means nothing new.
    if (compare_versions(description->parsed_version, current_) <= 0) return std::optional<Release>();
    auto entry = description->platforms.find(std::string(kPlatformKey));
    // A missing platform entry, or a package address that is not http(s), fails at once instead of
    // passing the turn to the next endpoint.
    if (entry == description->platforms.end())
      return std::unexpected(UpdateError::other("the release " + description->version +
                                                " has no package for " + std::string(kPlatformKey)));
    if (!is_endpoint_url(entry->second.url))
      return std::unexpected(
          UpdateError::other("the release " + description->version + " names no http(s) package address"));
    return std::optional<Release>(Release{description->version, description->notes,
                                          description->pub_date, entry->second.url,
                                          entry->second.signature});
  }
  return std::unexpected(last_failure);
}

// The steps run in a fixed order: parse the public key, parse the signature file, start the
// verifier, then check the signed release fields. The result carries the described reason of the
// first step that refuses.
std::expected<MinisignVerifier, std::string> start_release_verifier(const Release& release,
                                                                    const Version& running,
                                                                    std::string_view public_key,
                                                                    std::size_t max_held_bytes) {
  auto key = parse_minisign_key(public_key);
  if (!key) return std::unexpected(std::string(describe(key.error())));
  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return std::unexpected(std::string(describe(signature.error())));
  auto verifier = MinisignVerifier::start(*key, *signature, max_held_bytes);
  if (!verifier) return std::unexpected(std::string(describe(verifier.error())));
  // Once the trusted comment verifies, what it says about the release is the makers' word; the
  // description's is not.
  if (!release_comment_allows(signature->trusted_comment, release.version, release.url, running))
    return std::unexpected(std::string("the signed release fields do not allow it"));
  return std::move(*verifier);
}

std::expected<void, UpdateError> download_and_install(net::HttpClient& client,
                                                      const Release& release,
                                                      std::string_view running_version,
                                                      std::string_view public_key,
                                                      const std::filesystem::path& program,
                                                      const ChunkHandler& on_chunk,
                                                      UpdaterLimits limits) {
  auto running = parse_version(running_version);
  if (!running) return std::unexpected(invalid_running_version());
  // Nothing is fetched for a package that could never be accepted.
  auto verifier = start_release_verifier(release, *running, public_key, limits.package_cap);
  // The reason from start_release_verifier is dropped here, so every refusal of the signature or
  // its release fields surfaces as kSignatureFailureText.
  if (!verifier) return std::unexpected(signature_failure());

  // The program's mode is read before the temporary file exists, so a missing program fails with
  // nothing created. That mode is given to the new file at commit.
  struct stat program_stat {};
  if (::stat(program.c_str(), &program_stat) != 0) return std::unexpected(path_failure(program, errno));
  auto temp = TempFile::create_beside(program);
  if (!temp) return std::unexpected(temp.error());

  std::optional<UpdateError> failure;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  bool too_large = false;
  net::Request request;
  request.url = release.url;
  // The client is told not to fail on an error status, so the head callback sees the status and
  // records its own message with the reason phrase.
  request.fail_on_error_status = false;
  auto head = client.stream(
      request,
      [&](const net::ResponseHead& h) {
        // Returning false from either callback stops the transfer, with failure or too_large
        // recording why. On every early return the temporary file is removed when temp goes out of
        // scope.
        if (h.status < 200 || h.status > 299) {
          failure =
              UpdateError::network("Download request failed with status: " + status_with_reason(h.status));
          return false;
        }
        total = announced_length(h);
        // An announced length over the cap refuses the package before any body byte is written. A
        // missing or unreadable length leaves the check to the piece callback.
        if (total && *total > limits.package_cap) {
          too_large = true;
          return false;
        }
        return true;
      },
      [&](std::string_view piece) {
        // Comparing against the room left avoids overflowing received + size. received never
        // exceeds the cap, so the subtraction cannot wrap. Example: with 10 bytes of room, a
        // 16-byte piece is refused.
        if (piece.size() > limits.package_cap - received) {
          too_large = true;
          return false;
        }
        received += piece.size();
        if (!write_all(temp->fd(), piece)) {
          failure = path_failure(temp->path(), errno);
          return false;
        }
        // The verifier was started with package_cap as its limit on held bytes. A refusal from
        // update is reported as the same too-large failure.
        if (!verifier->update(piece)) {
          too_large = true;
          return false;
        }
        if (on_chunk) on_chunk(piece.size(), total);
        return true;
      });
  // The callbacks' own reasons are checked before head, so they are what the caller sees rather
  // than whatever the stream returned.
  if (failure) return std::unexpected(*failure);
  if (too_large)
    return std::unexpected(UpdateError::other(net::redact_userinfo(release.url) +
                                              ": the package is larger than " +
                                              std::to_string(limits.package_cap) + " bytes"));
  if (!head) return std::unexpected(UpdateError::from(head.error()));
  // The signature is judged only after every byte has passed through update; until commit, the
  // program file is untouched.
  if (!verifier->finish()) return std::unexpected(signature_failure());
  // Masking with 07777 keeps the permission bits, set-id and sticky included, and drops the
  // file-type bits of st_mode.
  return temp->commit(program, program_stat.st_mode & 07777);
}

// The kernel keeps the command line within the argument limit; this is far above it.
constexpr std::size_t kCmdlineMaxBytes = 64u << 20;

std::string exec_program(const std::filesystem::path& program) {
  // An unreadable cmdline becomes the empty text. That leaves args empty, so the program path
  // becomes the only argument.
  std::string cmdline = read_whole_file("/proc/self/cmdline", kCmdlineMaxBytes).value_or(std::string());
  std::vector<std::string> args;
  // Arguments are separated and ended by NUL bytes. Example: a, NUL, b, NUL gives "a" and "b"; the
  // trailing NUL adds no empty argument, because start then equals the size.
  for (std::size_t start = 0; start < cmdline.size();) {
    auto end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.emplace_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  // argv points into the strings held by args, which stay alive through the execv call; the list
  // must end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // execv returns only on failure, so errno still holds its reason here.
  return path_failure(program, errno).text;
}

}  // namespace obryn::selfupdate
