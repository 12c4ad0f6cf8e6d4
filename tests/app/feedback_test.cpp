// The feedback chat: the installation's id, the display name, sending and the thread.
#include <gtest/gtest.h>

#include <regex>

#include "app/feedback/feedback.hpp"
#include "app/settings/settings.hpp"
#include "core/util/config_dir.hpp"
#include "tests/app/community_fixture.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// saved() reads settings.json back from disk, so checks see what was written rather than only the
// in-memory settings.
struct FeedbackTest : CommunityFixture {
  Settings saved() { return *read_settings(read_file(config_dir() / "settings.json")); }
  // Plants an id straight into the in-memory settings, so a test can try ids that fb_info never
  // made.
  void set_uid(std::string uid) {
    app->settings.with([&](Settings& s) { s.fb_uid = std::move(uid); });
  }
};

// A freshly made id is 36 lowercase hexadecimal characters.
const std::regex kMadeId("[0-9a-f]{36}");

TEST_F(FeedbackTest, IdIsMadeOnceAndKept) {
  // The first fb_info makes the id, answers it with configured true and an empty name, and saves
  // it. A second call returns the same id.
  auto first = call(app, "fb_info");
  ASSERT_TRUE(first.answer);
  const std::string uid = (*first.answer)["uid"];
  EXPECT_TRUE(std::regex_match(uid, kMadeId)) << uid;
  EXPECT_EQ(*first.answer, (json{{"configured", true}, {"name", ""}, {"uid", uid}}));
  EXPECT_EQ(saved().fb_uid, uid);
  EXPECT_EQ((*call(app, "fb_info").answer)["uid"], uid);

  // A three-character id is replaced by a newly made one, while the 16-byte text below is kept, so
  // a stored id need not match the made-id pattern.
  set_uid("abc");
  const std::string remade = (*call(app, "fb_info").answer)["uid"];
  EXPECT_TRUE(std::regex_match(remade, kMadeId));
  EXPECT_NE(remade, uid);
  set_uid("any text,16 byte");
  EXPECT_EQ((*call(app, "fb_info").answer)["uid"], "any text,16 byte");
}

// Eight threads ask at once on a fresh app, and every one must get the same id; no two may each
// make and keep their own.
TEST_F(FeedbackTest, RacingFirstCallsShareOneId) {
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the vector needs no lock.
  std::vector<std::string> ids(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { ids[i] = feedback_uid(*app); });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
}

// Trimming covers no-break and ideographic spaces as well as tabs, and the limit counts
// characters, not bytes. Forty-eight Cyrillic letters (96 bytes) stay whole, and a forty-ninth is
// cut.
TEST_F(FeedbackTest, NameIsTrimmedAndCutToFortyEightCharacters) {
  std::string cyrillic;
  for (int i = 0; i < 48; ++i) cyrillic += "Ж";
  const struct {
    std::string given, stored;
  } rows[] = {{"  \u00a0Gorgutz\t ", "Gorgutz"},
              {std::string(60, 'n'), std::string(48, 'n')},
              {cyrillic, cyrillic},
              {cyrillic + "Ж", cyrillic},
              {" \u3000 ", ""},
              {"", ""}};
  for (const auto& row : rows) {
    auto r = call(app, "fb_set_name", {{"name", row.given}});
    ASSERT_TRUE(r.answer) << row.given;
    EXPECT_EQ(*r.answer, json(nullptr));
    EXPECT_EQ(saved().fb_name, row.stored) << row.given;
    EXPECT_EQ((*call(app, "fb_info").answer)["name"], row.stored);
  }
  // A name that is not a string is refused.
  EXPECT_TRUE(call(app, "fb_set_name", {{"name", 5}}).failure);
}

TEST_F(FeedbackTest, SendCarriesTheMessageAndReadsTheReply) {
  set_uid("0123456789abcdef-uid");
  app->settings.with([](Settings& s) { s.fb_name = "Gorgutz"; });
  // Only ok exactly true succeeds, and the reply is passed on whole. ok false with a text error
  // gives that text; anything else, the string "true" included, reads as rejected.
  struct Row {
    std::string reply;
    std::optional<json> answer;
    std::string failure;
  } rows[] = {
      {R"({"ok":true,"id":7})", json{{"ok", true}, {"id", 7}}, ""},
      {R"({"ok":false,"error":"too many messages"})", std::nullopt, "too many messages"},
      {R"({"ok":"true"})", std::nullopt, "rejected"},
      {R"({"error":5})", std::nullopt, "rejected"},
      {"thanks!", std::nullopt, "rejected"},
  };
  for (const auto& row : rows) {
    // Cleared each row, so exactly one POST is counted per send.
    service.clear_requests();
    service.answer("POST", "/ladder/api/fb/send", Answer::ok(row.reply));
    auto r = call(app, "fb_send", {{"text", "it crashed"}, {"images", {"data:image/png;base64,AAAA"}}});
    if (row.answer) {
      ASSERT_TRUE(r.answer) << row.reply << ": " << r.failure.value_or("");
      EXPECT_EQ(*r.answer, *row.answer);
    } else {
      EXPECT_EQ(r.failure, row.failure) << row.reply;
    }
    auto sent = service.requests_to("POST", "/ladder/api/fb/send");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text, so the members must come out in sorted key order. launcher, obryn and os
    // are filled by the app, not taken from the command's arguments.
    EXPECT_EQ(sent[0].body,
              R"({"images":["data:image/png;base64,AAAA"],"launcher":"1.4.7","name":"Gorgutz","obryn":"","os":"linux","text":"it crashed","uid":"0123456789abcdef-uid"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  }
}

TEST_F(FeedbackTest, SendGoesOnPastAMissingRouteWithoutReportingItLost) {
  CommunityService first;
  service.answer("POST", "/ladder/api/fb/send", Answer::ok(R"({"ok":true})"));
  // The first base has no route for the send; the message goes on to the second base and no base
  // is reported lost.
  use_bases({first.base(), service.base()});
  auto r = call(app, "fb_send", {{"text", ""}, {"images", json::array()}});
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(service.requests_to("POST", "/ladder/api/fb/send").size(), 1u);
  EXPECT_TRUE(api_bases.lost().empty());
}

// A message the first base took is never sent a second time through the next base; its
// unusable answer reads as a rejection.
TEST_F(FeedbackTest, SendTakenByTheFirstBaseIsNotSentAgain) {
  CommunityService second;
  second.answer("POST", "/ladder/api/fb/send", Answer::ok(R"({"ok":true})"));
  use_bases({service.base(), second.base()});
  // Each unusable reply comes from the first base, which already took the POST.
  for (auto& [name, answer] : unusable_bodies(R"({"ok":true,"id":7})")) {
    service.clear_requests();
    service.answer("POST", "/ladder/api/fb/send", answer);
    auto r = call(app, "fb_send", {{"text", "it crashed"}, {"images", json::array()}});
    EXPECT_EQ(r.failure, "rejected") << name;
    EXPECT_EQ(service.requests_to("POST", "/ladder/api/fb/send").size(), 1u) << name;
    // The second base must see nothing, since sending again there could deliver the message twice.
    EXPECT_TRUE(second.requests().empty()) << name;
    EXPECT_TRUE(api_bases.lost().empty()) << name;
  }
}

// Whatever the service returns, uid is the launcher's own, overwriting "theirs", and img_base is
// added. A body that is no JSON object leaves only those two members.
TEST_F(FeedbackTest, ThreadGetsTheLaunchersIdAndPictureBase) {
  set_uid("0123456789abcdef-uid");
  const struct {
    std::string body;
    json answer;
  } rows[] = {
      {R"({"messages":[],"uid":"theirs","ok":false})",
       json{{"messages", json::array()}, {"ok", false}, {"uid", "0123456789abcdef-uid"}}},
      {"<html>", json{{"uid", "0123456789abcdef-uid"}}},
      {"[1,2]", json{{"uid", "0123456789abcdef-uid"}}},
  };
  for (const auto& row : rows) {
    service.clear_requests();
    service.answer("GET", "/ladder/api/fb/thread", Answer::ok(row.body));
    auto r = call(app, "fb_thread");
    ASSERT_TRUE(r.answer) << r.failure.value_or("");
    json expected = row.answer;
    expected["img_base"] = service.base() + "/ladder/api/fb/img/";
    EXPECT_EQ(*r.answer, expected) << row.body;
    auto asked = service.requests_to("GET", "/ladder/api/fb/thread");
    ASSERT_EQ(asked.size(), 1u);
    // The uid travels as a query parameter of the GET.
    EXPECT_EQ(asked[0].target, "/ladder/api/fb/thread?uid=0123456789abcdef-uid");
  }
}

// With no bases, fb_info still answers but reports configured false. Send and thread fail with a
// fixed text before any request goes out.
TEST_F(FeedbackTest, WithoutBasesNothingIsSent) {
  use_bases({});
  EXPECT_EQ((*call(app, "fb_info").answer)["configured"], false);
  EXPECT_EQ(call(app, "fb_send", {{"text", "x"}, {"images", json::array()}}).failure,
            "feedback is not configured in this build");
  EXPECT_EQ(call(app, "fb_thread").failure, "feedback is not configured in this build");
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace obryn::test
