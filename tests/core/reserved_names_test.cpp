#include "core/net/reserved_names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/net/http_client.hpp"
#include "tests/support/http_server.hpp"

namespace obryn::net {
namespace {

using namespace std::chrono_literals;

// Sends every plain-HTTP request of this process to `proxy` while alive, so that a request
// for any host name reaches a loopback server instead of the resolver.
class ProxyVariable {
 public:
  explicit ProxyVariable(const std::string& proxy) {
    for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY"}) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    }
    setenv("http_proxy", proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
  }
  ~ProxyVariable() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A name under a reserved domain fails like an unknown host and never leaves the program, even
// where a proxy would carry it (the proxy stands in for the resolver here); any other name is
// passed on.
TEST(ReservedNames, RequestsForReservedHostsFailBeforeAnyConnection) {
  test::LoopbackServer proxy;
  proxy.fallback([](const test::RecordedRequest&) { return test::Answer::ok("through"); });
  ProxyVariable variable(proxy.base_url());
  HttpClient client(ClientSettings{.connect_timeout = 2s, .read_timeout = 2s});
  struct Row {
    const char* host;
    bool refused;
  };
  const Row rows[] = {
      {"api1.obryn.example", true}, {"M3.OBRYN.EXAMPLE", true}, {"example", true},
      {"api1.obryn.example.", true}, {"svc.invalid", true},     {"lobby.test", true},
      {"user:pw@x.example", true},   {"%61pi.example", true},
      {"obryn.example.com", false},  {"notexample", false},     {"api.testing", false},
      {"invalid.org", false},        {"mirror.localhost", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    proxy.clear_requests();
    Request request;
    request.url = std::string("http://") + row.host + ":8080/obryn/x";
    auto answer = client.fetch(request, 1 << 10);
    if (row.refused) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().kind, HttpErrorKind::Resolve);
      EXPECT_NE(answer.error().text.find("Could not resolve host"), std::string::npos) << answer.error().text;
      EXPECT_EQ(answer.error().text.find("pw@"), std::string::npos) << answer.error().text;
      EXPECT_EQ(proxy.request_count(), 0u);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      EXPECT_EQ(answer->body, "through");
      EXPECT_EQ(proxy.request_count(), 1u);
    }
  }
}

}  // namespace
}  // namespace obryn::net
