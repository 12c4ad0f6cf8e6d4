#include "app/game/launch_watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <utility>

#include "core/util/community_log.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace {

constexpr std::size_t kTailLines = 8;
constexpr std::size_t kTailChars = 1500;
// A child that lasted this long was the game itself.
constexpr std::uint64_t kGameRanSecs = 60;
// The verdict needs only the last lines; a log of a long session can be very large.
constexpr off_t kLogReadLimit = 1 << 20;

// The start of the text that holds at most `count` characters, and how many it holds.
std::pair<std::string_view, std::size_t> first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  std::size_t n = 0;
  for (; n < count && pos < text.size(); ++n) pos += utf8::decode(text, pos).len;
  return {text.substr(0, pos), n};
}

}  // namespace

std::vector<std::string_view> proton_log_lines(std::string_view text) {
  std::deque<std::string_view> lines;
  while (true) {
    const std::size_t lf = text.find('\n');
    const std::string_view piece = text.substr(0, lf);
    if (!utf8::trim(piece).empty()) {
      lines.push_back(piece);
      if (lines.size() > kTailLines) lines.pop_front();
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return {lines.begin(), lines.end()};
}

std::string proton_log_tail(std::string_view text) {
  const std::vector<std::string_view> lines = proton_log_lines(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += " | ";
    out += lines[i];
  }
  return out;
}

std::string launch_verdict(std::uint64_t secs, const std::expected<ProcessExit, std::string>& end,
                           std::string_view log_text) {
  if (!end) return "launch: cannot wait for Proton: " + end.error();
  const std::string status = exit_status_text(*end);
  if (secs >= kGameRanSecs) return "launch: the game ended after " + std::to_string(secs) + " s (" + status + ")";
  const std::string tail = proton_log_tail(log_text);
  return "launch: Proton ended after " + std::to_string(secs) + " s (" + status +
         ") - the game did not run; proton.log: " + std::string(first_chars(tail, kTailChars).first);
}

nlohmann::json launch_failed_payload(std::uint64_t secs, const ProcessExit& end, std::string_view log_text) {
  // The same budget as the log line, its " | " joins counted too, so the page never holds
  // more of Proton's output than community.log does.
  std::size_t left = kTailChars;
  nlohmann::json tail = nlohmann::json::array();
  for (std::string_view line : proton_log_lines(log_text)) {
    if (!tail.empty()) {
      if (left <= 3) break;
      left -= 3;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto [kept, chars] = first_chars(line, left);
    left -= chars;
    tail.push_back(std::string(kept));
    if (left == 0) break;
  }
  return {{"secs", secs},
          {"code", end.exit_code ? nlohmann::json(*end.exit_code) : nlohmann::json()},
          {"signal", end.signal ? nlohmann::json(*end.signal) : nlohmann::json()},
          {"tail", std::move(tail)}};
}

std::string read_proton_log(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text;
  struct stat st {};
  bool cut = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size > kLogReadLimit) {
      cut = ::lseek(fd, st.st_size - kLogReadLimit, SEEK_SET) >= 0;
    }
    char buf[65536];
    while (text.size() < static_cast<std::size_t>(kLogReadLimit)) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buf, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  // A cut start may split a character: begin at the first whole line.
  if (cut) {
    const std::size_t lf = text.find('\n');
    text.erase(0, lf == std::string::npos ? text.size() : lf + 1);
  }
  if (!utf8::valid(text)) return {};
  return text;
}

void launch_watch(const std::filesystem::path& log_path, ChildProcess child, const Clock& clock,
                  EventSink* events, const std::function<void()>& ended) {
  const auto started = clock.steady_now();
  auto end = child.wait();
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - started).count();
  const std::uint64_t secs = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  const std::string log_text = read_proton_log(log_path);
  community_log(launch_verdict(secs, end, log_text));
  if (ended) ended();
  // A wait that failed says nothing about the game; only an early end is a failed start.
  if (events && end && secs < kGameRanSecs) events->emit(kLaunchFailedEvent, launch_failed_payload(secs, *end, log_text));
}

void start_launch_watch(TaskPool& tasks, std::filesystem::path log_path, ChildProcess child,
                        std::shared_ptr<const Clock> clock, std::shared_ptr<EventSink> events,
                        std::function<void()> ended) {
  auto owned = std::make_shared<ChildProcess>(std::move(child));
  tasks.spawn([log_path = std::move(log_path), owned, clock = std::move(clock), events = std::move(events),
               ended = std::move(ended)] {
    launch_watch(log_path, std::move(*owned), *clock, events.get(), ended);
  });
}

}  // namespace obryn
