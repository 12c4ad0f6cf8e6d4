/*
 * Tests load_cached_catalogue, which reads launcher.json and launcher.json.sig from a folder. It
 * yields a parsed catalogue only when the signature verifies against the exact catalogue bytes and
 * the text parses. Each case writes its files into a fresh temporary folder and compares snapshots
 * of the folder before and after. So the loader may not create, delete or rewrite any file, not
 * even on failure.
 */
#include "app/startup/cached_catalogue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/signing.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

// The trailing line feed is part of the signed bytes, which the "one line feed more" case relies
// on.
const std::string kCatalogue = "{\"schema\":5,\"channels\":[{\"id\":\"main\",\"version\":\"1.0\"}]}\n";

// Maps each file name to its contents, so two snapshots compare equal only when every name and
// every byte match.
std::set<std::pair<std::string, std::string>> snapshot(const fs::path& dir) {
  std::set<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files.emplace(entry.path().filename().string(), test::read_file(entry.path()));
  }
  return files;
}

TEST(CachedCatalogue, KeptOnlyWhenItsSignatureHoldsAndItReads) {
  struct Case {
    std::string name;
    std::optional<std::string> catalogue;  // launcher.json, if present
    std::optional<std::string> signature;  // launcher.json.sig, if present
    bool expected;
  };
  const std::string good_sig = test::sign_with_test_key(kCatalogue);
  const std::string unparsable = "{\"schema\":-1}";
  // A line feed after the signature text is tolerated, but one extra byte in the catalogue is not.
  // A non-UTF-8 byte in the signature, a signature by another key and a correctly signed catalogue
  // that does not parse all give nullptr.
  const std::vector<Case> cases = {
      {"signed and readable", kCatalogue, good_sig, true},
      {"signature text with line feed", kCatalogue, good_sig + "\n", true},
      {"no files", std::nullopt, std::nullopt, false},
      {"signature missing", kCatalogue, std::nullopt, false},
      {"catalogue missing", std::nullopt, good_sig, false},
      {"signature not UTF-8", kCatalogue, good_sig + "\xA0", false},
      {"one line feed more than was signed", kCatalogue + "\n", good_sig, false},
      {"signed by another key", kCatalogue, test::sign_base64(test::make_key_pair(), kCatalogue), false},
      {"signed but unparsable", unparsable, test::sign_with_test_key(unparsable), false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.catalogue) test::write_file(dir / "launcher.json", *c.catalogue);
    if (c.signature) test::write_file(dir / "launcher.json.sig", *c.signature);
    const auto before = snapshot(dir.path());

    auto config = load_cached_catalogue(dir.path());
    EXPECT_EQ(config != nullptr, c.expected) << c.name;
    EXPECT_EQ(snapshot(dir.path()), before) << c.name << ": the folder must stay as it was";
  }
}

TEST(CachedCatalogue, AnswersTheParsedCatalogue) {
  test::TempDir dir;
  test::write_file(dir / "launcher.json", kCatalogue);
  test::write_file(dir / "launcher.json.sig", test::sign_with_test_key(kCatalogue));
  auto config = load_cached_catalogue(dir.path());
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->schema, 5u);
  ASSERT_EQ(config->channels.size(), 1u);
  EXPECT_EQ(config->channels[0].id, "main");
  // The catalogue has no game entry, so game is default-constructed.
  EXPECT_EQ(config->game, GameInfo{});
}

// A folder that does not exist gives nullptr rather than an exception.
TEST(CachedCatalogue, MissingFolderGivesNoCatalogue) {
  test::TempDir dir;
  EXPECT_EQ(load_cached_catalogue(dir / "absent"), nullptr);
}

}  // namespace
}  // namespace obryn
