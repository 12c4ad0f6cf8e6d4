// The Servers view's check through the real program: the cached catalogue names a loopback
// mirror, settings.json names a loopback extra mirror, and the built-in hosts of test builds
// cannot be resolved here, so they fail at once.
#include <filesystem>

#include "app/settings/settings.hpp"
#include "tests/e2e/program_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/signing.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

class NetCheckTest : public ProgramTest {
 protected:
  void SetUp() override {
    const std::string body(20000, 'x');
    mirror_.route("/eu/launcher.json", Answer::ok(body));
    extra_.route("/x/launcher.json", Answer::ok(body));

    const auto folder = home_.path() / ".config" / "ObrynLauncher";
    std::filesystem::create_directories(folder);
    write_file(folder / "settings.json", json{{"extra_mirror", extra_.url("/x/")}}.dump());
    const std::string catalogue =
        json{{"schema", 5},
             {"channels", json::array({{{"id", "main"}, {"version", "1.0"}}})},
             {"mirrors", json::array({mirror_.url("/eu/")})}}
            .dump();
    write_file(folder / "launcher.json", catalogue);
    write_file(folder / "launcher.json.sig", sign_with_test_key(catalogue));
    ProgramTest::SetUp();
  }

  std::filesystem::path settings_file() const {
    return home_.path() / ".config" / "ObrynLauncher" / "settings.json";
  }

  LoopbackServer mirror_;
  LoopbackServer extra_;
};

TEST_F(NetCheckTest, MeasuresBothListsReportsTwiceAndStoresThePass) {
  // The start-up passes end first (nothing here waits on a real host), so the check's events
  // are the only ones the listener below sees.
  ASSERT_TRUE(eventually([&] {
    PageAnswer status = invoke("net_status");
    return status.ok && status.value["data"]["checked"] == true &&
           status.value["api"]["checked"] == true;
  })) << invoke("net_status").value;
  EXPECT_GE(mirror_.requests_to("/eu/launcher.json").size(), 1u);
  // The page's own start-up refresh asks both mirrors for the catalogue (neither can give a
  // signed one); the check's requests are counted from here on.
  wait_for_failed_start_refresh();
  if (HasFatalFailure()) return;
  mirror_.clear_requests();
  extra_.clear_requests();

  auto r = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const seen = [];
    const stop = window.pageBridge.event.listen('net_rank', (e) => seen.push(e.payload));
    window.pageBridge.core.invoke('net_check', {}).then(
      (v) => { stop(); done({ ok: true, value: v, seen: seen }); },
      (e) => { stop(); done({ ok: false, value: String(e), seen: seen }); });
  )JS");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["ok"], true) << (*r)["value"];
  const json& status = (*r)["value"];
  const json& seen = (*r)["seen"];

  ASSERT_EQ(seen.size(), 2u) << seen;
  EXPECT_EQ(seen[1], status);
  EXPECT_EQ(status["data"]["checked"], true);
  EXPECT_EQ(status["api"]["checked"], true);

  // The catalogue's mirror answers and comes first; the four built-in ones fail; the extra
  // mirror is never measured.
  const json& data = status["data"]["list"];
  ASSERT_EQ(data.size(), 5u) << data;
  EXPECT_EQ(data[0]["base"], mirror_.url("/eu/"));
  EXPECT_TRUE(data[0]["ms"].is_number_unsigned());
  EXPECT_EQ(data[0]["err"], "");
  for (std::size_t i = 1; i < data.size(); ++i) {
    EXPECT_TRUE(data[i]["ms"].is_null()) << data[i];
    EXPECT_NE(data[i]["err"], "") << data[i];
    EXPECT_NE(data[i]["base"], extra_.url("/x/"));
  }
  EXPECT_EQ(extra_.request_count(), 0u);
  EXPECT_EQ(mirror_.requests_to("/eu/launcher.json").size(), 1u);
  // No catalogue API host is https, so the built-in two alone are measured.
  EXPECT_EQ(status["api"]["list"].size(), 2u);

  // settings.json holds the pass, and still the user's own setting.
  auto saved = read_settings(read_file(settings_file()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->extra_mirror, extra_.url("/x/"));
  ASSERT_EQ(saved->net_data.size(), 5u);
  EXPECT_EQ(saved->net_data[0].base, mirror_.url("/eu/"));
  EXPECT_TRUE(saved->net_data[0].ms.has_value());
  EXPECT_EQ(saved->net_api.size(), 2u);
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(saved->net_data[i].base, data[i]["base"]);
}

}  // namespace
}  // namespace obryn::test
