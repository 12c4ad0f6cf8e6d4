// Report sections: text, UTF-16, crash dumps, the budget and the sent record across uploads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "app/logs/report_sections.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;

std::string hex32(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < 32; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Lines of text with line numbers, so any cut shows where it happened.
std::string numbered(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += "line " + std::to_string(i) + " of the add-on log\n";
  out.resize(bytes);
  return out;
}

struct Run {
  std::string report;
  SectionsResult result;
};

std::vector<fs::path> paths_of(const std::vector<ReadLog>& files) {
  std::vector<fs::path> out;
  for (const auto& f : files) out.push_back(f.file.path);
  return out;
}

Run sections(const std::vector<fs::path>& paths, const SentRecord& previous = {}, const Redactions& r = {}) {
  Run run;
  run.result = append_file_sections(std::vector<LogFile>(paths.begin(), paths.end()), previous, run.report, r);
  return run;
}

TEST(ReportSections, LongLogIsSentFromItsTailThenIncrementally) {
  TempDir dir;
  const auto log = dir / "Obryn_DLLs" / "addon.log";
  fs::create_directories(log.parent_path());
  // A three-byte character straddles the cut point: the section starts after it.
  std::string body = numbered(300000);
  body.replace(300000 - 262144 - 1, 3, "\xe2\x82\xac");
  write_file(log, body);
  const std::string shown = log.string();

  auto first = sections({log});
  const std::string tail = body.substr(300000 - 262144 + 2);
  EXPECT_EQ(first.report, "=== " + shown + " (300000 bytes) ===\n" + tail + "\n\n");
  EXPECT_EQ(first.result.count, 1u);
  EXPECT_EQ(first.result.record.at(shown), (SentEntry{300000, hex32(body), true}));
  EXPECT_EQ(paths_of(first.result.logs_to_empty), std::vector<fs::path>{log});

  // Grown by 500 bytes: only those, with the note.
  const std::string more(500, 'n');
  write_file(log, body + more);
  auto second = sections({log}, parse_sent_record(sent_record_json(first.result.record)));
  EXPECT_EQ(second.report, "=== " + shown + " (300500 bytes, +500 new) ===\n" + more + "\n\n");
  EXPECT_EQ(second.result.record.at(shown).size, 300500);

  // Unchanged: no section, not counted, the entry stays.
  auto third = sections({log}, second.result.record);
  EXPECT_EQ(third.report, "");
  EXPECT_EQ(third.result.count, 0u);
  EXPECT_EQ(third.result.record.at(shown).size, 300500);

  // Rewritten from the start: whole again, without a note.
  write_file(log, "fresh start\n" + more);
  auto fourth = sections({log}, second.result.record);
  EXPECT_EQ(fourth.report, "=== " + shown + " (512 bytes) ===\nfresh start\n" + more + "\n\n");
}

TEST(ReportSections, ShrunkOrMismatchedRecordSendsWhole) {
  TempDir dir;
  const auto log = dir / "game.log";
  write_file(log, "abc\n");
  const std::string shown = log.string();
  for (const char* json : {R"({"P":[10,"616263"]})", R"({"P":[2,"ffff"]})", R"({"P":[-1,"6162630a"]})",
                           R"({"P":"x"})", "[1,2]", "not json"}) {
    std::string record = json;
    if (auto at = record.find('P'); at != std::string::npos) record.replace(at, 1, shown);
    auto run = sections({log}, parse_sent_record(record));
    EXPECT_EQ(run.report, "=== " + shown + " (4 bytes) ===\nabc\n\n\n") << json;
  }
}

TEST(ReportSections, SmallTxtIsNeverRecordedLargeTxtIs) {
  TempDir dir;
  const auto small = dir / "notes.txt";
  const auto large = dir / "big.TXT";
  write_file(small, std::string(100, 's'));
  write_file(large, numbered(262145));
  auto run = sections({small, large});
  EXPECT_EQ(run.result.count, 2u);
  EXPECT_FALSE(run.result.record.contains(small.string()));
  EXPECT_TRUE(run.result.record.contains(large.string()));
  EXPECT_TRUE(run.result.logs_to_empty.empty());
}

TEST(ReportSections, Utf16WithMarkIsDecodedAndAlwaysWhole) {
  TempDir dir;
  const auto log = dir / "dxdiag.log";
  // "Hé€", an emoji as a surrogate pair, an unpaired surrogate, then a dangling odd byte.
  const std::string bytes = std::string("\xff\xfe", 2) + std::string("H\0\xe9\0\xac\x20", 6) +
                            std::string("\x3d\xd8\x00\xde", 4) + std::string("\x00\xdc", 2) + "A";
  write_file(log, bytes);
  const std::string expected = "H\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd";
  auto first = sections({log});
  EXPECT_EQ(first.report, "=== " + log.string() + " (15 bytes) ===\n" + expected + "\n\n");
  EXPECT_FALSE(first.result.record.contains(log.string()));
  auto again = sections({log}, first.result.record);
  EXPECT_EQ(again.report, first.report);
}

TEST(ReportSections, LongUtf16KeepsItsLastSectionBytes) {
  TempDir dir;
  const auto log = dir / "wide.log";
  std::string bytes("\xff\xfe", 2);
  std::string expected;
  for (int i = 0; i < 400000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    bytes += c;
    bytes += '\0';
    expected += c;
  }
  write_file(log, bytes);
  auto run = sections({log});
  EXPECT_EQ(run.report, "=== " + log.string() + " (800002 bytes) ===\n" + expected.substr(400000 - 262144) + "\n\n");
}

TEST(ReportSections, DumpsSentOnceTooBigSkippedOwnExeIgnored) {
  TempDir dir;
  const auto exact = dir / "DOW2.exe.1.dmp";
  const auto big = dir / "DOW2.exe.2.mdmp";
  const auto own = dir / "Obryn.exe.3.dmp";
  write_file(exact, std::string(12582912, 'd'));
  write_file(big, std::string(12582913, 'd'));
  write_file(own, "o");
  auto run = sections({exact, big, own});
  EXPECT_EQ(run.report, "=== " + exact.string() + " (12582912 bytes, base64) ===\n" +
                            base64_encode(std::string(12582912, 'd')) + "\n\n=== " + big.string() +
                            " (12582913 bytes) — dump too big, skipped ===\n");
  EXPECT_EQ(run.result.count, 1u);
  EXPECT_EQ(paths_of(run.result.dumps_to_delete), (std::vector<fs::path>{exact, big}));
  EXPECT_EQ(run.result.record.at(big.string()), (SentEntry{12582913, "dump", true}));
  EXPECT_FALSE(run.result.record.contains(own.string()));

  // Still on disk at the next upload: skipped silently and no longer recorded; sent at the one after.
  auto next = sections({exact, big}, run.result.record);
  EXPECT_EQ(next.report, "");
  EXPECT_TRUE(next.result.record.empty());
  auto after = sections({exact}, next.result.record);
  EXPECT_EQ(after.result.count, 1u);
}

TEST(ReportSections, FullUploadSkipsTheRest) {
  TempDir dir;
  std::vector<fs::path> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(dir / ("d" + std::to_string(i) + "-dow2.dmp"));
    write_file(paths.back(), std::string(9000000, 'x'));  // 12,000,000 counted each
  }
  paths.push_back(dir / "late.log");
  write_file(paths.back(), "late");
  auto run = sections(paths);
  EXPECT_EQ(run.result.count, 3u);
  EXPECT_TRUE(run.report.ends_with("\n\n=== " + paths[3].string() + " (9000000 bytes) — skipped, upload is full ===\n=== " +
                                   paths[4].string() + " (4 bytes) — skipped, upload is full ===\n"));
  EXPECT_FALSE(run.result.record.contains(paths[4].string()));
}

TEST(ReportSections, EmptyLogUnreadableAndLinkedFiles) {
  TempDir dir;
  const auto empty = dir / "empty.log";
  write_file(empty, "");
  const auto target = dir / "elsewhere.txt";
  write_file(target, "private");
  const auto link = dir / "linked.log";
  fs::create_symlink(target, link);
  auto run = sections({dir / "missing.log", link, empty});
  EXPECT_EQ(run.report, "=== " + empty.string() + " (0 bytes) ===\n\n\n");
  EXPECT_EQ(run.result.count, 1u);
  auto again = sections({empty}, run.result.record);
  EXPECT_EQ(again.result.count, 1u);
}

TEST(ReportSections, SecretsAreRedacted) {
  TempDir dir;
  const auto log = dir / "community.log";
  write_file(log, "1700000000 claim token tok-123456 ok\n1700000001 again tok-123456\n");
  auto run = sections({log}, {}, Redactions{{"tok-123456"}});
  EXPECT_EQ(run.report.find("tok-123456"), std::string::npos);
  EXPECT_NE(run.report.find("claim token [redacted] ok"), std::string::npos);
}

const std::string kSecret = "c0a1e5d2b3f4a5968778695a4b3c2d1e0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Whether any 8 characters of the secret in a row went out (shorter runs turn up by chance).
// One pass over the report: a search per piece of the secret cost minutes for the long reports
// under the thread checker, which intercepts every memchr those searches make.
bool holds_part_of(const std::string& report, const std::string& secret) {
  std::unordered_set<std::string_view> pieces;
  for (std::size_t i = 0; i + 8 <= secret.size(); ++i) pieces.insert(std::string_view(secret).substr(i, 8));
  const std::string_view text(report);
  for (std::size_t i = 0; i + 8 <= text.size(); ++i)
    if (pieces.contains(text.substr(i, 8))) return true;
  return false;
}

// A long log is read from a little before its last 262,144 bytes; a secret at any place around
// that start or the section's cut is redacted whole, in UTF-8 as in UTF-16.
TEST(ReportSections, ASecretAcrossTheTailStartIsRedactedWhole) {
  constexpr std::size_t kChars = 300000;
  const std::size_t read_start = kChars - 262144 - 16;  // in characters, for both encodings
  TempDir dir;
  const auto log = dir / "community.log";
  const std::string body = numbered(kChars);
  const Redactions redactions{{"tok-short", kSecret}};
  // ASCII text as UTF-8, or as UTF-16LE without its byte order mark.
  auto encoded = [](const std::string& text, bool wide) {
    if (!wide) return text;
    std::string out(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) out[2 * i] = text[i];
    return out;
  };
  for (bool wide : {false, true}) {
    // The log is encoded once; each place of the secret then changes only the secret's bytes.
    const std::string head = wide ? std::string("\xff\xfe", 2) : std::string();
    const std::string encoded_body = head + encoded(body, wide);
    const std::string encoded_secret = encoded(kSecret, wide);
    for (std::size_t at = read_start - 70; at <= read_start + 16 + 70; ++at) {
      std::string bytes = encoded_body;
      bytes.replace(head.size() + at * (wide ? 2 : 1), encoded_secret.size(), encoded_secret);
      write_file(log, bytes);
      auto run = sections({log}, {}, redactions);
      ASSERT_EQ(run.result.count, 1u);
      EXPECT_FALSE(holds_part_of(run.report, kSecret)) << (wide ? "UTF-16 " : "UTF-8 ") << at;
    }
  }
}

// A log whose last upload ended inside a secret: neither that upload nor the next one sends
// any part of it, and the text around it still goes out.
TEST(ReportSections, ASecretAcrossAnIncrementalBoundaryIsRedactedInBothUploads) {
  TempDir dir;
  const auto log = dir / "community.log";
  const std::string shown = log.string();
  const Redactions redactions{{kSecret, "tok-short"}};
  const std::string before = "first line of the community log\nclaim with ";  // past the 32-byte mark
  for (std::size_t k = 1; k < kSecret.size(); ++k) {
    write_file(log, before + kSecret.substr(0, k));
    auto first = sections({log}, {}, redactions);
    EXPECT_EQ(first.report, "=== " + shown + " (" + std::to_string(before.size() + k) + " bytes) ===\n" + before +
                                "[redacted]\n\n")
        << k;
    write_file(log, before + kSecret + " ok\n");
    auto second = sections({log}, first.result.record, redactions);
    EXPECT_EQ(second.report, "=== " + shown + " (" + std::to_string(before.size() + 68) + " bytes, +" +
                                 std::to_string(68 - k) + " new) ===\n[redacted] ok\n\n\n")
        << k;
    EXPECT_FALSE(holds_part_of(first.report + second.report, kSecret)) << k;
  }
}

TEST(ReportSections, Base64AndRecordText) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\xfd\x00", 4)), "//79AA==");
  SentRecord r{{"/b", {5, "dump", true}}, {"/a", {0, "", true}}};
  EXPECT_EQ(sent_record_json(r), R"({"/a":[0,""],"/b":[5,"dump"]})");
  EXPECT_EQ(parse_sent_record(sent_record_json(r)), r);
}

}  // namespace
}  // namespace obryn::test
