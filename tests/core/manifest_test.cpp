#include "core/manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/manifest/utf8.hpp"
#include "tests/support/manifest_builder.hpp"

namespace obryn {
namespace {

using test::RawChunk;
using test::RawFile;
using test::RawManifest;
using test::write_manifest;

RawManifest valid_raw() {
  RawManifest m;
  m.version = "2.3.1";
  RawFile a;
  a.path = "GameAssets/Data/obryn.sga";
  a.size = 70000;
  for (std::size_t k = 0; k < 32; ++k) a.sha256[k] = static_cast<std::uint8_t>(k * 7 + 1);
  a.chunks = {{65536, 0x1122334455667788ULL}, {4464, 0xFFFFFFFFFFFFFFFFULL}};
  RawFile b;
  b.path = "bin/obryn.module";
  b.size = 0;
  m.files = {a, b};
  return m;
}

RawManifest with_path(std::string path) {
  RawManifest m = valid_raw();
  m.files[1].path = std::move(path);
  return m;
}

TEST(ParseManifest, ReadsEveryFieldOfAValidManifest) {
  auto parsed = parse_manifest(write_manifest(valid_raw()));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  EXPECT_EQ(parsed->version, "2.3.1");
  ASSERT_EQ(parsed->files.size(), 2u);
  const ManifestFile& a = parsed->files[0];
  EXPECT_EQ(a.path, "GameAssets/Data/obryn.sga");
  EXPECT_EQ(a.size, 70000u);
  EXPECT_EQ(a.sha256[0], 1);
  EXPECT_EQ(a.sha256[31], 31 * 7 + 1);
  EXPECT_EQ(a.chunks, (std::vector<ChunkRef>{{0x1122334455667788ULL, 65536}, {0xFFFFFFFFFFFFFFFFULL, 4464}}));
  EXPECT_EQ(parsed->files[1].path, "bin/obryn.module");
  EXPECT_TRUE(parsed->files[1].chunks.empty());
}

TEST(ParseManifest, ChunkRecordIsLengthThenIdLittleEndian) {
  std::string bytes = "OBUPD001";
  bytes += std::string("\x01\x00\x00\x00", 4) + "7";
  bytes += std::string("\x01\x00\x00\x00", 4);                 // one file
  bytes += std::string("\x01\x00", 2) + "f";                   // path "f"
  bytes += std::string("\x10\x00\x00\x00\x00\x00\x00\x00", 8);  // size 16
  bytes += std::string(32, '\xAB');
  bytes += std::string("\x01\x00\x00\x00", 4);  // one chunk
  bytes += std::string("\x10\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 12);
  auto parsed = parse_manifest(bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  ASSERT_EQ(parsed->files.size(), 1u);
  EXPECT_EQ(parsed->files[0].size, 16u);
  EXPECT_EQ(parsed->files[0].chunks, (std::vector<ChunkRef>{{1, 16}}));
}

TEST(ParseManifest, AcceptedShapes) {
  struct Row {
    const char* name;
    RawManifest raw;
  };
  RawManifest longest;
  longest.version = std::string(64, '9');
  RawManifest empty_version;
  empty_version.version = "";
  RawManifest trailing = valid_raw();
  trailing.trailing = "OBUPD001 and anything else \xFF\xFE";
  const std::vector<Row> rows = {
      {"64-byte version, no files", longest},
      {"empty version", empty_version},
      {"trailing bytes", trailing},
      {"names with single dots", with_path("Mods/obryn.v2/readme.first.txt")},
      {"dot-led file name", with_path("cfg/.hidden")},
      {"non-ASCII names", with_path("Données/ëxtra.bin")},
      {"version with + _ -", [] { RawManifest m; m.version = "1.4.7-rc_2+build.9"; return m; }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_manifest(write_manifest(row.raw));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    EXPECT_EQ(parsed->version, row.raw.version);
    ASSERT_EQ(parsed->files.size(), row.raw.files.size());
    for (std::size_t i = 0; i < row.raw.files.size(); ++i) EXPECT_EQ(parsed->files[i].path, row.raw.files[i].path);
  }
}

TEST(ParseManifest, RoundTripsWhatTheBuilderWrites) {
  Manifest m;
  m.version = "0.9";
  for (int i = 0; i < 50; ++i) {
    ManifestFile f;
    f.path = "dir" + std::to_string(i % 5) + "/file" + std::to_string(i);
    f.size = static_cast<std::uint64_t>(i) << 33;
    f.sha256.fill(static_cast<std::uint8_t>(i));
    for (int c = 0; c < i; ++c) f.chunks.push_back({static_cast<std::uint64_t>(c) * 0x9E3779B97F4A7C15ULL, 4096u + c});
    m.files.push_back(std::move(f));
  }
  auto parsed = parse_manifest(write_manifest(m));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  EXPECT_EQ(*parsed, m);
}

// Each row breaks one thing; the first failure in reading order is the one reported.
TEST(ParseManifest, Failures) {
  struct Row {
    const char* name;
    std::function<std::string()> bytes;
    std::string error;
  };
  auto raw = [](std::function<void(RawManifest&)> mutate) {
    return [mutate] {
      RawManifest m = valid_raw();
      mutate(m);
      return write_manifest(m);
    };
  };
  auto cut = [](std::size_t n) {
    return [n] { return write_manifest(valid_raw()).substr(0, n); };
  };
  auto path = [](std::string p) { return [p] { return write_manifest(with_path(p)); }; };
  const std::string header_len("OBUPD001\x05\x00\x00\x00" "2.3.1", 17);
  const std::string unsafe = "unsafe path in manifest: ";

  const std::vector<Row> rows = {
      {"no bytes", cut(0), "manifest truncated"},
      {"7 bytes", [] { return std::string("OBUPD00"); }, "manifest truncated"},
      {"magic alone", [] { return std::string("OBUPD001"); }, "manifest truncated"},
      {"8 other bytes", [] { return std::string("NOTOBRYN"); }, "not an Obryn manifest"},
      {"other magic before a valid body", raw([](RawManifest& m) { m.magic = "OBUPD002"; }), "not an Obryn manifest"},
      {"version length cut short", cut(11), "manifest truncated"},
      {"version length 65", raw([](RawManifest& m) { m.version_len = 65; }), "bad version"},
      {"version length 65, nothing after", [] { return std::string("OBUPD001\x41\x00\x00\x00", 12); }, "bad version"},
      {"huge version length", raw([](RawManifest& m) { m.version_len = 0xFFFFFFFF; }), "bad version"},
      {"version text cut short", cut(14), "manifest truncated"},
      {"version not UTF-8",
       raw([](RawManifest& m) { m.version = "1\xC3\x28"; }),
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"version ends inside a sequence",
       [] { return std::string("OBUPD001\x03\x00\x00\x00" "1\xE2\x82", 15); },
       "incomplete utf-8 byte sequence from index 1"},
      {"version with a slash", raw([](RawManifest& m) { m.version = "1/2"; }), "bad version"},
      {"version climbing up", raw([](RawManifest& m) { m.version = "..x"; }), "bad version"},
      {"version that is a dot", raw([](RawManifest& m) { m.version = "."; }), "bad version"},
      {"version with a space", raw([](RawManifest& m) { m.version = "1 2"; }), "bad version"},
      {"version with a backslash", raw([](RawManifest& m) { m.version = "a\\b"; }), "bad version"},
      {"non-ASCII version", raw([](RawManifest& m) { m.version = "vé"; }), "bad version"},
      {"file count missing", [header_len] { return header_len; }, "manifest truncated"},
      {"file count cut short", cut(19), "manifest truncated"},
      {"forged file count without records",
       [header_len] { return header_len + std::string("\x00\x28\x6B\xEE", 4); },  // 4,000,000,000
       "manifest truncated"},
      {"one file more than present", raw([](RawManifest& m) { m.file_count = 3; }), "manifest truncated"},
      {"path length cut short", cut(22), "manifest truncated"},
      {"path runs past the end", raw([](RawManifest& m) {
         m.files.resize(1);
         m.files[0].path_len = 0xFFFF;
       }),
       "manifest truncated"},
      {"path not UTF-8", path("bin/\xFF.dll"), "invalid utf-8 sequence of 1 bytes from index 4"},
      {"bad UTF-8 wins over an unsafe path", path("../\xC0\x80"), "invalid utf-8 sequence of 1 bytes from index 3"},
      {"climbing path", path("bin/../../etc/passwd"), unsafe + "bin/../../etc/passwd"},
      {"two dots inside a name", path("bin/a..b"), unsafe + "bin/a..b"},
      {"leading two dots", path("../x"), unsafe + "../x"},
      {"absolute path", path("/etc/passwd"), unsafe + "/etc/passwd"},
      {"backslash", path("bin\\x.dll"), unsafe + "bin\\x.dll"},
      {"drive letter", path("C:/Windows/x.dll"), unsafe + "C:/Windows/x.dll"},
      {"colon in a name", path("bin/x.dll:stream"), unsafe + "bin/x.dll:stream"},
      {"empty path", path(""), unsafe},
      {"empty name in the middle", path("bin//x.dll"), unsafe + "bin//x.dll"},
      {"trailing slash", path("bin/"), unsafe + "bin/"},
      {"path that is a dot", path("."), unsafe + "."},
      {"dot name", path("bin/./x.dll"), unsafe + "bin/./x.dll"},
      {"NUL inside the path", path(std::string("bin/x\0.dll", 10)), unsafe + std::string("bin/x\0.dll", 10)},
      {"unsafe path wins over a later truncation",
       [] { return write_manifest(with_path("../x")).substr(0, write_manifest(with_path("../x")).size() - 1); },
       unsafe + "../x"},
      {"size cut short", [] {
         std::string b = write_manifest(with_path("p"));
         return b.substr(0, b.size() - 4 - 32 - 1);
       },
       "manifest truncated"},
      {"digest cut short", [] {
         std::string b = write_manifest(with_path("p"));
         return b.substr(0, b.size() - 4 - 1);
       },
       "manifest truncated"},
      {"chunk count cut short", [] {
         std::string b = write_manifest(with_path("p"));
         return b.substr(0, b.size() - 1);
       },
       "manifest truncated"},
      {"chunk records run past the end", raw([](RawManifest& m) {
         m.files.resize(1);
         m.files[0].chunks.push_back({1, 2});  // three records present
         m.files[0].chunk_count = 4;
         m.trailing = std::string(11, 'x');  // not enough for a fourth
       }),
       "manifest truncated"},
      {"forged chunk count", raw([](RawManifest& m) {
         m.files.resize(1);
         m.files[0].chunk_count = 0xFFFFFFFF;
       }),
       "manifest truncated"},
      {"second file broken after a good first", raw([](RawManifest& m) { m.files[1].chunk_count = 1; }),
       "manifest truncated"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_manifest(row.bytes());
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text, row.error);
  }
}

TEST(Utf8Error, NamesTheBadSequenceAndWhereItStarts) {
  struct Row {
    std::string text;
    std::optional<std::string> error;
  };
  const std::vector<Row> rows = {
      {"", std::nullopt},
      {"plain ASCII", std::nullopt},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", std::nullopt},  // é € 😀 U+10FFFF
      {"a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xF5\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
      {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // wrong second byte before the end
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(utf8_error(row.text), row.error);
  }
}

}  // namespace
}  // namespace obryn
