/*
 * Lends HTTP clients from a small locked pool so that several threads can fetch through one shared
 * agent. Each call takes an idle client, or builds a new one from the stored settings. It runs the
 * request on that client outside the lock, then hands the client back. The mutex guards only the
 * idle vector, so requests run at the same time, each on a client of its own.
 */
#include <mutex>

#include "core/net/http_client.hpp"

namespace obryn::net {

struct SharedWebAgent::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<HttpClient>> idle;
};

// Idle clients kept beyond this many are dropped with their connections.
constexpr std::size_t kMaxIdleClients = 4;

SharedWebAgent::SharedWebAgent(ClientSettings settings)
    : settings_(std::move(settings)), pool_(std::make_unique<Pool>()) {}
SharedWebAgent::~SharedWebAgent() = default;

template <class F>
auto SharedWebAgent::with_client(F&& f) {
  std::unique_ptr<HttpClient> client;
  {
    // The lock is held only to take a client out; the request runs unlocked, so one slow transfer
    // does not hold up the others.
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      client = std::move(pool_->idle.back());
      pool_->idle.pop_back();
    }
  }
  // With the pool empty a fresh client is built, so while many threads fetch, more clients can
  // exist than kMaxIdleClients; the cap limits only the ones kept idle.
  if (!client) client = std::make_unique<HttpClient>(settings_);
  auto result = std::forward<F>(f)(*client);
  {
    std::lock_guard lock(pool_->mutex);
    // Once four clients are idle, a returning client is destroyed here along with its open
    // connections.
    if (pool_->idle.size() < kMaxIdleClients) pool_->idle.push_back(std::move(client));
  }
  return result;
}

std::expected<Response, HttpError> SharedWebAgent::fetch(const Request& request, std::size_t body_cap) {
  return with_client([&](HttpClient& c) { return c.fetch(request, body_cap); });
}

std::expected<Response, HttpError> SharedWebAgent::fetch_prefix(const Request& request, std::size_t max_bytes) {
  return with_client([&](HttpClient& c) { return c.fetch_prefix(request, max_bytes); });
}

std::expected<ResponseHead, HttpError> SharedWebAgent::stream(const Request& request, const HeadHandler& on_head,
                                                              const DataHandler& on_data) {
  return with_client([&](HttpClient& c) { return c.stream(request, on_head, on_data); });
}

std::expected<ResponseHead, HttpError> SharedWebAgent::read_lines(const Request& request,
                                                                  const HeadHandler& on_head,
                                                                  const LineHandler& on_line,
                                                                  std::size_t max_line) {
  return with_client([&](HttpClient& c) { return c.read_lines(request, on_head, on_line, max_line); });
}

std::shared_ptr<SharedWebAgent> make_shared_web_agent() {
  // These settings differ from the mirror client's: 10 s to connect, 20 s per read, no overall
  // limit, and an empty user agent.
  return std::make_shared<SharedWebAgent>(ClientSettings{
      .connect_timeout = std::chrono::seconds(10),
      .read_timeout = std::chrono::seconds(20),
      .overall_timeout = std::chrono::milliseconds(0),
      .user_agent = {},
      .max_redirects = 5,
  });
}

}  // namespace obryn::net
