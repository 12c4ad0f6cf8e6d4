#pragma once
// The file mirrors of one job (a catalogue refresh, an update job, a download-cost plan):
// an ordered list of base URLs tried in turn, with what the job learnt about each of them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/net/http_client.hpp"
#include "core/util/update_error.hpp"
#include "obryn/build_config.hpp"

namespace obryn::net {

// A whole file taken from a mirror is at most this large; a larger one fails that mirror.
inline constexpr std::size_t kMirrorBodyCap = 64u * 1024u * 1024u;

// Used by one thread at a time (the job's worker; an update run's own threads each fetch through
// a list of their own and share what they learn under a lock). `downloaded_bytes` and `cancel`
// are shared: keep a copy of the pointer to read the counter or set the flag from another thread.
struct MirrorList {
  std::vector<std::string> urls;  // each ends in "/" and starts with "https://" or "http://"
  std::vector<bool> failed;       // one per URL: failed in this job (other than with 404)
  HttpClient agent;               // this list's own client; keeps its connections
  std::shared_ptr<std::atomic<std::uint64_t>> downloaded_bytes;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::size_t current = 0;        // the mirror that served last; every fetch starts there
  std::function<void(const std::string&)> logger;  // receives the "try"/"fail" lines; may be empty
};

// The client of a mirror list: connect 8 s, 30 s per read, no overall limit, 5 redirects.
ClientSettings mirror_client_settings();

// The base URL a mirror list holds for `candidate` ("/" appended where missing), or none when
// the list cannot use it: it must start with "http://" or "https://" and be a URL libcurl reads
// with a host (no blank or control character in it). The one rule for every mirror, the
// user's extra mirror included.
std::optional<std::string> usable_mirror_base(std::string_view candidate);

// Keeps the candidates that `usable_mirror_base` takes, as it gives them, in order, without
// byte-equal repeats. Never fails; an empty list is a list.
MirrorList make_mirror_list(std::span<const std::string> candidates);

// Two base URLs name the same server when their keys are equal: every trailing "/" removed,
// ASCII capitals lowered.
std::string base_key(std::string_view base);

// How the reachability registry takes part in composing a job's mirror list. Either may be
// empty: then the bases are not handed on / keep their list order.
struct MirrorRanking {
  std::function<void(const std::vector<std::string>&)> set_bases;  // the registry's mirror slot
  std::function<std::vector<std::string>(const std::vector<std::string>&)> order;
};

// The mirror list of a job: the user's extra mirror first (never ranked or measured), then the
// catalogue's mirrors and the built-in ones without repeats, in the registry's order.
// `catalogue_mirrors` is empty when no catalogue is held.
MirrorList mirror_base_list(std::string_view extra_mirror,
                            std::span<const std::string> catalogue_mirrors,
                            std::string_view builtin_bases = build::mirror_bases,
                            const MirrorRanking& ranking = {});

// One attempt at one mirror came to one of these. An `UpdateError` ends the whole fetch at once,
// without a "fail" line.
struct MirrorServed {};
struct MirrorMiss {
  std::string text;  // for the "fail" line and the job's failure
  bool flag = true;  // false when the mirror is not to blame: later fetches of the job try it again
  // What happened there, for the page: {"kind": "network", "net": "connect"|"dns"|"timeout"|
  // "tls"|"dropped"}, {"kind": "http", "http": status}, {"kind": "no_ranges", "http": status}.
  nlohmann::json facts = nlohmann::json::object();
};
using MirrorAttempt = std::variant<MirrorServed, MirrorMiss, UpdateError>;

// A failed request as a miss: its text without user name or password, the mirror flagged unless
// it answered 404 (it works; it only lacks this file).
MirrorMiss mirror_miss(const HttpError& error);
// A failed request's outcome: a miss of the mirror (mirror_miss), except a failure on this
// computer (a descriptor limit, HttpErrorKind::Local), which no other mirror would escape and no
// mirror is to blame for: it ends the fetch as such, never as a network failure.
MirrorAttempt mirror_failure(const HttpError& error);
using MirrorAttemptBody = std::function<MirrorAttempt(const std::string& base)>;

// The rotation every mirror fetch shares: from `current`, each mirror in turn, passing over
// those that failed earlier in the job unless no other is left, with the "try" and "fail" lines
// and the flags. The mirror that serves becomes `current`. `cancel` is looked at before every
// turn. Fails with `Network` "no mirrors configured" for an empty list, else with the failure
// that decided: the first mirror that failed anew in this turn (the one that was serving, not
// the last fallback), its host and why, then how many others were tried; its facts name the
// mirror, the count ("tried") and whether any mirror answered at all ("answered"). Blocking.
std::expected<void, UpdateError> rotate_mirrors(MirrorList& list, const MirrorAttemptBody& attempt);

// The bytes of base + `path` from the first mirror that serves them (`rotate_mirrors`).
std::expected<std::string, UpdateError> fetch_from_mirrors(MirrorList& list, std::string_view path);

// The URL at `current`, or "" for an empty list.
std::string current_mirror(const MirrorList& list);
// `mirror_host` of `current_mirror`, or "" for an empty list.
std::string current_mirror_host(const MirrorList& list);

// The host part of a URL as shown in lines and texts: after the first "://", cut at the first
// "/"; a port stays. A user name or password in it is left out.
std::string mirror_host(std::string_view url);

// The attempt lines handed to a list's logger.
std::string mirror_try_line(std::string_view host, std::size_t attempt, std::size_t count);
std::string mirror_fail_line(std::string_view host, std::string_view text);

// After a refresh or an update job: reports the list's first mirror to `mark_lost` when another
// mirror served last, or when the job failed and found that first mirror failing.
void demote_first_mirror(const MirrorList& list, bool success,
                         const std::function<void(const std::string&)>& mark_lost);

}  // namespace obryn::net
