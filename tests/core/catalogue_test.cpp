/*
 * Tests the catalogue reader and writer. parse_launcher_config turns JSON text into a
 * LauncherConfig or an error whose text gives a message with line and column, and conversion to
 * nlohmann::json writes it back. Most cases go through read_at, which parses, writes the result
 * and dumps the JSON at a pointer, so one string compares both successes and failure messages.
 * Cases cover defaults, per-language Text values, integer ranges, where null is allowed, repeated
 * and unknown keys, array forms of records, document edges, the nesting limit and a
 * write-then-read round trip.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalogue/reader.hpp"
#include "core/catalogue/records.hpp"
#include "core/catalogue/writer.hpp"

namespace obryn {
namespace {

// Reads `input` and answers the written JSON at `pointer`, or the failure text.
std::string read_at(const std::string& input, const std::string& pointer) {
  auto config = parse_launcher_config(input);
  // A failure returns the error text as is, so the pointer is not used for failing cases.
  if (!config) return config.error().text;
  // Writing the parsed config means defaults show up for every field the input left out.
  nlohmann::json written = *config;
  // at() throws for a pointer naming no value; an empty pointer addresses the whole document.
  return written.at(nlohmann::json::json_pointer(pointer)).dump();
}

struct Case {
  std::string input;
  std::string pointer;   // where to look in the written catalogue
  std::string expected;  // JSON at `pointer`, or the failure text
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(read_at(c.input, c.pointer), c.expected) << "input: " << c.input;
  }
}

// Keys are written in byte order, and requirements is written as null.
const std::string kBuiltInGame =
    R"({"folder":"Dawn of War II - Retribution","marker":"DOW2.exe","name":"Warhammer 40,000: Dawn of War II - Retribution",)"
    R"("requirements":null,"steam_appid":56400,"store_url":"steam://store/56400","web_store_url":"https://store.steampowered.com/app/56400/"})";

TEST(Catalogue, AbsentFieldsTakeTheirDefaults) {
  // game and launch merge differently: game fills each absent field from the built-in value, while
  // a named launch platform replaces that platform whole and only unnamed platforms keep their
  // built-ins.
  run({
      {"{}", "/schema", "0"},
      {"{}", "/title", "null"},
      {"{}", "/channels", "[]"},
      {"{}", "/news_more", "null"},
      {"{}", "/events", "null"},
      {"{}", "/launcher_update", "null"},
      {"{}", "/game", kBuiltInGame},
      {"{}", "/launch",
       R"({"linux":{"args":["-applaunch","56400"],"hint":null,"program":"steam"},)"
       R"("macos":{"args":["steam://rungameid/56400"],"hint":null,"program":"open"},)"
       R"("windows":{"args":[],"hint":null,"program":"{game}/Obryn.exe"}})"},
      // A partial game keeps the built-in values of the fields it leaves out.
      {R"({"game":{"steam_appid":1}})", "/game/steam_appid", "1"},
      {R"({"game":{"steam_appid":1}})", "/game/name", R"("Warhammer 40,000: Dawn of War II - Retribution")"},
      {R"({"game":{"steam_appid":1}})", "/game/web_store_url", R"("https://store.steampowered.com/app/56400/")"},
      // A platform that launch names is read whole: its own missing fields are empty.
      {R"({"launch":{"linux":{"program":"x"}}})", "/launch/linux", R"({"args":[],"hint":null,"program":"x"})"},
      {R"({"launch":{"linux":{"program":"x"}}})", "/launch/windows/program", R"("{game}/Obryn.exe")"},
      {R"({"launch":{"linux":{"program":"x"}}})", "/launch/macos/args", R"(["steam://rungameid/56400"])"},
      {R"({"channels":[{"id":"main"}]})", "/channels/0",
       R"({"archive":false,"args":[],"badge":null,"default":false,"description":null,"exe":"","id":"main","name":null,"version":""})"},
  });
}

TEST(Catalogue, Texts) {
  // Text takes null, a string or an object of string values; otherwise this message gives the
  // column of the rejected value's last character, e.g. 17 for the inner object's closing brace in
  // the first failing case.
  const std::string no_variant = "data did not match any variant of untagged enum Text";
  run({
      {R"({"title":null})", "/title", "null"},
      {R"({"title":""})", "/title", R"("")"},
      {R"({"title":{}})", "/title", "{}"},
      {R"({"title":{"ru":"b","en":"a"}})", "/title", R"({"en":"a","ru":"b"})"},
      {R"({"title":{"en":"a","en":"b"}})", "/title", R"({"en":"b"})"},
      {R"({"title":{"en":1}})", "", no_variant + " at line 1 column 17"},
      // A repeated code does not cover an earlier value that was no string.
      {R"({"title":{"en":1,"en":"b"}})", "", no_variant + " at line 1 column 26"},
      {R"({"title":5})", "", no_variant + " at line 1 column 10"},
      {R"({"title":true})", "", no_variant + " at line 1 column 13"},
      {R"({"title":["a"]})", "", no_variant + " at line 1 column 14"},
      // A malformed value reports its syntax, not the no-variant message.
      {R"({"title":{"en":tru}})", "", "expected ident at line 1 column 19"},
      {R"({"title":[1,]})", "", "trailing comma at line 1 column 13"},
      // Texts inside nested records.
      {R"({"channels":[{"name":{"de":"Haupt"},"badge":"neu"}]})", "/channels/0/badge", R"("neu")"},
      {R"({"game":{"requirements":{"en":1}}})", "", no_variant + " at line 1 column 32"},
  });
}

TEST(Catalogue, NumbersAndScalars) {
  // schema takes the whole u32 range, so 4294967295 is read and 4294967296 fails; errors point at
  // the number's last digit, column 20 here, and 1.0 is refused though integral.
  run({
      {R"({"schema":4294967295})", "/schema", "4294967295"},
      {R"({"schema":4294967296})", "", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"schema":-1})", "", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"schema":1.0})", "", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
      {R"({"schema":"3"})", "", "invalid type: string \"3\", expected u32 at line 1 column 13"},
      {R"({"schema":null})", "", "invalid type: null, expected u32 at line 1 column 14"},
      {R"({"game":{"steam_appid":-5}})", "", "invalid value: integer `-5`, expected u32 at line 1 column 25"},
      {R"({"channels":[{"id":null}]})", "", "invalid type: null, expected a string at line 1 column 23"},
      {R"({"channels":[{"default":"yes"}]})", "", "invalid type: string \"yes\", expected a boolean at line 1 column 29"},
      {R"({"mirrors":["https://m/",null]})", "", "invalid type: null, expected a string at line 1 column 29"},
  });
}

TEST(Catalogue, NullOnlyWhereAllowed) {
  // Only news_more, launcher_update and events take null here; lists, maps and required records
  // reject it and name the type they expected.
  run({
      {R"({"news_more":null})", "/news_more", "null"},
      {R"({"launcher_update":null})", "/launcher_update", "null"},
      {R"({"events":null})", "/events", "null"},
      {R"({"channels":null})", "", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"components":null})", "", "invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"game":null})", "", "invalid type: null, expected struct GameInfo at line 1 column 12"},
      {R"({"launch":null})", "", "invalid type: null, expected struct Launch at line 1 column 14"},
      {R"({"launch":{"linux":null}})", "", "invalid type: null, expected struct LaunchCmd at line 1 column 23"},
      {R"({"launcher_update":{"urls":null}})", "", "invalid type: null, expected a map at line 1 column 31"},
      {R"({"components":[{"options":null}]})", "", "invalid type: null, expected a sequence at line 1 column 30"},
  });
}

TEST(Catalogue, WrongRecordTypesNameTheRecord) {
  // A wrong kind of value where a record is expected names the record's type, for the whole
  // document and for nested records and list items alike.
  run({
      {R"("x")", "", "invalid type: string \"x\", expected struct LauncherConfig at line 1 column 3"},
      {R"(7)", "", "invalid type: integer `7`, expected struct LauncherConfig at line 1 column 1"},
      {R"({"channels":[5]})", "", "invalid type: integer `5`, expected struct Channel at line 1 column 14"},
      {R"({"news":[true]})", "", "invalid type: boolean `true`, expected struct NewsItem at line 1 column 13"},
      {R"({"announcements":[1]})", "", "invalid type: integer `1`, expected struct Announcement at line 1 column 19"},
      {R"({"links":[1]})", "", "invalid type: integer `1`, expected struct Link at line 1 column 11"},
      {R"({"news_more":1})", "", "invalid type: integer `1`, expected struct Link at line 1 column 14"},
      {R"({"launcher_update":"2.0"})", "", "invalid type: string \"2.0\", expected struct LauncherUpdate at line 1 column 24"},
      {R"({"launch":{"linux":"steam"}})", "", "invalid type: string \"steam\", expected struct LaunchCmd at line 1 column 26"},
      {R"({"components":["x"]})", "", "invalid type: string \"x\", expected struct Component at line 1 column 18"},
      {R"({"components":[{"options":[7]}]})", "", "invalid type: integer `7`, expected struct ComponentOption at line 1 column 28"},
      {R"({"components":[{"settings":[{"choices":[{}, true]}]}]})", "", "invalid type: boolean `true`, expected struct OptionChoice at line 1 column 48"},
      {R"({"channels":{}})", "", "invalid type: map, expected a sequence at line 1 column 13"},
  });
}

TEST(Catalogue, KeysAreExactAndFieldsDoNotRepeat) {
  // Keys match case-sensitively, so Title and icon are unknown and skipped. A repeated record
  // field fails at the colon after the repeated key, column 22 in the third case, while map keys
  // may repeat and keep their last value.
  run({
      {R"({"Title":"skipped","title":"kept"})", "/title", R"("kept")"},
      {R"({"icon":{"deep":[1,{"x":null}]},"schema":2})", "/schema", "2"},
      {R"({"title":null,"title":"again"})", "", "duplicate field `title` at line 1 column 22"},
      // The repeat is reported before its (malformed) value is read.
      {R"({"schema":1,"schema":tru})", "", "duplicate field `schema` at line 1 column 21"},
      {R"({"components":[{"name":"a","name":"b"}]})", "", "duplicate field `name` at line 1 column 34"},
      {R"({"components":[{"id":"x","icon":"i.png"}]})", "/components/0/id", R"("x")"},
      // A skipped value must still be well formed.
      {R"({"extra":[1,}})", "", "expected value at line 1 column 13"},
      {R"({"extra":"\x"})", "", "invalid escape at line 1 column 12"},
      // Map entries: a repeated key keeps its last value.
      {R"({"launcher_update":{"urls":{"linux":"a","all":"b","linux":"c"}}})", "/launcher_update/urls",
       R"({"all":"b","linux":"c"})"},
      {R"({"launcher_update":{"urls":{"linux":1}}})", "", "invalid type: integer `1`, expected a string at line 1 column 37"},
  });
}

TEST(Catalogue, ArrayForms) {
  const std::string seventeen = "[0,null,null,[],null,[],null,[],null,[],[],[],{},{},null,[],1]";
  // A record may be an array of its field values in order: [3,"T"] sets schema and title, and
  // missing positions take defaults. LauncherConfig has 16 fields, so the comma at column 60 that
  // starts a 17th element is reported as trailing characters; a 12th component element fails the
  // same way.
  run({
      {R"([3,"T"])", "/schema", "3"},
      {R"([3,"T"])", "/title", R"("T")"},
      {R"([3,"T"])", "/game/steam_appid", "56400"},
      {"[]", "/schema", "0"},
      {seventeen, "", "trailing characters at line 1 column 60"},
      {R"([3,])", "", "trailing comma at line 1 column 4"},
      {R"({"components":[["x"]]})", "/components/0",
       R"({"category":"","conflicts":[],"default":false,"description":null,"home":false,"id":"x","inject":"","name":null,"options":[],"settings":[],"version":""})"},
      {R"({"components":[["x",null,null,"1.0",true,false,"hud","x.dll",[],[["o",null,"a.ini","S","K",true,null,"y","n",[["lo","Low"]],"lo"]],["c"]]]})",
       "/components/0/settings/0",
       R"({"choices":[{"name":"Low","value":"lo"}],"default":true,"default_value":"lo","group":null,"id":"o","ini":"a.ini","key":"K","name":null,"off":"n","on":"y","section":"S"})"},
      {R"({"components":[["x",null,null,"1",false,false,"","",[],[],[],7]]})", "", "trailing characters at line 1 column 61"},
      {R"({"launch":[{"program":"w"}]})", "/launch/linux/program", R"("steam")"},
      // Null in the array form only where the field takes null.
      {R"([null])", "", "invalid type: null, expected u32 at line 1 column 5"},
  });
}

TEST(Catalogue, DocumentBoundaries) {
  run({
      {"", "", "EOF while parsing a value at line 1 column 0"},
      {" \n\t\r{} \n", "/schema", "0"},
      {"{} {}", "", "trailing characters at line 1 column 4"},
      {"{}x", "", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "", "expected value at line 1 column 1"},
      {"{\"schema\":1", "", "EOF while parsing an object at line 1 column 11"},
      {"{\"channels\":[", "", "EOF while parsing a list at line 1 column 13"},
      {"{\n  \"schema\": 1,\n  \"title\": 2\n}", "", "data did not match any variant of untagged enum Text at line 3 column 12"},
  });
}

TEST(Catalogue, EventsAreKeptAsGivenWithObjectsInByteOrder) {
  // Arrays keep their order and mixed element types, including fractional numbers; only object
  // keys are re-sorted, and a repeated key keeps its last value.
  run({
      {R"({"events":{"b":1,"a":2}})", "/events", R"({"a":2,"b":1})"},
      {R"({"events":[{"title":"x","when":1.5},"y",false]})", "/events", R"([{"title":"x","when":1.5},"y",false])"},
      {R"({"events":{"a":1,"a":2}})", "/events", R"({"a":2})"},
  });
}

TEST(Catalogue, NestingLimitCountsTheDocumentAndSkippedValues) {
  // The limit also holds inside skipped unknown keys, events and Text values: "{\"x\":" is 5
  // columns, so the 127th bracket at column 132 makes depth 128 and fails.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The document's object is one level, so 126 more fit.
  run({
      {"{\"x\":" + nested(126) + "}", "/schema", "0"},
      {"{\"x\":" + nested(127) + "}", "", "recursion limit exceeded at line 1 column 132"},
      {"{\"events\":" + nested(127) + "}", "", "recursion limit exceeded at line 1 column 137"},
      {"{\"title\":{\"en\":" + nested(126) + "}}", "", "recursion limit exceeded at line 1 column 141"},
  });
}

TEST(Catalogue, WrittenCatalogueHasEveryFieldInByteOrder) {
  // A default config writes all 16 fields, none omitted, with keys sorted bytewise.
  nlohmann::json written = LauncherConfig{};
  std::vector<std::string> keys;
  for (const auto& item : written.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"announcements", "api_hosts", "channels", "components",
                                            "events", "game", "launch", "launcher_update", "links",
                                            "mirrors", "news", "news_more", "schema", "subtitle",
                                            "title", "update_text"}));
  // An empty Text writes null; language keys sort by bytes, so uppercase Z comes before lowercase
  // codes and a key starting with byte 0xC3 comes after all ASCII.
  EXPECT_EQ(serialize_text(Text{}).dump(), "null");
  EXPECT_EQ(serialize_text(Text{"x"}).dump(), R"("x")");
  EXPECT_EQ(serialize_text(Text{Text::ByLanguage{{"ru", "b"}, {"en", "a"}, {"\xC3\xA9", "c"}, {"Z", "d"}}}).dump(),
            "{\"Z\":\"d\",\"en\":\"a\",\"ru\":\"b\",\"\xC3\xA9\":\"c\"}");
}

TEST(Catalogue, WrittenCatalogueReadsBackTheSame) {
  LauncherConfig config;
  config.schema = 7;
  config.title = Text::ByLanguage{{"en", "Obryn"}, {"ru", "\xD0\x9E"}};
  config.subtitle = "";
  config.channels = {Channel{"main", "Main", "1.2.3", Text::ByLanguage{}, true, "new", false, "Obryn.exe", {"-dev"}},
                     Channel{"old", {}, "1.0.0", {}, false, {}, true, "", {}}};
  config.update_text = "Update to {name} {version}";
  config.news = {NewsItem{"2024-05-01", "Patch", Text::ByLanguage{{"de", "Flicken"}}, "https://n/1", "https://n/1.png"}};
  config.news_more = Link{"More", "https://n/"};
  config.announcements = {Announcement{"a1", "Banner \"quoted\"\n", "https://b/", "warn", "2030-01-01"}};
  config.events = nlohmann::json::parse(R"({"z":[1,2.5,null],"a":{"k":"v"}})");
  config.links = {Link{{}, "https://discord/"}};
  config.mirrors = {"https://m1/", "https://m2/"};
  config.api_hosts = {"https://api/"};
  config.game.steam_appid = 1;
  config.game.requirements = "Steam";
  config.launch.linux = LaunchCmd{"x", {"{game}"}, "hint"};
  config.launcher_update = LauncherUpdate{"2.0.0", "New", {{"linux", "https://l/"}, {"all", "https://a/"}}};
  ComponentOption option{"fps", "FPS", "cfg/a.ini", "Video", "Fps", true, "Group", "on", "off",
                         {OptionChoice{"30", "Thirty"}, OptionChoice{"60", {}}}, "60"};
  config.components = {Component{"hud", "HUD", {}, "1.0", true, true, "ui", "hud.dll", {option}, {}, {"bin/x.dll"}}};

  nlohmann::json written = config;
  auto back = parse_launcher_config(written.dump());
  ASSERT_TRUE(back) << back.error().text;
  // Comparing both the parsed config and its rewritten JSON shows nothing is lost, including an
  // empty subtitle versus an unset text, quotes, newlines and event JSON.
  EXPECT_EQ(*back, config);
  EXPECT_EQ(nlohmann::json(*back), written);

  // A copy is independent of its source.
  LauncherConfig copy = config;
  // The changed choice is nested three levels deep, inside component, option and choice lists.
  copy.components[0].options[0].choices[0].value = "changed";
  EXPECT_EQ(config.components[0].options[0].choices[0].value, "30");
}

TEST(Catalogue, EffectiveOptionsPreferANonEmptySettingsList) {
  Component both;
  // A non-empty settings list wins over options.
  both.options = {ComponentOption{.id = "from_options"}};
  both.settings = {ComponentOption{.id = "from_settings"}};
  ASSERT_EQ(both.effective_options().size(), 1u);
  EXPECT_EQ(both.effective_options()[0].id, "from_settings");

  // An empty settings list falls back to options, here after parsing.
  auto read = parse_launcher_config(R"({"components":[{"options":[{"id":"o"}],"settings":[]}]})");
  ASSERT_TRUE(read) << read.error().text;
  ASSERT_EQ(read->components[0].effective_options().size(), 1u);
  EXPECT_EQ(read->components[0].effective_options()[0].id, "o");
}

}  // namespace
}  // namespace obryn
