// Community sign-in: the local Steam account and the browser page with claim polling, cancel,
// sign-out, and the status record.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "app/community/community_session.hpp"
#include "app/community/session.hpp"
#include "app/community/sign_in.hpp"
#include "tests/app/community_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// Adds helpers for the pages the fake opener was asked to open, on top of CommunityFixture.
struct SignInTest : CommunityFixture {
  // The nonce of the n-th opened sign-in page (from 0).
  std::string nonce_of(std::size_t n) {
    // Returns an empty string when fewer than n+1 pages were opened or the URL has no "nonce=".
    auto opened = fakes.opener->opened();
    if (opened.size() <= n) return {};
    auto at = opened[n].find("nonce=");
    // Adding 6 skips the six characters of "nonce=". The nonce is everything after it, so it must
    // be the URL's last parameter.
    return at == std::string::npos ? std::string() : opened[n].substr(at + 6);
  }
  bool wait_opened(std::size_t count) {
    // Used from inside a claim handler to wait until a second click has opened its page.
    return test::eventually([&] { return fakes.opener->opened().size() >= count; });
  }
};

TEST_F(SignInTest, StatusFollowsSessionSteamAndBases) {
  // With no Steam account and the fixture's default bases, configured is true and every session
  // field is empty or false.
  auto signed_out = call(app, "c_status");
  ASSERT_TRUE(signed_out.answer);
  EXPECT_EQ(*signed_out.answer, (json{{"avatar", ""}, {"configured", true}, {"local_found", false},
                                      {"local_name", ""}, {"name", ""}, {"signed_in", false}, {"steam", ""}}));
  add_steam_account("Zed");
  // An empty base list makes configured false, while a stored token still counts as signed in.
  use_bases({});
  app->settings.with([](Settings& s) { s.c_token = "t"; s.c_name = "N"; });
  auto r = call(app, "c_status");
  EXPECT_EQ((*r.answer)["configured"], false);
  EXPECT_EQ((*r.answer)["local_found"], true);
  EXPECT_EQ((*r.answer)["local_name"], "Zed");
  EXPECT_EQ((*r.answer)["signed_in"], true);
  EXPECT_EQ((*r.answer)["name"], "N");
}

TEST_F(SignInTest, LocalSignInSendsTheAccountAndStoresTheSession) {
  add_steam_account();
  service.answer("POST", "/ladder/api/c/local",
                 Answer::ok(R"({"ok":true,"token":"tok-1","steam":")" + kSteamId + R"(","name":"P1"})"));
  // session_generation is read beforehand so the test can require exactly one step per stored
  // session.
  const auto before = community_session(*app).session_generation.load();
  auto r = call(app, "c_login_local");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  EXPECT_EQ((*r.answer)["signed_in"], true);
  EXPECT_EQ((*r.answer)["avatar"], "");  // missing in the answer: stored empty
  EXPECT_EQ(community_session(*app).session_generation.load(), before + 1);
  EXPECT_EQ(app->settings.copy().c_token, "tok-1");

  auto sent = service.requests_to("POST", "/ladder/api/c/local");
  ASSERT_EQ(sent.size(), 1u);
  json body = json::parse(sent[0].body);
  EXPECT_EQ(sent[0].body, body.dump());  // compact, keys in order
  // The device field is derived from the machine id through device_id_for. The raw id is not sent.
  EXPECT_EQ(body["device"], device_id_for(read_machine_id()));
  EXPECT_EQ(body["launcher"], "1.4.7");
  EXPECT_EQ(body["name"], "Player One");
  EXPECT_EQ(body["os"], "linux");
  EXPECT_EQ(body["steam"], kSteamId);
  // A local sign-in with no session yet sends an empty token.
  EXPECT_EQ(body["token"], "");
  EXPECT_NE(community_log_text().find("local: steam " + kSteamId + " name Player One device "), std::string::npos);
}

TEST_F(SignInTest, LocalSignInAnswersThatAreNoSession) {
  struct Row {
    std::string body;
    std::optional<json> answer;  // else `failure`
    std::string failure;
  };
  add_steam_account();
  // An ok:false answer is passed through unchanged, and a body that is not JSON answers JSON null.
  // ok:true with a missing or empty token is a failure. None of the four rows stores a token.
  for (const auto& row : std::vector<Row>{
           {R"({"ok":false,"error":"banned"})", json{{"ok", false}, {"error", "banned"}}, ""},
           {"not json", json(), ""},
           {R"({"ok":true})", std::nullopt, "the server answered without a session token"},
           {R"({"ok":true,"token":""})", std::nullopt, "the server answered without a session token"}}) {
    service.answer("POST", "/ladder/api/c/local", Answer::ok(row.body));
    auto r = call(app, "c_login_local");
    if (row.answer) {
      ASSERT_TRUE(r.answer) << row.body << ": " << r.failure.value_or("");
      EXPECT_EQ(*r.answer, *row.answer);
    } else {
      EXPECT_EQ(r.failure, row.failure) << row.body;
    }
    EXPECT_EQ(app->settings.copy().c_token, "") << row.body;
  }
}

TEST_F(SignInTest, LocalSignInWithoutSteamAccountOrBase) {
  // With no Steam account the call still answers, with no_steam set, and sends no request at all.
  auto r = call(app, "c_login_local");
  ASSERT_TRUE(r.answer);
  EXPECT_EQ(*r.answer, (json{{"error", "no Steam account found on this computer"}, {"no_steam", true}, {"ok", false}}));
  EXPECT_TRUE(service.requests().empty());

  add_steam_account();
  use_bases({});
  // Once an account exists but no base is set, both sign-in routes fail with the same text and no
  // page is opened.
  EXPECT_EQ(call(app, "c_login_local").failure, "the server is not configured in this build");
  EXPECT_EQ(call(app, "c_login").failure, "the server is not configured in this build");
  EXPECT_TRUE(fakes.opener->opened().empty());
}

TEST_F(SignInTest, DeviceIdIsStablePerMachineAndEmptyWithoutOne) {
  EXPECT_EQ(device_id_for(""), "");
  // The result is 32 lowercase hex characters. It is the same for the same machine id and differs
  // when one character of that id changes.
  const std::string a = device_id_for("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a, device_id_for("0123456789abcdef0123456789abcdef"));
  EXPECT_NE(a, device_id_for("0123456789abcdef0123456789abcdee"));
}

TEST_F(SignInTest, BrowserSignInPollsTheClaimThenTiesTheLocalAccount) {
  add_steam_account();
  // Answers are used in order. "{}" and "pending" are not a claim yet, so polling goes on until
  // the third answer.
  service.answer("GET", "/ladder/api/c/claim",
                 std::vector<Answer>{Answer::ok("{}"), Answer::ok("pending"),
                                     Answer::ok(R"({"ok":true,"token":"tok-b","steam":"s1","name":"B","avatar":"a.png"})")});
  // After the browser claim, the local account is tied to the session by a POST to /c/local
  // carrying the new token.
  service.answer("POST", "/ladder/api/c/local", Answer::ok(R"({"ok":true})"));
  auto r = call(app, "c_login");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  EXPECT_EQ(*r.answer, (json{{"avatar", "a.png"}, {"configured", true}, {"local_found", true},
                             {"local_name", "Player One"}, {"name", "B"}, {"signed_in", true}, {"steam", "s1"}}));
  const std::string nonce = nonce_of(0);
  EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{48}"))) << nonce;
  EXPECT_EQ(fakes.opener->opened()[0], service.base() + "/ladder/api/c/login?nonce=" + nonce);
  auto claims = service.requests_to("GET", "/ladder/api/c/claim");
  ASSERT_EQ(claims.size(), 3u);
  EXPECT_EQ(query_of(claims[2]), "nonce=" + nonce);
  // Three claims took 6 s on the fake clock, which is a 2 s pause before each claim.
  EXPECT_EQ(clock->slept(), std::chrono::seconds(6));
  auto local = service.requests_to("POST", "/ladder/api/c/local");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(json::parse(local[0].body)["token"], "tok-b");
  // The log shows the sign-in's steps with a short prefix of the nonce only.
  const std::string log = community_log_text();
  // The log keeps only the first 8 characters of the nonce. Neither the full nonce nor the token
  // may appear in it.
  EXPECT_NE(log.find("browser: opening " + service.base() + "/ladder/api/c/login (nonce " + nonce.substr(0, 8) + ")"),
            std::string::npos);
  EXPECT_NE(log.find("browser: signed in as s1"), std::string::npos);
  EXPECT_EQ(log.find(nonce), std::string::npos);
  EXPECT_EQ(log.find("tok-b"), std::string::npos);
}

TEST_F(SignInTest, BrowserSignInEndings) {
  struct Row {
    std::vector<Answer> claims;
    std::string failure;
    std::string log;
    std::size_t claim_count;
  };
  for (auto& row : std::vector<Row>{
           {{Answer::ok(R"({"error":"steam said no"})")}, "steam said no", "browser: claim error steam said no", 1},
           {{Answer::ok(R"({"ok":true,"token":""})")}, "the server answered without a session token", "", 1},
           {{Answer::ok("{}")}, "timeout", "browser: no answer from Steam in 5 minutes", 150},
           {{Answer::status_only(503)},
            "timeout",
            "browser: claim at " + service.base() + " failed: " + service.base() + "/ladder/api/c/claim: status code 503",
            150}}) {
    // The requests are cleared so each row's claim count starts at zero.
    service.clear_requests();
    service.answer("GET", "/ladder/api/c/claim", row.claims);
    auto r = call(app, "c_login");
    EXPECT_EQ(r.failure, row.failure);
    EXPECT_EQ(service.requests_to("GET", "/ladder/api/c/claim").size(), row.claim_count);
    EXPECT_NE(community_log_text().find(row.log), std::string::npos) << row.log;
    // No row stores a token, whatever way it ends.
    EXPECT_EQ(app->settings.copy().c_token, "");
  }
  // A failing claim base is reported like any other request's.
  EXPECT_FALSE(api_bases.lost().empty());
}

TEST_F(SignInTest, BrowserThatCannotOpenEndsTheSignIn) {
  // The opener's error text becomes the failure, and no claim is ever polled.
  fakes.opener->fail_with = "no handler for https";
  EXPECT_EQ(call(app, "c_login").failure, "no handler for https");
  EXPECT_NE(community_log_text().find("browser: could not open: no handler for https\n"), std::string::npos);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SignInTest, ASecondClickCancelsTheFirstAndCancelStopsAnyWait) {
  std::promise<CallResult> second;
  std::thread second_click;
  // While answering the first click's claim, the handler starts a second click on another thread
  // and waits until its page is open. It then answers "{}", so the first sign-in finds it was
  // replaced.
  service.answer("GET", "/ladder/api/c/claim", [&](const RecordedRequest& request) {
    // Claims are told apart by nonce. The first page's nonce gets the blocking path, and any other
    // nonce gets a token.
    if (query_of(request) == "nonce=" + nonce_of(0)) {
      if (!second_click.joinable()) second_click = std::thread([&] { second.set_value(call(app, "c_login")); });
      wait_opened(2);
      return Answer::ok("{}");
    }
    return Answer::ok(R"({"ok":true,"token":"tok-2"})");
  });
  auto first = call(app, "c_login");
  EXPECT_EQ(first.failure, "cancelled");
  auto second_result = second.get_future().get();
  second_click.join();
  ASSERT_TRUE(second_result.answer) << second_result.failure.value_or("");
  EXPECT_EQ(app->settings.copy().c_token, "tok-2");
  EXPECT_NE(community_log_text().find("browser: cancelled (Cancel or a new click)"), std::string::npos);

  // A cancel with nothing waiting changes nothing; one during a wait ends it.
  EXPECT_EQ(call(app, "c_login_cancel").answer, json());
  service.answer("GET", "/ladder/api/c/claim", [&](const RecordedRequest&) {
    // This cancel runs inside the claim handler, that is, while a sign-in is waiting.
    call(app, "c_login_cancel");
    return Answer::ok("{}");
  });
  EXPECT_EQ(call(app, "c_login").failure, "cancelled");

  // So does a session change elsewhere (here a local sign-in), without sleeping out the pause.
  service.answer("GET", "/ladder/api/c/claim", [&](const RecordedRequest&) {
    // Storing a session with another token counts as a session change, and that ends the browser
    // wait.
    chat_session_store(*app, json{{"token", "other"}});
    return Answer::ok("{}");
  });
  const auto slept = clock->slept();
  EXPECT_EQ(call(app, "c_login").failure, "cancelled");
  EXPECT_EQ(clock->slept() - slept, std::chrono::seconds(2));  // the first pause only
}

TEST_F(SignInTest, LogoutClearsTheSessionAndTellsTheService) {
  service.answer("POST", "/ladder/api/c/logout", Answer::ok("{}"));
  app->settings.with([](Settings& s) {
    s.c_token = "old-token";
    s.c_steam = "s";
    s.c_name = "n";
    s.c_avatar = "a";
  });
  // A sign-out also moves session_generation on by one.
  const auto before = community_session(*app).session_generation.load();
  auto r = call(app, "c_logout");
  ASSERT_TRUE(r.answer);
  EXPECT_EQ((*r.answer)["signed_in"], false);
  EXPECT_EQ((*r.answer)["name"], "");
  EXPECT_EQ(community_session(*app).session_generation.load(), before + 1);
  // The cleared session is read back from settings.json, so it must have been written to disk.
  auto saved = read_settings(read_file(config_dir() / "settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->c_token, "");
  EXPECT_EQ(saved->c_avatar, "");
  // The logout notice may arrive after c_logout has answered, so the test waits for it instead of
  // checking at once.
  ASSERT_TRUE(service.wait_for_requests_to("POST", "/ladder/api/c/logout", 1, std::chrono::seconds(60)));
  EXPECT_EQ(service.requests_to("POST", "/ladder/api/c/logout")[0].body, R"({"token":"old-token"})");

  // Signed out already: still answers and still sends the notice, with an empty token.
  ASSERT_TRUE(call(app, "c_logout").answer);
  ASSERT_TRUE(service.wait_for_requests_to("POST", "/ladder/api/c/logout", 2, std::chrono::seconds(60)));
  EXPECT_EQ(service.requests_to("POST", "/ladder/api/c/logout")[1].body, R"({"token":""})");
}

}  // namespace
}  // namespace obryn::test
