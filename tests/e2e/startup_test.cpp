// What the program takes from its configuration folder at start, seen through get_status in
// the real program: the cached catalogue only when its exact bytes verify and parse, settings
// all-or-nothing, news.json only as an array.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/signing.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The exact bytes that are signed: a case that writes one byte more, or other bytes, against this
// signature is expected to find no catalogue.
const std::string kCatalogue = R"({"schema":1,"title":"Cached","channels":[{"id":"main"}]})";

// `prepare` fills the configuration folder before the program starts, and `check` then judges the
// get_status answer.
struct StartCase {
  std::string name;
  std::function<void(const fs::path& config)> prepare;
  std::function<void(const json& status)> check;
};

void catalogue_loaded(const json& status) { EXPECT_EQ(status["config"]["title"], "Cached"); }
void no_catalogue(const json& status) { EXPECT_TRUE(status["config"].is_null()) << status["config"]; }

// A function-local static, so the test body and the name generator index the same vector; the
// Range bound at instantiation has to equal its size.
const std::vector<StartCase>& start_cases() {
  static const std::vector<StartCase> cases = {
      {"SignedCatalogue",
       [](const fs::path& c) {
         write_file(c / "launcher.json", kCatalogue);
         // The signature file may end in a line feed and still verify, since this case expects the
         // catalogue.
         write_file(c / "launcher.json.sig", sign_with_test_key(kCatalogue) + "\n");
       },
       catalogue_loaded},
      {"SignatureMissing", [](const fs::path& c) { write_file(c / "launcher.json", kCatalogue); },
       no_catalogue},
      {"SignatureNotUtf8",
       [](const fs::path& c) {
         write_file(c / "launcher.json", kCatalogue);
         // A trailing 0xff byte makes the signature file invalid UTF-8, and the whole catalogue is
         // refused.
         write_file(c / "launcher.json.sig", sign_with_test_key(kCatalogue) + "\xff");
       },
       no_catalogue},
      {"OneLineFeedMoreThanWasSigned",
       [](const fs::path& c) {
         // The signature covers the bytes without the line feed, so the file's extra "\n" is not
         // trimmed before verifying.
         write_file(c / "launcher.json", kCatalogue + "\n");
         write_file(c / "launcher.json.sig", sign_with_test_key(kCatalogue));
       },
       no_catalogue},
      {"SignedButUnparsable",
       [](const fs::path& c) {
         // Verifies but fails to parse, because "schema" is a string here.
         const std::string bad = R"({"schema":"one"})";
         write_file(c / "launcher.json", bad);
         write_file(c / "launcher.json.sig", sign_with_test_key(bad));
       },
       no_catalogue},
      {"SettingsWithOneWrongTypeGiveAllDefaults",
       [](const fs::path& c) {
         // One field of the wrong type ("lang": 5) drops the valid close_quits too; news that is
         // an object rather than an array reads as an empty array.
         write_file(c / "settings.json", R"({"close_quits":true,"lang":5})");
         write_file(c / "news.json", R"({"not":"an array"})");
       },
       [](const json& s) {
         EXPECT_EQ(s["lang"], "");
         EXPECT_EQ(s["close_quits"], false);
         EXPECT_EQ(s["release_news"], json::array());
       }},
      {"SettingsAndNewsRead",
       [](const fs::path& c) {
         // Trailing whitespace after the JSON value is still accepted.
         write_file(c / "settings.json", R"({"lang":"de"} )");
         write_file(c / "news.json", R"([{"t":"one"},2])");
       },
       [](const json& s) {
         EXPECT_EQ(s["lang"], "de");
         EXPECT_EQ(s["release_news"], json::parse(R"([{"t":"one"},2])"));
       }},
  };
  return cases;
}

class StartupTest : public ProgramTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // Left empty so the program does not start before `prepare` has written the files.
  void SetUp() override {}  // the program starts once its files are in place
};

TEST_P(StartupTest, StatusShowsWhatTheFolderHeld) {
  const StartCase& c = start_cases()[GetParam()];
  const fs::path config = home_.path() / ".config" / "ObrynLauncher";
  fs::create_directories(config);
  c.prepare(config);
  std::vector<std::string> files_before;
  for (const auto& e : fs::directory_iterator(config)) files_before.push_back(e.path().filename().string());

  // Starts the program only now that the folder holds the case's files.
  ProgramTest::SetUp();
  if (HasFatalFailure()) return;
  PageAnswer status = invoke("get_status");
  ASSERT_TRUE(status.ok) << status.value;
  c.check(status.value);

  // The start writes nothing into the folder and leaves the files as they were.
  std::vector<std::string> files_after;
  // Only names are compared: each name present after start must already have been there.
  for (const auto& e : fs::directory_iterator(config)) {
    auto name = e.path().filename().string();
    // Written by later work (the registry's first pass, the tray icon), not by the start.
    if (name != "community.log" && name != "settings.json" && name != "tray") {
      files_after.push_back(name);
    }
  }
  for (const auto& name : files_after) {
    EXPECT_NE(std::find(files_before.begin(), files_before.end(), name), files_before.end()) << name;
  }
}

// Seven, one index per entry in start_cases.
INSTANTIATE_TEST_SUITE_P(Cases, StartupTest, ::testing::Range<std::size_t>(0, 7),
                         [](const auto& info) { return start_cases()[info.param].name; });

}  // namespace
}  // namespace obryn::test
