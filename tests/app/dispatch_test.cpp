/*
 * Tests the command dispatcher through test::call on apps built from fakes. The checks cover the
 * command table's size and task count, exact-name lookup, argument unpacking with the refusal text
 * for each kind, and the rules of set_setting and set_channel. They also cover open_url's accepted
 * prefixes and failure passing, and tray labels. Last, an asynchronous command dispatched through
 * invoke_dispatch must settle its reply exactly once.
 */
#include "app/commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/commands/command_table.hpp"
#include "app/settings/settings_commands.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using nlohmann::json;
using test::call;

// Names go into a set, so a duplicate in the table would shrink the count below 44; 17 of the
// entries run as Runs::Task.
TEST(Dispatch, KnowsExactlyTheFortyFourNames) {
  std::set<std::string_view> names;
  int tasks = 0;
  for (const auto& c : command_table()) {
    names.insert(c.name);
    if (c.runs == Runs::Task) ++tasks;
  }
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(tasks, 17);

  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  // Lookup is exact: a different case, a leading or trailing space, a prefix or a longer name is
  // each unknown.
  for (std::string name : {"Get_status", "get_status ", " get_status", "get", "", "get_statuses"}) {
    EXPECT_FALSE(call(app, name).known) << "'" << name << "'";
  }
}

TEST(Dispatch, ArgumentKindsAndRefusals) {
  struct Case {
    std::string command;
    json args;
    std::string failure;  // empty: the arguments pass and the body answers
  };
  // Extra keys are ignored, even one that differs from a declared key only by case, and a null
  // meets an optional boolean as if absent.
  const std::vector<Case> cases = {
      // text
      {"set_channel", json::object(), "invalid args `id` for command `set_channel`: missing required key"},
      {"set_channel", {{"id", nullptr}}, "invalid args `id` for command `set_channel`: expected a string"},
      {"set_channel", {{"id", 5}}, "invalid args `id` for command `set_channel`: expected a string"},
      {"set_channel", {{"id", "beta"}, {"ID", 1}}, ""},
      // any JSON value: null passes, a missing key does not
      {"set_setting", {{"key", "lang"}}, "invalid args `value` for command `set_setting`: missing required key"},
      {"set_setting", {{"key", "lang"}, {"value", nullptr}}, ""},
      // unpacking stops at the first refused argument, in declared order
      {"set_setting", {{"value", 1}, {"key", 2}}, "invalid args `key` for command `set_setting`: expected a string"},
      {"set_tray_labels", {{"quit", 1}}, "invalid args `open` for command `set_tray_labels`: missing required key"},
      // boolean and optional boolean
      {"start_update", {{"repair", "yes"}}, "invalid args `repair` for command `start_update`: expected a boolean"},
      {"start_update", {{"repair", false}, {"componentsOnly", "x"}},
       "invalid args `componentsOnly` for command `start_update`: expected a boolean"},
      {"start_update", {{"repair", false}}, "no connection to the update server yet"},
      {"start_update", {{"repair", false}, {"componentsOnly", nullptr}}, "no connection to the update server yet"},
      // unsigned integer
      {"room_join", {{"id", 12.5}, {"name", "x"}}, "invalid args `id` for command `room_join`: expected an unsigned integer"},
      {"room_join", {{"id", -3}, {"name", "x"}}, "invalid args `id` for command `room_join`: expected an unsigned integer"},
      {"room_join", {{"id", 12}, {"name", "x"}}, "no game folder"},
      // list of texts
      {"fb_send", {{"text", "hi"}, {"images", {"a", 1}}}, "invalid args `images` for command `fb_send`: expected a sequence of strings"},
      {"fb_send", {{"text", "hi"}, {"images", nullptr}}, "invalid args `images` for command `fb_send`: expected a sequence of strings"},
      // optional JSON value never refuses
      {"c_api", {{"path", "stats"}}, "unknown call"},
  };
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  for (const auto& c : cases) {
    auto r = call(app, c.command, c.args);
    ASSERT_TRUE(r.known) << c.command;
    // An empty failure only asks for an answer; the body's own refusals are rows with their text,
    // such as "no connection to the update server yet".
    if (c.failure.empty()) {
      EXPECT_TRUE(r.answer.has_value()) << c.command << " " << c.args.dump() << " -> " << r.failure.value_or("");
    } else {
      EXPECT_EQ(r.failure.value_or("<answered>"), c.failure) << c.command << " " << c.args.dump();
    }
  }
}

// Each row starts from cache_mb = 7, so a refused cache_mb value is seen to leave it unset instead
// of keeping 7. A lang of the wrong type leaves lang empty, and the key "Lang" is not matched.
TEST(Dispatch, SetSettingKeys) {
  struct Case {
    std::string key;
    json value;
    std::function<bool(const Settings&)> holds;
  };
  const std::vector<Case> cases = {
      {"lang", "de", [](const Settings& s) { return s.lang == "de"; }},
      {"lang", 3, [](const Settings& s) { return s.lang.empty(); }},
      {"extra_mirror", " http://x/ ", [](const Settings& s) { return s.extra_mirror == " http://x/ "; }},
      {"cache_mb", 2048, [](const Settings& s) { return s.cache_mb == 2048u; }},
      {"cache_mb", 0, [](const Settings& s) { return s.cache_mb == 0u; }},
      {"cache_mb", 2048.0, [](const Settings& s) { return !s.cache_mb; }},
      {"cache_mb", -1, [](const Settings& s) { return !s.cache_mb; }},
      {"cache_mb", "2048", [](const Settings& s) { return !s.cache_mb; }},
      {"cache_mb", nullptr, [](const Settings& s) { return !s.cache_mb; }},
      {"usage_stats", false, [](const Settings& s) { return s.usage_stats == false; }},
      {"close_quits", true, [](const Settings& s) { return s.close_quits == true; }},
      {"mute_mention", 1, [](const Settings& s) { return !s.mute_mention; }},
      {"Lang", "de", [](const Settings& s) { return s.lang.empty(); }},
  };
  for (const auto& c : cases) {
    Settings s;
    s.cache_mb = 7;
    apply_setting(s, c.key, c.value);
    EXPECT_TRUE(c.holds(s)) << c.key << " = " << c.value.dump();
  }

  // "dismiss" appends to a list instead of setting a value: a repeated string is kept twice, and a
  // non-string is ignored.
  Settings s;
  apply_setting(s, "dismiss", "a");
  apply_setting(s, "dismiss", "a");
  apply_setting(s, "dismiss", 5);
  EXPECT_EQ(s.dismissed, (std::vector<std::string>{"a", "a"}));
}

// Every set_setting call rewrites settings.json, even for an unknown key, and lan_share feeds the
// process's lan_sharing flag.
TEST(Dispatch, SetSettingSavesEveryTimeAndDrivesTheLanFlag) {
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  auto file = config_dir() / "settings.json";
  std::filesystem::remove(file);

  ASSERT_TRUE(call(app, "set_setting", {{"key", "no_such_key"}, {"value", 1}}).answer);
  EXPECT_TRUE(std::filesystem::exists(file)) << "an unknown key still rewrites settings.json";

  ASSERT_TRUE(call(app, "set_setting", {{"key", "lan_share"}, {"value", false}}).answer);
  EXPECT_FALSE(fakes.process->lan_sharing->load());
  EXPECT_EQ(app->settings.copy().lan_share, false);
  // A null lan_share unsets the setting, turns the flag back on and is saved as "lan_share": null.
  ASSERT_TRUE(call(app, "set_setting", {{"key", "lan_share"}, {"value", nullptr}}).answer);
  EXPECT_TRUE(fakes.process->lan_sharing->load());
  EXPECT_FALSE(app->settings.copy().lan_share.has_value());
  EXPECT_NE(test::read_file(file).find("\"lan_share\": null"), std::string::npos);

  // set_channel does not check the id against the catalogue: any string is stored and saved.
  ASSERT_TRUE(call(app, "set_channel", {{"id", "not-in-catalogue"}}).answer);
  EXPECT_EQ(app->settings.copy().channel, "not-in-catalogue");
  EXPECT_NE(test::read_file(file).find("\"channel\": \"not-in-catalogue\""), std::string::npos);
}

TEST(Dispatch, OpenUrlPrefixes) {
  struct Case {
    std::string url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://example.org/x", true},
      {"http://example.org/", true},
      {"steam://rungameid/56400", true},
      {"HTTPS://example.org/", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {" https://example.org/", false},
      {"javascript:alert(1)", false},
  };
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  for (const auto& c : cases) {
    auto r = call(app, "open_url", {{"url", c.url}});
    if (c.opened) {
      EXPECT_TRUE(r.answer && r.answer->is_null()) << c.url;
    } else {
      EXPECT_EQ(r.failure.value_or(""), "unsupported link") << c.url;
    }
  }
  EXPECT_EQ(fakes.opener->opened(),
            (std::vector<std::string>{"https://example.org/x", "http://example.org/", "steam://rungameid/56400"}));

  // When the opener fails, its own message becomes the command's failure.
  fakes.opener->fail_with = "no handler for this link";
  EXPECT_EQ(call(app, "open_url", {{"url", "https://x/"}}).failure.value_or(""), "no handler for this link");
}

TEST(Dispatch, TrayLabelsFollowThePage) {
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  ASSERT_TRUE(call(app, "set_tray_labels", {{"open", "Öffnen"}, {"quit", "Beenden"}}).answer);
  EXPECT_EQ(fakes.tray->labels(), (std::pair<std::string, std::string>{"Öffnen", "Beenden"}));
}

// refresh is dispatched asynchronously: invoke_dispatch returns at once, and the test waits on the
// reply, which must be settled exactly once.
TEST(Dispatch, AsynchronousCommandsRunOffTheCallingThread) {
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  auto reply = std::make_shared<test::RecordingReply>();
  Invocation inv{"refresh", json::object(), reply};
  ASSERT_TRUE(invoke_dispatch(app, inv));
  ASSERT_TRUE(reply->wait());
  EXPECT_EQ(reply->settle_count(), 1);
}

}  // namespace
}  // namespace obryn
