// The developers' chat and the log upload through the real program and the page's bridge,
// against the loopback community service.
#include <filesystem>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/community_service.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// Points the program at the loopback service and prepares a settings file with a feedback name and
// a sign-in token, a launcher log and one crash dump. The test reads the feedback identity, sends
// a message with a picture, and reads the thread. It then uploads the logs, whose body must hold
// the log and the encoded dump but never the token.
class FeedbackProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    extra_env_["OBRYN_TEST_API_PORT"] = std::to_string(service_.port());
    ProgramTest::SetUp();
  }
  void prepare(WebDriverOptions&) override {
    const auto config = home_.path() / ".config" / "ObrynLauncher";
    std::filesystem::create_directories(config);
    // Only the owner may read, write or enter the settings folder.
    std::filesystem::permissions(config, std::filesystem::perms::owner_all);
    write_file(config / "settings.json", R"({"fb_name":"Tester","c_token":"SENTINEL-token-value"})");
    write_file(config / "extra.log", "launcher says hello\n");
    write_file(home_.path() / ".local/share/CrashDumps/DOW2.exe.7.dmp", "MDMP");
  }
  CommunityService service_;
};

TEST_F(FeedbackProgramTest, ChatWithAPictureAndLogUpload) {
  service_.answer("POST", "/ladder/api/fb/send", Answer::ok(R"({"ok":true,"id":11})"));
  service_.answer("GET", "/ladder/api/fb/thread", Answer::ok(R"({"messages":[{"text":"hi"}]})"));
  service_.answer("POST", "/stats/api/logs", Answer::ok(R"({"id":"R-9"})"));

  PageAnswer info = invoke("fb_info");
  ASSERT_TRUE(info.ok) << info.value << "\n" << log_text();
  const std::string uid = info.value["uid"];
  // The uid is 36 characters long and is sent with the message and the upload below.
  EXPECT_EQ(uid.size(), 36u);
  EXPECT_EQ(info.value["name"], "Tester");
  EXPECT_EQ(info.value["configured"], true);

  const std::string picture = "data:image/png;base64,iVBORw0KGgo=";
  PageAnswer sent = invoke("fb_send", {{"text", "the game crashes"}, {"images", {picture}}});
  ASSERT_TRUE(sent.ok) << sent.value << "\n" << log_text();
  EXPECT_EQ(sent.value, (json{{"ok", true}, {"id", 11}}));
  auto posts = service_.requests_to("POST", "/ladder/api/fb/send");
  ASSERT_EQ(posts.size(), 1u);
  const json message = json::parse(posts[0].body);
  // The picture goes on as the same data URL the page gave.
  EXPECT_EQ(message["images"], json::array({picture}));
  EXPECT_EQ(message["uid"], uid);

  PageAnswer thread = invoke("fb_thread");
  ASSERT_TRUE(thread.ok) << thread.value;
  // The thread answer gets the base for fetching pictures and the caller's uid added to what the
  // service returned.
  EXPECT_EQ(thread.value, (json{{"messages", {{{"text", "hi"}}}},
                                {"img_base", service_.base() + "/ladder/api/fb/img/"},
                                {"uid", uid}}));

  PageAnswer logs = invoke("send_logs", {{"who", "tester 1"}});
  ASSERT_TRUE(logs.ok) << logs.value << "\n" << log_text();
  const std::string answer = logs.value;
  EXPECT_TRUE(answer.starts_with("R-9 (")) << answer;
  auto uploads = service_.requests_to("POST", "/stats/api/logs");
  ASSERT_EQ(uploads.size(), 1u);
  // The space in "tester 1" is dropped from the who parameter.
  EXPECT_EQ(uploads[0].target, "/stats/api/logs?who=tester1&uid=" + uid);
  EXPECT_NE(uploads[0].body.find("launcher says hello"), std::string::npos);
  // The dump's four bytes "MDMP" go in as base64 under a header naming the file and its size.
  EXPECT_NE(uploads[0].body.find("DOW2.exe.7.dmp (4 bytes, base64) ===\nTURNUA==\n"), std::string::npos);
  // The token from settings.json, which sits in the same folder as the log, must not appear in the
  // upload.
  EXPECT_EQ(uploads[0].body.find("SENTINEL"), std::string::npos);
  // A crash dump is deleted once it has been uploaded.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".local/share/CrashDumps/DOW2.exe.7.dmp"));
  // The upload also posts a message to the chat, the second request to fb/send.
  EXPECT_EQ(service_.requests_to("POST", "/ladder/api/fb/send").size(), 2u);

  // A who that is not a string is refused.
  PageAnswer bad = invoke("send_logs", {{"who", 3}});
  EXPECT_FALSE(bad.ok);
}

}  // namespace
}  // namespace obryn::test
