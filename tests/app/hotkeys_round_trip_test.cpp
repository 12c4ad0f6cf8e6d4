// What the player sees is what the next save keeps: after a save, reading the panel and
// saving it again with no change writes the same keydefaults.lua and keeps the same saved
// bindings, whatever the game's defaults hold (braces in quoted keys, nested tables, CRLF,
// headers, a byte-order mark).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bindings = std::map<std::string, std::string>;

template <typename T>
const T& pick(std::mt19937& rng, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

// A defaults file the game might write, or a broken one: headers (campaign ones too), grid
// blocks opened on their line or the next, nested tables, bindings whose keys are braces,
// braces in comments, two bindings on a line, blank lines; CRLF and a byte-order mark at times.
std::string generated_defaults(std::mt19937& rng) {
  const std::vector<std::string> names = {"attack", "move", "halt", "after", "AB_key_1",
                                          "AB_key_2", "UC_Row1_Col1", "letter_a"};
  const std::vector<std::string> keys = {"A", "Q", "W", "{", "}", "{{", "", "Control+A", ".", "F5",
                                         "Shift+}"};
  const std::vector<std::string> headers = {"-- Common Commands", "-- Ork Commands",
                                            "-- SP specific abilities", "-- Buildings",
                                            "-- System Commands", "-- Plain old letters",
                                            "-- { a table in a comment", "-- }"};
  const std::vector<std::string> indents = {"", "  ", "\t"};
  auto binding = [&] { return pick(rng, names) + " = \"" + pick(rng, keys) + "\""; };
  std::string text;
  const int lines = std::uniform_int_distribution<int>(1, 40)(rng);
  for (int i = 0; i < lines; ++i) {
    const std::string indent = pick(rng, indents);
    switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
      case 0: text += pick(rng, headers); break;
      case 1: text += "grid_keys = {"; break;
      case 2: text += "grid_keys =\n{"; break;
      case 3: text += indent + "sub = {"; break;
      case 4: text += indent + "},"; break;
      case 5: text += "}"; break;
      case 6: text += ""; break;
      case 7: text += indent + binding() + ", " + binding() + ","; break;
      case 8: text += indent + binding() + ", -- }"; break;
      default: text += indent + binding() + ","; break;
    }
    text += '\n';
  }
  if (std::bernoulli_distribution(0.3)(rng)) text.pop_back();  // no line feed at the end
  if (std::bernoulli_distribution(0.3)(rng)) text = test::with_crlf(text);
  if (std::bernoulli_distribution(0.1)(rng)) text = "\xEF\xBB\xBF" + text;
  return text;
}

struct Case {
  std::string what;
  std::string defaults;
  Bindings changes;  // the first save's
};

// Up to three of the answer's bindings moved to keys a key press gives, unbound, or set back
// to their default (of a key on two lines, the later line's).
Bindings generated_changes(std::mt19937& rng, const json& answer) {
  const std::vector<std::string> keys = {"A", "B", "Control+K", "F7", "Numpad3", ""};
  Bindings defaults;
  for (const json& b : answer["bindings"]) {
    defaults[b["scope"].get<std::string>() + ":" + b["name"].get<std::string>()] = b["default"];
  }
  Bindings changes;
  if (defaults.empty()) return changes;
  const int count = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int i = 0; i < count; ++i) {
    auto it = std::next(defaults.begin(),
                        std::uniform_int_distribution<long>(0, static_cast<long>(defaults.size()) - 1)(rng));
    changes[it->first] = std::bernoulli_distribution(0.2)(rng) ? it->second : pick(rng, keys);
  }
  return changes;
}

struct HotkeysRoundTrip : ::testing::Test {
  test::FakeHome home;
  fs::path folder = test::make_key_settings(home);
  test::FakeServices fakes;
  std::shared_ptr<App> app;

  void SetUp() override {
    auto services = fakes.services();
    services.steam = home.env();
    app = std::make_shared<App>(Settings{}, nullptr, std::vector<json>{}, false, services);
  }

  test::CallResult get() { return test::call(app, "hotkeys_get"); }
  test::CallResult save(const Bindings& changes, bool grid) {
    return test::call(app, "hotkeys_save", {{"changes", changes}, {"grid", grid}});
  }
  std::optional<std::string> keydefaults() const {
    if (!fs::exists(folder / "keydefaults.lua")) return std::nullopt;
    return test::read_file(folder / "keydefaults.lua");
  }
  Bindings saved() const { return app->settings.copy().hotkeys; }

  // Starts from the defaults with no bindings of the player's, saves the case's changes, then
  // reads the panel and saves it unchanged: files, saved bindings and answers must agree.
  void check(const Case& c, const std::function<Bindings(const json&)>& changes_for) {
    SCOPED_TRACE(c.what + "\n_keydefaults.lua:\n" + c.defaults);
    test::write_file(folder / "_keydefaults.lua", c.defaults);
    test::write_file(folder / "configuration.lua", test::hotkeys_fixture("configuration_grid.lua"));
    fs::remove(folder / "keydefaults.lua");
    app->settings.with([](Settings& s) { s.hotkeys.clear(); });

    const auto shown = get();
    ASSERT_TRUE(shown.answer) << shown.failure.value_or("");
    const Bindings changes = changes_for(*shown.answer);
    const auto first = save(changes, (*shown.answer)["grid"]);
    ASSERT_TRUE(first.answer) << first.failure.value_or("") << "\nchanges: " << json(changes);
    const auto file = keydefaults();
    const Bindings kept = saved();
    const std::string configuration = test::read_file(folder / "configuration.lua");

    const auto again = get();
    ASSERT_TRUE(again.answer) << again.failure.value_or("");
    EXPECT_EQ(*again.answer, *first.answer) << "the panel shows what the save answered";
    const auto second = save({}, (*again.answer)["grid"]);
    ASSERT_TRUE(second.answer) << second.failure.value_or("");
    EXPECT_EQ(keydefaults(), file) << "changes: " << json(changes);
    EXPECT_EQ(saved(), kept) << "changes: " << json(changes);
    EXPECT_EQ(test::read_file(folder / "configuration.lua"), configuration);
    EXPECT_EQ(*second.answer, *first.answer);
  }
};

TEST_F(HotkeysRoundTrip, ASaveWithNoChangeChangesNothing) {
  fs::remove(config_dir() / "settings.json");
  // The brace case: counted, the "{" key kept the grid block open in the defaults; in
  // keydefaults.lua the player's "A" replaced it, the block ended at the nested table's brace,
  // and the second save adopted ":after" = "W" as the player's own over its default "E".
  const std::vector<Case> named = {
      {"a brace key before a nested table in the grid block",
       "after = \"E\"\ngrid_keys = {\nAB_key_1 = \"{\",\nsub = {\n},\nafter = \"W\",\n}\n",
       {{"grid:AB_key_1", "A"}}},
      {"a closing brace key",
       "grid_keys = {\n  AB_key_1 = \"}\",\n  AB_key_2 = \"Q\",\n}\nafter = \"W\",\n",
       {{"grid:AB_key_1", "A"}}},
  };
  for (const Case& c : named) check(c, [&](const json&) { return c.changes; });

  for (unsigned seed = 1; seed <= 80; ++seed) {
    std::mt19937 rng(seed);
    const Case c{"generated file " + std::to_string(seed), generated_defaults(rng), {}};
    check(c, [&](const json& answer) { return generated_changes(rng, answer); });
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace obryn
