#pragma once
// A scripted stand-in for the makers' community service on 127.0.0.1, for every online test.
//
//   CommunityService svc;
//   svc.answer("GET", "/ladder/api/rooms", Answer::ok(R"({"rooms":[]})"));
//   svc.answer("GET", "/ladder/api/mm/live", Answer::status_only(503));
//   svc.answer("POST", "/ladder/api/c/say", [](const RecordedRequest& r) { ... return Answer::ok("{}"); });
//   svc.answer("GET", "/slow", Answer::ok("{}").after(2s));   // delay
//   svc.answer("GET", "/hang", CommunityService::hang());      // never answers (until stopped)
//   svc.answer("GET", "/cut", Answer::ok(big).cut_after(10));  // closes in the middle of the body
//   svc.base()  // "http://127.0.0.1:{port}", an API base (no trailing "/")
//
// Answers are chosen by method and path (the query is not part of the match); a request without
// an answer gets 404 "not found". Every request is recorded with its method, path, query,
// headers and body (`requests`, `requests_to`).
//
// Server-sent events: `stream(path)` makes GET `path` answer 200 "text/event-stream" with a
// body written on command. Each connection gets a feed of its own; `push` writes raw bytes to
// the newest open one, `event` writes "event: {name}\ndata: {json}\n\n", `end_stream` ends it
// properly and `cut_stream` closes it without ending the body. `wait_for_stream(n)` waits until
// the n-th stream connection is open.
//
// The instance listens on a port of its own and stops in its destructor; members are safe to
// call from any thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_server.hpp"

namespace obryn::test {

// The query of a recorded request ("" when it has none), without the "?".
std::string query_of(const RecordedRequest& request);

class CommunityService {
 public:
  CommunityService();
  ~CommunityService();
  CommunityService(const CommunityService&) = delete;
  CommunityService& operator=(const CommunityService&) = delete;

  std::uint16_t port() const { return server_.port(); }
  std::string base() const;  // "http://127.0.0.1:{port}"

  void answer(std::string method, std::string path, Answer answer);
  // Successive requests get successive answers; the last one repeats.
  void answer(std::string method, std::string path, std::vector<Answer> answers);
  void answer(std::string method, std::string path, Handler handler);
  // An answer that never comes: the connection stays silent until the service stops.
  static Answer hang();

  void stream(std::string path = "/ladder/api/c/stream");
  void push(std::string bytes);
  void event(std::string_view name, const nlohmann::json& data);
  void end_stream();
  void cut_stream();
  bool wait_for_stream(std::size_t count, std::chrono::milliseconds timeout);
  std::size_t stream_count() const;

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  bool wait_for_requests_to(std::string_view method, std::string_view path, std::size_t count,
                            std::chrono::milliseconds timeout) const;
  void clear_requests() { server_.clear_requests(); }

 private:
  struct Route {
    std::string method;
    std::string path;
    std::vector<Answer> answers;
    std::size_t next = 0;
    Handler handler;
    bool is_stream = false;
  };
  Answer dispatch(const RecordedRequest& request);
  std::shared_ptr<Feed> newest_feed() const;
  void put(Route route);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Route> routes_;
  std::vector<std::shared_ptr<Feed>> feeds_;
  LoopbackServer server_;  // last: stops (and so stops calling `dispatch`) before the rest goes
};

}  // namespace obryn::test
