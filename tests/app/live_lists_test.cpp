// rooms_live and mm_live through the dispatcher, against the loopback community service.
#include <gtest/gtest.h>

#include <mutex>

#include "app/community/live_lists.hpp"
#include "tests/support/api_bases.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/fakes.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// Each test gets fresh fakes and a fresh app. use_bases puts the given bases into the app's
// process api_env through TestApiBases, which also records the bases it marks as lost.
struct LiveListsTest : ::testing::Test {
  void use_bases(std::vector<std::string> list) { app->services.process->api_env = api_bases.env(std::move(list)); }

  FakeServices fakes;
  std::shared_ptr<App> app = make_app(fakes);
  TestApiBases api_bases;
};

struct LiveRow {
  const char* command;
  const char* path;
};
// Each row pairs a dispatcher command with the path it requests, so one loop checks both commands
// against the same expectations.
constexpr LiveRow kLive[] = {{"rooms_live", "/ladder/api/rooms"}, {"mm_live", "/ladder/api/mm/live"}};

TEST_F(LiveListsTest, AnswerGetsHostOfTheBaseThatAnswered) {
  for (const auto& row : kLive) {
    CommunityService down, up;
    down.answer("GET", row.path, Answer::status_only(502));
    up.answer("GET", row.path, Answer::ok(R"({"rooms":[],"host":"https://elsewhere"})"));
    use_bases({down.base(), up.base()});
    auto r = call(app, row.command);
    ASSERT_TRUE(r.answer) << row.command << ": " << r.failure.value_or("");
    EXPECT_EQ(*r.answer, (json{{"rooms", json::array()}, {"host", up.base()}})) << row.command;
    EXPECT_EQ(api_bases.lost().back(), down.base());
  }
}

// svc serves each body in turn. A "null" body answers with an object holding only "host". Empty
// and HTML bodies fail with the parser's message, and an array fails with the no-object text.
// second would answer "{}", but it must never be reached.
TEST_F(LiveListsTest, BodiesThatAreNoObject) {
  struct Row {
    std::string body;
    std::optional<json> answer;  // else a failure
    std::string failure_start;
  };
  CommunityService svc, second;
  second.answer("GET", "/ladder/api/rooms", Answer::ok("{}"));
  use_bases({svc.base(), second.base()});
  for (const auto& row : std::vector<Row>{{"null", json{{"host", svc.base()}}, ""},
                                          {"", std::nullopt, "EOF while parsing a value"},
                                          {"<html>", std::nullopt, "expected value"},
                                          {"[1]", std::nullopt, "the ladder server sent no object"}}) {
    svc.answer("GET", "/ladder/api/rooms", Answer::ok(row.body));
    auto r = call(app, "rooms_live");
    if (row.answer) {
      ASSERT_TRUE(r.answer) << row.body << ": " << r.failure.value_or("");
      EXPECT_EQ(*r.answer, *row.answer);
    } else {
      ASSERT_TRUE(r.failure) << row.body;
      EXPECT_TRUE(r.failure->starts_with(row.failure_start)) << row.body << ": " << *r.failure;
    }
  }
  // A body the page cannot use never sends the command to another base.
  EXPECT_TRUE(second.requests().empty());
}

// With no bases, both commands fail with the not-configured text. A 500 from the only base fails
// with the full URL and the status code, and it leaves lost() empty.
TEST_F(LiveListsTest, FailureTexts) {
  use_bases({});
  for (const auto& row : kLive) {
    auto r = call(app, row.command);
    EXPECT_EQ(r.failure, "the ladder server is not configured in this build") << row.command;
  }
  CommunityService svc;
  svc.answer("GET", "/ladder/api/rooms", Answer::status_only(500));
  use_bases({svc.base()});
  EXPECT_EQ(call(app, "rooms_live").failure, svc.base() + "/ladder/api/rooms: status code 500");
  EXPECT_TRUE(api_bases.lost().empty());
}

}  // namespace
}  // namespace obryn::test
