/*
 * Tests how settings are written to and read from the settings file, and the calls that save them
 * or change one of them. settings_file_text writes every key in a fixed order with two-space
 * indentation per level. read_settings accepts either an object or a positional array, and fails
 * the whole file on any fault. load_settings_file turns any failure into defaults. save_settings
 * replaces the file with mode 0600 and leaves nothing else in the folder. Most tests check a round
 * trip: text written by settings_file_text must read back to an equal record.
 */
#include "app/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>

#include "app/app.hpp"
#include "app/settings/settings_commands.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The file a record at its defaults is written as.
constexpr std::string_view kDefaultFile = R"({
  "game_dir": null,
  "channel": null,
  "lang": "",
  "extra_mirror": "",
  "cache_mb": null,
  "dismissed": [],
  "components": {},
  "comp_options": {},
  "comp_values": {},
  "prev_channel": null,
  "last_mirror": "",
  "net_data": [],
  "net_api": [],
  "usage_stats": null,
  "mute_mention": null,
  "close_quits": null,
  "ping_secret": "",
  "ping_day": 0,
  "fb_uid": "",
  "fb_name": "",
  "lan_share": null,
  "hotkeys": {},
  "c_token": "",
  "c_steam": "",
  "c_name": "",
  "c_avatar": ""
})";

// Gives nearly every field a non-default value so the layout test sees nested lists, maps and
// probe records; close_quits stays empty and net_api stays an empty list.
Settings filled() {
  Settings s;
  s.game_dir = "/games/Dawn of War II - Retribution";
  s.channel = "beta";
  s.lang = "de";
  s.extra_mirror = "https://m.example/x/";
  s.cache_mb = 2048;
  s.dismissed = {"ann-2", "offer-2024-05"};
  s.components = {{"hud", true}, {"maps", false}};
  s.comp_options = {{"hud.big", true}};
  s.comp_values = {{"hud.colour", "red"}};
  s.prev_channel = "stable";
  s.last_mirror = "https://m1.example/";
  // The second probe has no ms, which must be written as null, with its err text kept.
  s.net_data = {{"https://m1.example/", 42, ""}, {"https://m2.example/", std::nullopt, "timed out"}};
  s.net_api = {};
  s.usage_stats = false;
  s.mute_mention = true;
  s.close_quits = std::nullopt;
  s.ping_secret = "ab12";
  s.ping_day = 19876;
  s.fb_uid = "u-1";
  s.fb_name = "Gorgutz";
  s.lan_share = true;
  s.hotkeys = {{"attack", "A"}};
  s.c_token = "tok";
  s.c_steam = "7656";
  s.c_name = "Boss";
  s.c_avatar = "https://a.example/x.png";
  return s;
}

// The default file has 28 lines with no newline after the closing brace, so it holds 27 newlines.
TEST(SettingsFile, DefaultsAreWrittenAsTheFixed28LineFile) {
  std::string text = settings_file_text(Settings{});
  EXPECT_EQ(text, kDefaultFile);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 27);
}

TEST(SettingsFile, ListsMapsAndProbesAreIndentedByLevel) {
  Settings s = filled();
  std::string expected = R"({
  "game_dir": "/games/Dawn of War II - Retribution",
  "channel": "beta",
  "lang": "de",
  "extra_mirror": "https://m.example/x/",
  "cache_mb": 2048,
  "dismissed": [
    "ann-2",
    "offer-2024-05"
  ],
  "components": {
    "hud": true,
    "maps": false
  },
  "comp_options": {
    "hud.big": true
  },
  "comp_values": {
    "hud.colour": "red"
  },
  "prev_channel": "stable",
  "last_mirror": "https://m1.example/",
  "net_data": [
    {
      "base": "https://m1.example/",
      "ms": 42,
      "err": ""
    },
    {
      "base": "https://m2.example/",
      "ms": null,
      "err": "timed out"
    }
  ],
  "net_api": [],
  "usage_stats": false,
  "mute_mention": true,
  "close_quits": null,
  "ping_secret": "ab12",
  "ping_day": 19876,
  "fb_uid": "u-1",
  "fb_name": "Gorgutz",
  "lan_share": true,
  "hotkeys": {
    "attack": "A"
  },
  "c_token": "tok",
  "c_steam": "7656",
  "c_name": "Boss",
  "c_avatar": "https://a.example/x.png"
})";
  EXPECT_EQ(settings_file_text(s), expected);
}

TEST(SettingsFile, TextsAreEscapedOnlyWhereJsonNeedsIt) {
  Settings s;
  s.lang = std::string("q\"b\\s/\x01\x1f\t\n\x7f", 11);
  s.fb_name = "Ölmühle — 戦争";
  std::string text = settings_file_text(s);
  // The raw string is joined to an ordinary literal because a raw string cannot hold the \x7f byte
  // escape.
  EXPECT_NE(text.find(R"("lang": "q\"b\\s/\u0001\u001f\t\n)" "\x7f\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"fb_name\": \"Ölmühle — 戦争\""), std::string::npos) << text;
}

TEST(SettingsFile, WriteThenReadGivesTheSameRecord) {
  Settings s = filled();
  // The explicit length 15 keeps the embedded NUL and the "end" after it; without it the literal
  // would stop at the NUL.
  s.lang = std::string("ctl\x01\x1f\t\r\n\"\\/\0end", 15);
  s.fb_name = "Ölmühle — 戦争 🎲";
  // Largest u64 values must survive the round trip exactly, which a parse through double could not
  // do.
  s.cache_mb = std::numeric_limits<std::uint64_t>::max();
  s.ping_day = std::numeric_limits<std::uint64_t>::max();
  // An empty map key and Cyrillic keys and values must also round-trip.
  s.components[""] = true;
  s.hotkeys["ключ"] = "значение";
  s.net_api = {{"https://api.example", std::numeric_limits<std::uint32_t>::max(), "é"}};
  auto back = read_settings(settings_file_text(s));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(*read_settings(kDefaultFile), Settings{});
}

TEST(SettingsFile, TextThatIsNotUtf8StillWritesAReadableFile) {
  // An unreadable file would cost every setting at the next start.
  Settings s;
  // The literal is split after \xff so that the d of dir is not taken as a further hex digit of
  // the escape.
  s.game_dir = std::string("/games/bad\xff" "dir");
  s.fb_name = std::string("na\xc3me");
  auto back = read_settings(settings_file_text(s));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->game_dir, std::nullopt);  // a mangled path would point nowhere
  // 0xC3 starts a two-byte sequence, but m cannot continue it, so that byte is written as U+FFFD
  // (EF BF BD) and the rest of the name is kept.
  EXPECT_EQ(back->fb_name, "na\xEF\xBF\xBDme");
}

// One accepted file: the name labels failures, and expect turns a default Settings into the record
// the file should read as.
struct Accepted {
  const char* name;
  std::string_view file;
  std::function<void(Settings&)> expect;  // applied to the defaults
};

TEST(ReadSettings, AcceptsWhatTheFileMayHold) {
  // A repeated key inside a map keeps the later value, while a repeated top-level key is refused
  // in the next test. In the array form, positions follow the written key order, and missing
  // trailing values keep their defaults.
  const std::vector<Accepted> cases = {
      {"empty object", "{}", [](Settings&) {}},
      {"white space around", " \t\r\n{}\n\n", [](Settings&) {}},
      {"empty array", "[]", [](Settings&) {}},
      {"null where allowed",
       R"({"game_dir":null,"channel":null,"cache_mb":null,"prev_channel":null,"usage_stats":null,"mute_mention":null,"close_quits":null,"lan_share":null})",
       [](Settings&) {}},
      {"cache_mb 0", R"({"cache_mb":0})", [](Settings& s) { s.cache_mb = 0; }},
      {"cache_mb largest u64", R"({"cache_mb":18446744073709551615})",
       [](Settings& s) { s.cache_mb = std::numeric_limits<std::uint64_t>::max(); }},
      {"three-state booleans", R"({"usage_stats":false,"close_quits":true})",
       [](Settings& s) {
         s.usage_stats = false;
         s.close_quits = true;
       }},
      {"repeated map key keeps the later value",
       R"({"components":{"hud":true,"hud":false},"hotkeys":{"k":"a","k":"b"}})",
       [](Settings& s) {
         s.components = {{"hud", false}};
         s.hotkeys = {{"k", "b"}};
       }},
      {"unknown keys are skipped",
       R"({"zzz":{"a":[1,2.5,{"b":null}]},"lang":"fr","LANG":"x","extra":-3})",
       [](Settings& s) { s.lang = "fr"; }},
      {"keys in any order", R"({"c_avatar":"av","game_dir":"/g"})",
       [](Settings& s) {
         s.c_avatar = "av";
         s.game_dir = "/g";
       }},
      {"list keeps file order", R"({"dismissed":["b","a","b"]})",
       [](Settings& s) { s.dismissed = {"b", "a", "b"}; }},
      {"probe without err", R"({"net_data":[{"base":"https://m/","ms":7}]})",
       [](Settings& s) { s.net_data = {{"https://m/", 7, ""}}; }},
      {"probe with unknown key and keys reordered",
       R"({"net_api":[{"err":"x","zz":[],"ms":null,"base":"b"}]})",
       [](Settings& s) { s.net_api = {{"b", std::nullopt, "x"}}; }},
      {"probe ms largest u32", R"({"net_data":[{"base":"b","ms":4294967295}]})",
       [](Settings& s) { s.net_data = {{"b", 4294967295u, ""}}; }},
      {"probe arrays of two and three", R"({"net_data":[["a",5],["b",null,"down"]]})",
       [](Settings& s) { s.net_data = {{"a", 5, ""}, {"b", std::nullopt, "down"}}; }},
      {"record array form, trailing values absent", R"([null,"beta","de",""])",
       [](Settings& s) {
         s.channel = "beta";
         s.lang = "de";
       }},
      {"record array form, all 26",
       R"([null,null,"","",7,[],{},{},{},null,"",[["m",1]],[],null,null,null,"",3,"","",false,{},"","","","av"])",
       [](Settings& s) {
         s.cache_mb = 7;
         s.net_data = {{"m", 1, ""}};
         s.ping_day = 3;
         s.lan_share = false;
         s.c_avatar = "av";
       }},
  };
  // SCOPED_TRACE tags every failure with the case name; ASSERT_TRUE ends the loop at the first
  // file that fails to parse.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_settings(c.file);
    ASSERT_TRUE(got) << got.error().text();
    Settings want;
    c.expect(want);
    EXPECT_EQ(*got, want);
  }
}

// Null is refused for fields that have no empty state. A whole number written as 1.0, a byte-order
// mark, and any content after the record are all refused. A 27-element array is refused where 26
// are accepted.
TEST(ReadSettings, RefusesTheWholeFileOnAnyFault) {
  const std::vector<std::pair<const char*, std::string_view>> cases = {
      {"empty file", ""},
      {"lang null", R"({"lang":null})"},
      {"ping_day null", R"({"ping_day":null})"},
      {"cache_mb -1", R"({"cache_mb":-1})"},
      {"cache_mb 1.5", R"({"cache_mb":1.5})"},
      {"cache_mb 1.0", R"({"cache_mb":1.0})"},
      {"cache_mb as text", R"({"cache_mb":"100"})"},
      {"cache_mb beyond u64", R"({"cache_mb":18446744073709551616})"},
      {"usage_stats 1", R"({"usage_stats":1})"},
      {"lang a number", R"({"lang":5})"},
      {"top-level key twice", R"({"lang":"de","lang":"de"})"},
      {"wrong value in a map", R"({"components":{"hud":1}})"},
      {"wrong value in a text map", R"({"comp_values":{"a.b":true}})"},
      {"map given as array", R"({"hotkeys":[]})"},
      {"wrong element in a list", R"({"dismissed":["a",1]})"},
      {"probe list given as object", R"({"net_data":{}})"},
      {"probe without base", R"({"net_data":[{"ms":1,"err":""}]})"},
      {"probe key twice", R"({"net_data":[{"base":"a","base":"b"}]})"},
      {"probe ms one past u32", R"({"net_data":[{"base":"a","ms":4294967296}]})"},
      {"probe ms negative", R"({"net_api":[{"base":"a","ms":-1}]})"},
      {"probe array of one", R"({"net_data":[["a"]]})"},
      {"probe array empty", R"({"net_data":[[]]})"},
      {"probe array of four", R"({"net_data":[["a",1,"",""]]})"},
      {"probe a text", R"({"net_data":["a"]})"},
      {"record array of 27", R"([null,null,"","",null,[],{},{},{},null,"",[],[],null,null,null,"",0,"","",null,{},"","","","",0])"},
      {"record array with a wrong type", R"([null,null,null])"},
      {"top level a number", "42"},
      {"top level a text", R"("{}")"},
      {"top level null", "null"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"second value after the record", "{} {}"},
      {"text after the record", "{}x"},
      {"broken unknown value", R"({"zzz":[1,}})"},
      {"trailing comma", R"({"lang":"de",})"},
      {"unterminated", R"({"lang":"de")"},
      {"bad UTF-8 in a text", "{\"lang\":\"\xff\"}"},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(read_settings(file)) << name;
  }
}

// The same directory is reused, and each step overwrites settings.json to try another failure.
TEST(LoadSettingsFile, FallsBackToDefaultsOnAnyFailure) {
  TempDir dir;
  EXPECT_EQ(load_settings_file(dir.path()), Settings{});  // no file yet

  write_file(dir / "settings.json", R"({"lang":"de"})" "\n");
  Settings want;
  want.lang = "de";
  EXPECT_EQ(load_settings_file(dir.path()), want);

  write_file(dir / "settings.json", R"({"lang":"de","cache_mb":"100"})");
  EXPECT_EQ(load_settings_file(dir.path()), Settings{}) << "one wrong type resets every key";

  write_file(dir / "settings.json", R"({"lang":"de"}{"lang":"fr"})");
  EXPECT_EQ(load_settings_file(dir.path()), Settings{});

  std::filesystem::remove(dir / "settings.json");
  // A directory named settings.json cannot be read as a file, which is a different failure from a
  // missing one.
  std::filesystem::create_directory(dir / "settings.json");  // unreadable as a file
  EXPECT_EQ(load_settings_file(dir.path()), Settings{});
}

TEST(SaveSettings, ReplacesTheFileWholeAndPrivately) {
  TempDir dir;
  // The unknown key in the old file must be gone after saving, since the file is replaced and not
  // merged.
  write_file(dir / "settings.json", R"({"zzz":1,"lang":"old"})");
  Settings s = filled();
  ASSERT_TRUE(save_settings(s, dir.path()));
  EXPECT_EQ(read_file(dir / "settings.json"), settings_file_text(s));

  struct stat st{};
  ASSERT_EQ(::stat((dir / "settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the sign-in token

  // Nothing but the file itself is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  // Only settings.json remains, so any temporary file used while writing was renamed or removed.
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});

  EXPECT_EQ(load_settings_file(dir.path()), s);
}

// Saving into a folder that does not exist must fail without creating that folder.
TEST(SaveSettings, AFailedWriteLeavesNoFileBehind) {
  TempDir dir;
  auto missing = dir / "no-such-folder";
  auto result = save_settings(Settings{}, missing);
  EXPECT_FALSE(result);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SetLastMirror, WritesOnlyWhenTheMirrorChanges) {
  TempDir dir;
  const auto file = dir / "settings.json";
  Settings start;
  start.last_mirror = "https://m1.example/";
  App app(start, nullptr, {}, false, {});

  // An empty mirror and the current mirror both cause no write, so the file must still not exist.
  set_last_mirror(app, "", dir.path());
  set_last_mirror(app, "https://m1.example/", dir.path());
  EXPECT_FALSE(std::filesystem::exists(file)) << "no change, no write";
  EXPECT_EQ(app.settings.copy().last_mirror, "https://m1.example/");

  set_last_mirror(app, "https://m2.example/", dir.path());
  EXPECT_EQ(app.settings.copy().last_mirror, "https://m2.example/");
  EXPECT_EQ(load_settings_file(dir.path()).last_mirror, "https://m2.example/");

  // A marker in the file shows whether the next calls rewrite it.
  write_file(file, "marker");
  // Repeating the current mirror and passing an empty one must both leave the marker in place.
  set_last_mirror(app, "https://m2.example/", dir.path());
  set_last_mirror(app, "", dir.path());
  EXPECT_EQ(read_file(file), "marker");
  EXPECT_EQ(app.settings.copy().last_mirror, "https://m2.example/");
}

// The copy must be deep: changes to a nested probe and to a map in the copy must not reach the
// original.
TEST(CloneSettings, CopyIsIndependent) {
  Settings s = filled();
  Settings copy = clone_settings(s);
  EXPECT_EQ(copy, s);
  copy.net_data[0].err = "changed";
  copy.components["new"] = true;
  EXPECT_EQ(s.net_data[0].err, "");
  EXPECT_FALSE(s.components.contains("new"));
}

// The extra mirror field takes only what the mirror lists can use; anything else is refused
// with nothing stored, so the list and its count stay as they were.
TEST(SetSetting, TheExtraMirrorIsStoredOnlyWhenTheMirrorListsCanUseIt) {
  // Each row gets a fresh app that starts with an extra mirror. count_change is measured against
  // no extra mirror, so the expected count is with_start - 1 + count_change.
  test::FakeServices fakes;
  Settings start;
  start.extra_mirror = "https://kept.mirror.test/obryn/";
  const auto file = config_dir() / "settings.json";
  const std::string refused(kExtraMirrorRefused);
  struct Row {
    std::string text;
    bool stored;
    int count_change;  // against no extra mirror
  };
  // Refused rows include other schemes, no host, whitespace inside the URL, an uppercase scheme
  // and no scheme. Percent escapes, a missing trailing slash, and spaces around the URL are
  // accepted, and spaces are stored exactly as given. Blank text clears the extra mirror.
  const std::vector<Row> rows = {
      {"not a url", false, 1},
      {"ftp://example.org/", false, 1},
      {"http://", false, 1},
      {"https:// ", false, 1},
      {"http://127.0.0.1:1/x y", false, 1},
      {"http://mirror.test/\tpak/", false, 1},
      {"HTTPS://mirror.test/", false, 1},
      {"mirror.test/obryn/", false, 1},
      {"http://127.0.0.1:1/x%20y", true, 1},
      {"https://files.mirror.test/obryn", true, 1},
      {"  http://127.0.0.1:8080/  ", true, 1},
      {"", true, 0},
      {"   ", true, 0},
  };
  for (const auto& row : rows) {
    auto app = test::make_app(fakes, start);
    const auto count = [&] { return test::call(app, "get_status").answer->at("mirror_count").get<int>(); };
    const int with_start = count();
    // Writing a marker before each call lets a refused row show that the file was not rewritten.
    test::write_file(file, "marker");
    const auto r = test::call(app, "set_setting", {{"key", "extra_mirror"}, {"value", row.text}});
    if (row.stored) {
      EXPECT_TRUE(r.answer) << row.text << ": " << r.failure.value_or("");
      EXPECT_EQ(app->settings.copy().extra_mirror, row.text);
      EXPECT_EQ(load_settings_file().extra_mirror, row.text);
      // For a stored URL, count_change is 1 and the count is unchanged; for blank text it is 0, so
      // the count drops by one from with_start.
      EXPECT_EQ(count(), with_start - 1 + row.count_change) << row.text;
    } else {
      EXPECT_EQ(r.failure.value_or("<stored>"), refused) << row.text;
      EXPECT_EQ(app->settings.copy().extra_mirror, start.extra_mirror) << row.text;
      EXPECT_EQ(test::read_file(file), "marker") << row.text;
      EXPECT_EQ(count(), with_start) << row.text;
    }
  }
}

}  // namespace
}  // namespace obryn
