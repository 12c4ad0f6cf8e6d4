/*
 * Tests load_manifest against a loopback HTTP server and a temporary game folder. The test
 * Publisher signs manifests with the test key and serves each as a manifest plus a signature file.
 * The tests check version-id validation, fetching and verifying the pair, caching it under
 * .obryn_cache/manifests, reuse of a valid cached pair, refetching a damaged one, error kinds and
 * texts, and the cancel flag carried by the mirror list.
 */
#include "core/update/load_manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/game_folder.hpp"
#include "tests/support/manifest_builder.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/signing.hpp"

namespace obryn {
namespace {

using test::Answer;
using test::LoopbackServer;

// Two files, one of 9000 bytes, give the manifest more than a trivial body.
const test::FileSet kFiles = {{"Obryn/Obryn.module", "module text"}, {"Obryn/data/a.sga", std::string(9000, 'a')}};

net::MirrorList mirrors_of(const std::vector<std::string>& bases) { return net::make_mirror_list(bases); }

// True if either half of the pair exists, so a failure that left only one file behind still shows
// up.
bool cached(const test::GameFolder& game, const std::string& version) {
  return game.has(".obryn_cache/manifests/" + version + ".manifest") ||
         game.has(".obryn_cache/manifests/" + version + ".manifest.sig");
}

// Empty ids, ids containing "..", slashes, backslashes or spaces are rejected before any request
// is sent or any folder is made.
TEST(LoadManifest, BadVersionIdsTouchNeitherDiskNorNetwork) {
  LoopbackServer server;
  test::GameFolder game;
  for (std::string id : {"", "..", "1..2", "a../b", "../x", "a/b", "/abs", "a\\b", "1 2"}) {
    auto list = mirrors_of({server.base_url()});
    auto got = load_manifest(game.path(), list, id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error(), UpdateError::other("bad version id")) << id;
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(game.has(".obryn_cache"));
}

// The pair is stored byte for byte as published.
TEST(LoadManifest, FetchesVerifiesAndCachesThePair) {
  LoopbackServer server;
  test::Publisher publisher(server);
  auto published = publisher.publish("1.2.3", kFiles);
  test::GameFolder game;
  auto list = mirrors_of({server.base_url()});
  auto got = load_manifest(game.path(), list, "1.2.3");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, published);
  EXPECT_EQ(game.read(".obryn_cache/manifests/1.2.3.manifest"), publisher.manifest_bytes("1.2.3"));
  EXPECT_EQ(game.read(".obryn_cache/manifests/1.2.3.manifest.sig"), publisher.signature("1.2.3"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(game / ".obryn_cache/manifests"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Sorted because directory_iterator gives no order. Exactly these two names means no temporary
  // or extra file is left behind.
  EXPECT_EQ(names, (std::vector<std::string>{"1.2.3.manifest", "1.2.3.manifest.sig"}));
}

// With only a closed port to fetch from and cancel already set, success shows a verified cached
// pair is used before the mirror list or the cancel flag is consulted.
TEST(LoadManifest, ValidCachedPairNeedsNoMirrorAndIgnoresCancel) {
  LoopbackServer server;
  test::Publisher publisher(server);
  auto published = publisher.publish("2.0", kFiles);
  test::GameFolder game;
  // A signature file as an editor saves it, with a line feed at the end, still verifies.
  game.file(".obryn_cache/manifests/2.0.manifest", publisher.manifest_bytes("2.0"));
  game.file(".obryn_cache/manifests/2.0.manifest.sig", publisher.signature("2.0") + "\n");
  test::ClosedPort closed;
  auto list = mirrors_of({closed.base_url()});
  list.cancel->store(true);
  auto got = load_manifest(game.path(), list, "2.0");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, published);
  EXPECT_EQ(server.request_count(), 0u);
}

// Every damaged cache leads to exactly two requests, for the manifest and the signature, and both
// cached files are overwritten with the good pair.
TEST(LoadManifest, DamagedCachedPairIsFetchedAgainAndReplaced) {
  LoopbackServer server;
  test::Publisher publisher(server);
  publisher.publish("2.9", kFiles);
  publisher.publish("3.0", kFiles);
  const std::string good = publisher.manifest_bytes("3.0");
  std::string flipped = good;
  // Flips the lowest bit of the middle byte, so the manifest differs from the signed bytes by one
  // bit.
  flipped[flipped.size() / 2] ^= 0x01;
  struct Row {
    std::string name;
    std::string manifest;
    std::string sig;
  };
  std::vector<Row> rows = {
      {"one bit changed", flipped, publisher.signature("3.0")},
      {"signature not UTF-8", good, publisher.signature("3.0") + "\xff"},
      {"signature missing", good, ""},
      // A genuine pair of an older version under the newer one's names: a rollback.
      {"older version's pair", publisher.manifest_bytes("2.9"), publisher.signature("2.9")},
  };
  for (const auto& row : rows) {
    test::GameFolder game;
    game.file(".obryn_cache/manifests/3.0.manifest", row.manifest);
    // An empty signature in a row means no signature file is written at all.
    if (!row.sig.empty()) game.file(".obryn_cache/manifests/3.0.manifest.sig", row.sig);
    // Cleared per row, so the count of two covers only this row's fetch.
    server.clear_requests();
    auto list = mirrors_of({server.base_url()});
    auto got = load_manifest(game.path(), list, "3.0");
    ASSERT_TRUE(got) << row.name << ": " << got.error().display();
    EXPECT_EQ(got->version, "3.0") << row.name;
    EXPECT_EQ(server.request_count(), 2u) << row.name;
    EXPECT_EQ(game.read(".obryn_cache/manifests/3.0.manifest"), good) << row.name;
    EXPECT_EQ(game.read(".obryn_cache/manifests/3.0.manifest.sig"), publisher.signature("3.0")) << row.name;
  }
}

// Each row uses a fresh server serving its own pair under 4.1. The load must fail with the row's
// exact error text and leave neither file of the pair cached.
TEST(LoadManifest, FailuresOfAFetchedManifestCacheNothing) {
  const std::string v = "4.1";
  Manifest other = test::manifest_of("4.0", kFiles);
  const std::string other_bytes = test::write_manifest(other);
  const std::string good_bytes = test::write_manifest(test::manifest_of(v, kFiles));
  // Dropping the last 5 bytes but signing the result validly means the manifest reader, not the
  // signature check, refuses it.
  const std::string truncated = good_bytes.substr(0, good_bytes.size() - 5);
  struct Row {
    std::string name;
    std::string manifest;
    std::string sig;
    std::string error;
  };
  std::vector<Row> rows = {
      {"signature over other bytes", good_bytes, test::sign_with_test_key(other_bytes),
       "manifest 4.1: signature is invalid"},
      {"signature not base64", good_bytes, "\xff\xfe not base64", "manifest 4.1: signature is invalid"},
      {"reader refuses", truncated, test::sign_with_test_key(truncated), "manifest truncated"},
      {"not a manifest", "hello", test::sign_with_test_key("hello"), "manifest truncated"},
      {"wrong magic", "XXXXXXXXXXXXXXXX", test::sign_with_test_key("XXXXXXXXXXXXXXXX"), "not an Obryn manifest"},
      {"other version", other_bytes, test::sign_with_test_key(other_bytes), "manifest version mismatch"},
  };
  for (const auto& row : rows) {
    LoopbackServer server;
    server.route("/" + v + ".manifest", Answer::ok(row.manifest));
    server.route("/" + v + ".manifest.sig", Answer::ok(row.sig));
    test::GameFolder game;
    auto list = mirrors_of({server.base_url()});
    auto got = load_manifest(game.path(), list, v);
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error(), UpdateError::other(row.error)) << row.name;
    EXPECT_FALSE(cached(game, v)) << row.name;
  }
}

TEST(LoadManifest, MirrorFailuresAndCancel) {
  LoopbackServer server;  // serves nothing: 404 for everything
  test::GameFolder game;
  {
    auto list = mirrors_of({server.base_url()});
    auto got = load_manifest(game.path(), list, "5.0");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, UpdateError::Kind::Network);
    // A network error names the mirror as host:port before the reason.
    EXPECT_TRUE(got.error().text.starts_with("127.0.0.1:" + std::to_string(server.port()) + ": "))
        << got.error().text;
  }
  {
    // The signature is missing: the manifest alone is never cached.
    LoopbackServer half;
    half.route("/5.0.manifest", Answer::ok(test::write_manifest(test::manifest_of("5.0", kFiles))));
    auto list = mirrors_of({half.base_url()});
    auto got = load_manifest(game.path(), list, "5.0");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, UpdateError::Kind::Network);
    // The 404 on the signature gives a network error, and no manifest file is cached.
    EXPECT_FALSE(cached(game, "5.0"));
  }
  {
    auto list = mirrors_of({server.base_url()});
    // Cancel set before the call gives the cancelled error without one request. No earlier block
    // cached 5.0, so the cache cannot answer either.
    list.cancel->store(true);
    server.clear_requests();
    auto got = load_manifest(game.path(), list, "5.0");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), UpdateError::cancelled());
    EXPECT_EQ(server.request_count(), 0u);
  }
}

// The first mirror 404s the manifest and the second serves it. The signature must then come from
// the second mirror only.
TEST(LoadManifest, SignatureComesFromTheMirrorThatServedTheManifest) {
  LoopbackServer empty, full;
  test::Publisher publisher(full);
  publisher.publish("6.0", kFiles);
  test::GameFolder game;
  auto list = mirrors_of({empty.base_url(), full.base_url()});
  ASSERT_TRUE(load_manifest(game.path(), list, "6.0"));
  auto to_empty = empty.requests();
  ASSERT_EQ(to_empty.size(), 1u);  // only the manifest was asked there (404, not flagged)
  EXPECT_EQ(to_empty[0].path, "/6.0.manifest");
  // The full mirror sees both the manifest and the signature request.
  EXPECT_EQ(full.request_count(), 2u);
}

TEST(LoadManifest, CacheThatCannotBeWrittenIsADiskError) {
  LoopbackServer server;
  test::Publisher publisher(server);
  publisher.publish("7.0", kFiles);
  test::GameFolder game;
  // A regular file where the cache folder belongs makes creating the folder fail.
  game.file(".obryn_cache", "a file where the cache folder belongs");
  auto list = mirrors_of({server.base_url()});
  auto got = load_manifest(game.path(), list, "7.0");
  ASSERT_FALSE(got);
  // A disk error that names the path relative to the game folder and ends with the system's
  // ENOTDIR message.
  EXPECT_EQ(got.error(), UpdateError::disk(".obryn_cache/manifests/7.0.manifest: cannot be written: Not a directory"));
}

}  // namespace
}  // namespace obryn
