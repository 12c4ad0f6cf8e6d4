// The frame probe of test builds in a real shell under the test display: the page's figures
// reach the configuration folder as numbers and nothing else, and only the exact switch turns
// the probe on.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/frame_probe.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/page/app_context.hpp"
#include "app/shell/shell.hpp"
#include "tests/e2e/shell/shell_wait.hpp"
#include "obryn/build_config.hpp"
#include "obryn/build_loopback.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using test::spin_until;


class FrameProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    if (!build::loopback_api) GTEST_SKIP() << "only test builds carry the probe";
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) saved_config_ = c;
    setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    moved_config_ = true;
  }

  void TearDown() override {
    shell_.reset();
    spin_until([] { return false; }, 50);
    unsetenv(frame_probe_switch);
    if (!moved_config_) return;
    if (saved_config_) setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  }

  // A shell with the probe's variable set to `value` (unset when nullopt), its page loaded.
  void start(std::optional<std::string> value) {
    if (value) setenv(frame_probe_switch, value->c_str(), 1); else unsetenv(frame_probe_switch);
    shell_ = std::make_unique<Shell>(context_, std::make_shared<GlibMainLoop>(),
                                     [](Invocation&) { return false; });
    ASSERT_TRUE(test::load_and_show(*shell_)) << "page did not load";
  }

  // Evaluates `script` in the page and answers its value as JSON text.
  std::string run(const std::string& script) {
    struct Result {
      bool done = false;
      std::string json;
    };
    // The callback holds its own share of the result: it may come after a wait that gave up.
    auto result = std::make_shared<Result>();
    webkit_web_view_evaluate_javascript(
        shell_->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Result>> held(static_cast<std::shared_ptr<Result>*>(data));
          Result& r = **held;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
          if (value) {
            char* json = jsc_value_to_json(value, 0);
            r.json = json ? json : "null";
            g_free(json);
            g_object_unref(value);
          }
          r.done = true;
        },
        new std::shared_ptr<Result>(result));
    EXPECT_TRUE(spin_until([&] { return result->done; }));
    return result->json;
  }

  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(home_.path() / "config" / "ObrynLauncher" / frame_probe_file);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  test::TempDir home_;
  std::optional<std::string> saved_config_;
  bool moved_config_ = false;
  const AppContext context_ = make_app_context(page_assets());
  std::unique_ptr<Shell> shell_;
};

TEST_F(FrameProbeTest, PageFiguresReachTheConfigurationFolderAsNamedNumbersOnly) {
  start("1");
  // The first second may end before the page has drawn.
  nlohmann::json drawing;
  ASSERT_TRUE(spin_until([&] {
    for (const auto& r : records())
      if (r.value("frames", 0.0) > 0) drawing = r;
    return !drawing.is_null();
  })) << "no record of a drawing page";
  const std::vector<std::string> keys = {"at",     "gap",    "frames",       "progress",    "texts",
                                         "play_x", "play_y", "play_install", "play_enabled"};
  for (const auto& key : keys) EXPECT_TRUE(drawing.contains(key) && drawing[key].is_number()) << key;
  EXPECT_GT(drawing["at"].get<double>(), 1e12) << "not wall-clock milliseconds: " << drawing.dump();

  // Whatever else a script of the page posts: a record with a text in it is dropped, and only
  // the named numbers of a record are copied.
  run(R"JS(
    const ch = window.webkit.messageHandlers.obrynFrameProbe;
    const numbers = { at: 7, gap: 1, frames: 1, progress: 0, texts: 0, play_x: 1, play_y: 1,
                      play_install: 0, play_enabled: 0 };
    ch.postMessage(Object.assign({}, numbers, { at: 5, gap: '1\n{"at":6}' }));
    ch.postMessage(Object.assign({}, numbers, { at: 7, extra: 'x\ny' }));
    ch.postMessage('{"at":8}');
    true;
  )JS");
  ASSERT_TRUE(spin_until([&] {
    for (const auto& r : records()) if (r["at"] == 7) return true;
    return false;
  }));
  for (const auto& r : records()) {
    EXPECT_EQ(r.size(), keys.size()) << r.dump();
    EXPECT_TRUE(r["at"] != 5 && r["at"] != 6 && r["at"] != 8) << r.dump();
  }
}

TEST_F(FrameProbeTest, OffUnlessTheSwitchIsExactlyOne) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"yes"},
        std::optional<std::string>{"1 "}}) {
    SCOPED_TRACE(value ? "\"" + *value + "\"" : "unset");
    start(value);
    EXPECT_EQ(run("typeof window.webkit.messageHandlers.obrynFrameProbe;"), "\"undefined\"");
    shell_.reset();
    spin_until([] { return false; }, 50);
  }
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace obryn
