/*
 * Tests the VDF text parser and its two lookups. Each test parses a string with vdf_parse and then
 * inspects the tree, either through the show helper or through vdf_get and vdf_find. The table
 * test pins down how malformed input is read: unclosed braces, stray braces, dangling keys,
 * escapes and comments. The remaining tests check the depth cap, very deep nesting and oversized
 * input. They also check case-folded direct lookup and the order of the recursive search.
 */
#include "core/game/vdf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obryn {
namespace {

// Compact picture of a tree for table rows: {key=text,key={...}} in stored key order.
std::string show(const VdfObject& object) {
  std::string out = "{";
  bool first = true;
  // Iteration follows the object's stored key order, so the expected strings depend on it. The
  // "case differs" row shows that "A" comes before "a", which is byte order.
  for (const auto& [key, node] : object) {
    if (!first) out += ',';
    first = false;
    out += key + '=';
    // A node holds either text or an object. When text() is null, object() is assumed to be
    // non-null and is dereferenced.
    if (const std::string* text = node.text()) {
      out += *text;
    } else {
      out += show(*node.object());
    }
  }
  return out + '}';
}

// The name field labels the row in failure output and plays no part in the comparison.
struct ParseCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(VdfParse, Table) {
  const std::vector<ParseCase> cases = {
      {"empty", "", "{}"},
      {"only space and comments", " \t\r\n// a remark\n   // another", "{}"},
      {"unicode white space separates", "a\u00a0b\u3000c\u2028d", "{a=b,c=d}"},
      {"last value wins", "a 1 a 2", "{a=2}"},
      {"case differs keeps both, byte order", "a 1 A 2", "{A=2,a=1}"},
      {"quoted and bare are the same", "\"k\" v k2 \"v2\"", "{k=v,k2=v2}"},
      {"missing close brace", "k { x 1", "{k={x=1}}"},
      {"missing close braces nested", "a { b { c d", "{a={b={c=d}}}"},
      {"top-level close ends reading", "} k v", "{}"},
      {"top-level close after pairs", "a 1 } k v", "{a=1}"},
      {"key before close dropped", "k }", "{}"},
      {"key before inner close dropped", "o { a 1 k } b 2", "{b=2,o={a=1}}"},
      {"last token key dropped", "a 1 k", "{a=1}"},
      {"stray open brace", "k { { x 1 } y 2 }", "{k={x=1},y=2}"},
      {"stray open at top", "{ a 1 }", "{a=1}"},
      {"object replaced by later text", "k { x 1 } k t", "{k=t}"},
      {"text replaced by later object", "k t k { x 1 }", "{k={x=1}}"},
      {"backslash pair", R"("p" "C:\\Games")", R"({p=C:\Games})"},
      {"escapes n t quote other", R"(k "a\nb\tc\"d\re")", "{k=a\nb\tc\"dre}"},
      {"trailing backslash dropped", "k \"ab\\", "{k=ab}"},
      {"unterminated quote runs to end", "k \"a b\n} c", "{k=a b\n} c}"},
      {"line break inside quotes", "k \"a\nb\"", "{k=a\nb}"},
      {"comment after pair", "key value // remark\nx y", "{key=value,x=y}"},
      {"comment eats close brace on its line", "k { a 1 // }\n b 2 }", "{k={a=1,b=2}}"},
      {"comment marks inside quotes are text", "k \"//no\"", "{k=//no}"},
      {"slash inside bare word", "a/b v", "{a/b=v}"},
      {"lone slash is a word", "/ v", "{/=v}"},
      {"slash then brace", "k /{ x 1", "{k=/,x=1}"},
      {"bare word ends at brace", "x{", "{x={}}"},
      {"bare word ends at quote", "a\"b\"", "{a=b}"},
      {"backslash plain in bare word", R"(k C:\n)", R"({k=C:\n})"},
      {"invalid bytes read as characters", "k \xff\xfe v 1", "{k=\xff\xfe,v=1}"},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ goes on after a mismatch, so one run reports every failing row, each tagged with
    // its name.
    EXPECT_EQ(show(vdf_parse(c.input)), c.expected) << c.name;
  }
}

TEST(VdfParse, DeepNestingIsCappedAndReadingGoesOn) {
  std::string input;
  // Ten levels past the cap, so the objects beyond the limit can be seen to be dropped, not kept.
  const std::size_t levels = kVdfMaxDepth + 10;
  for (std::size_t i = 0; i < levels; ++i) input += "k { ";
  input += "leaf v ";
  for (std::size_t i = 0; i < levels; ++i) input += "} ";
  input += "after 1";

  const VdfObject root = vdf_parse(input);
  std::size_t depth = 0;
  const VdfObject* at = &root;
  // Follows the chain of "k" children and counts the objects until a level has no "k". That count
  // must equal the cap exactly.
  while (const VdfNode* k = vdf_get(*at, "k")) {
    ASSERT_NE(k->object(), nullptr);
    at = k->object();
    ++depth;
  }
  EXPECT_EQ(depth, kVdfMaxDepth);
  EXPECT_TRUE(at->empty()) << "the over-deep object must be dropped whole";
  ASSERT_NE(vdf_get(root, "after"), nullptr) << "braces must still pair up past the cap";
  EXPECT_EQ(*vdf_get(root, "after")->text(), "1");
}

TEST(VdfParse, HostileNestingDoesNotExhaustTheStack) {
  std::string input;
  // One million unclosed "a{" pairs. The test passes if parsing and the later search both return;
  // looking up an absent key forces vdf_find to walk the whole kept tree.
  for (int i = 0; i < 1'000'000; ++i) input += "a{";
  const VdfObject root = vdf_parse(input);
  EXPECT_EQ(vdf_find(root, "zz"), nullptr);
}

TEST(VdfParse, OversizedInputIsNotRead) {
  std::string input = "k v ";
  // Pads to one byte over the limit. Because a valid pair sits at the start, an empty result shows
  // the input is refused whole, not cut short.
  input.resize(kVdfMaxInput + 1, ' ');
  EXPECT_TRUE(vdf_parse(input).empty());
}

TEST(VdfGet, FoldsOnlyAsciiLettersAndTakesFirstInKeyOrder) {
  // "A 1" and "a 2" both match "a". The lookup returns "1" because "A" comes first in byte order.
  const VdfObject root = vdf_parse("A 1 a 2 \xc3\x84 x b { } x@ y");
  ASSERT_NE(vdf_get(root, "a"), nullptr);
  EXPECT_EQ(*vdf_get(root, "a")->text(), "1");
  EXPECT_EQ(vdf_get(root, "\xc3\xa4"), nullptr) << "non-ASCII letters are not folded";
  // '@' and '`' differ only by the 0x20 bit, as upper and lower case letters do. A lookup that
  // folded by that bit alone would wrongly match "x@".
  EXPECT_EQ(vdf_get(root, "X`"), nullptr) << "only A-Z and a-z fold";
  EXPECT_NE(vdf_get(root, "X@"), nullptr);
  EXPECT_EQ(vdf_get(root, "x"), nullptr) << "lengths must match";
  ASSERT_NE(vdf_get(root, "B"), nullptr);
  EXPECT_NE(vdf_get(root, "B")->object(), nullptr);
}

TEST(VdfFind, DirectChildWinsThenPreOrderAndTextsPassedOver) {
  {
    // The direct child "A" is text, so it is passed over, and the search finds the object under
    // "B".
    const VdfObject root = vdf_parse("A t B { a { } }");
    const VdfObject* hit = vdf_find(root, "a");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit, vdf_get(*vdf_get(root, "B")->object(), "a")->object());
  }
  {
    // The deep match under "a" comes first in pre-order, but a direct match wins.
    const VdfObject root = vdf_parse("a { x { t { deep 1 } } } t { direct 1 }");
    const VdfObject* hit = vdf_find(root, "T");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->count("direct"), 1u);
  }
  {
    // Neither root child is named "t". Pre-order visits all of "a" before "b", so the deep match
    // wins.
    const VdfObject root = vdf_parse("a { x { t { deep 1 } } } b { t { later 1 } }");
    const VdfObject* hit = vdf_find(root, "t");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->count("deep"), 1u);
  }
  {
    // Both nodes named "t" hold text, and the search returns only objects.
    const VdfObject root = vdf_parse("a { t text } t text");
    EXPECT_EQ(vdf_find(root, "t"), nullptr);
  }
}

TEST(VdfParse, ReadsSteamConfigShapes) {
  const VdfObject config = vdf_parse(R"("InstallConfigStore"
{
	"Software"
	{
		"Valve"
		{
			"Steam"
			{
				"CompatToolMapping"
				{
					"56400"
					{
						"name"		"proton_8"
						"config"		""
						"priority"		"250"
					}
				}
			}
		}
	}
})");
  // The lowercase query finds "CompatToolMapping", so vdf_find also ignores ASCII case.
  const VdfObject* mapping = vdf_find(config, "compattoolmapping");
  ASSERT_NE(mapping, nullptr);
  const VdfNode* app = vdf_get(*mapping, "56400");
  ASSERT_NE(app, nullptr);
  ASSERT_NE(app->object(), nullptr);
  const VdfNode* name = vdf_get(*app->object(), "name");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(name->text(), nullptr);
  EXPECT_EQ(*name->text(), "proton_8");
  // An empty quoted value still yields a text node, holding the empty string.
  EXPECT_EQ(*vdf_get(*app->object(), "config")->text(), "");
}

}  // namespace
}  // namespace obryn
