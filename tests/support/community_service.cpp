/*
 * Serves scripted answers from a LoopbackServer whose fallback sends every request to dispatch,
 * which picks a Route by exact method and path under mutex_. A route holds one of three things:
 * canned answers walked in order, a handler run outside the lock, or a stream flag that opens a
 * fresh Feed for each connection. Tests drive the newest feed still open, and they poll the
 * server's recorded requests and the feed list to wait for the client. The destructor finishes
 * every feed before the server member, declared last, stops.
 */
#include "tests/support/community_service.hpp"

namespace obryn::test {

// Everything after the first '?': "/rooms?page=2" gives "page=2", and a target without one gives
// "".
std::string query_of(const RecordedRequest& request) {
  auto mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

CommunityService::CommunityService() {
  server_.fallback([this](const RecordedRequest& r) { return dispatch(r); });
}

CommunityService::~CommunityService() {
  // Open streams must not keep the server's threads waiting for pushes that never come.
  std::lock_guard lock(mutex_);
  for (auto& feed : feeds_) feed->finish();
}

std::string CommunityService::base() const { return "http://127.0.0.1:" + std::to_string(port()); }

void CommunityService::put(Route route) {
  std::lock_guard lock(mutex_);
  // Any route with the same method and path is replaced, so a later call wins and its answer
  // sequence restarts at the first answer.
  std::erase_if(routes_, [&](const Route& r) { return r.method == route.method && r.path == route.path; });
  routes_.push_back(std::move(route));
}

void CommunityService::answer(std::string method, std::string path, Answer answer) {
  this->answer(std::move(method), std::move(path), std::vector<Answer>{std::move(answer)});
}

void CommunityService::answer(std::string method, std::string path, std::vector<Answer> answers) {
  // An empty list would leave dispatch nothing to index, so it falls back to the same 404 an
  // unknown route gets.
  if (answers.empty()) answers.push_back(Answer::status_only(404, "not found"));
  put(Route{std::move(method), std::move(path), std::move(answers), 0, {}, false});
}

void CommunityService::answer(std::string method, std::string path, Handler handler) {
  put(Route{std::move(method), std::move(path), {}, 0, std::move(handler), false});
}

// The day-long delay serves as never; the connection stays open until the server stops.
Answer CommunityService::hang() { return Answer::ok("").after(std::chrono::hours(24)); }

void CommunityService::stream(std::string path) {
  put(Route{"GET", std::move(path), {}, 0, {}, true});
}

Answer CommunityService::dispatch(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    Route* found = nullptr;
    for (auto& r : routes_)
      if (r.method == request.method && r.path == request.path) found = &r;
    if (found == nullptr) return Answer::status_only(404, "not found");
    if (found->is_stream) {
      // Each connection gets its own feed appended to feeds_, and feeds_ is what stream_count and
      // wait_for_stream count.
      auto feed = std::make_shared<Feed>();
      feeds_.push_back(feed);
      changed_.notify_all();
      return Answer::fed(std::move(feed))
          .with_header("Content-Type", "text/event-stream")
          .with_header("Cache-Control", "no-cache");
    }
    // The handler is copied out and run after the lock is released, so it may call back into the
    // service, such as answer, without blocking on mutex_.
    if (found->handler) {
      handler = found->handler;
    } else {
      // Clamps the index so the last answer repeats: with two answers, successive requests get 0,
      // 1, 1, 1, while next keeps counting past the end.
      std::size_t index = std::min(found->next, found->answers.size() - 1);
      ++found->next;
      return found->answers[index];
    }
  }
  return handler(request);
}

std::shared_ptr<Feed> CommunityService::newest_feed() const {
  std::lock_guard lock(mutex_);
  // Searches from the back for the latest feed not yet ended; push, event, end_stream and
  // cut_stream do nothing when there is none.
  for (auto it = feeds_.rbegin(); it != feeds_.rend(); ++it)
    if (!(*it)->ended()) return *it;
  return nullptr;
}

void CommunityService::push(std::string bytes) {
  if (auto feed = newest_feed()) feed->push(std::move(bytes));
}

void CommunityService::event(std::string_view name, const nlohmann::json& data) {
  push("event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n");
}

void CommunityService::end_stream() {
  if (auto feed = newest_feed()) feed->finish();
}

void CommunityService::cut_stream() {
  if (auto feed = newest_feed()) feed->cut();
}

bool CommunityService::wait_for_stream(std::size_t count, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    {
      // A count of zero is met at once; otherwise the count-th feed, counting from one, must exist
      // and be attached, checked every 10 ms until the timeout.
      std::lock_guard lock(mutex_);
      // Opened: its answer's head went out, so the client reads from it now.
      if (count == 0 || (feeds_.size() >= count && feeds_[count - 1]->attached())) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::size_t CommunityService::stream_count() const {
  std::lock_guard lock(mutex_);
  return feeds_.size();
}

std::vector<RecordedRequest> CommunityService::requests_to(std::string_view method,
                                                           std::string_view path) const {
  std::vector<RecordedRequest> out;
  // Matches the path exactly, without the query, over a fresh copy of the server's log.
  for (auto& r : server_.requests())
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  return out;
}

bool CommunityService::wait_for_requests_to(std::string_view method, std::string_view path,
                                            std::size_t count, std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  // Re-reads the log every 10 ms, so requests arriving after the call also count.
  while (requests_to(method, path).size() < count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace obryn::test
