// The embedded page against the files it was built from; no display needed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/shell/page/app_context.hpp"
#include "app/shell/page/page_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
// The staged page: ui/ as served, with the script parts joined into app.js.
const fs::path ui_dir = fs::path(OBRYN_PAGE_DIR);

// A SHA-256 digest is 32 bytes, which EVP_EncodeBlock turns into 44 Base64 characters plus a NUL,
// so 64 bytes is enough; n counts the characters without the NUL.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

// Set equality catches files missing from the embedding or extra in it. Each entry must also
// decompress to the file's bytes and be found again by its own path, as that very entry.
TEST(PageAssets, EveryFileOfUiIsEmbeddedAndDecompressesToItsBytes) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(ui_dir))
    if (e.is_regular_file()) on_disk.insert("/" + e.path().lexically_relative(ui_dir).generic_string());
  std::set<std::string> embedded;
  for (const PageAsset& a : page_assets().files) {
    SCOPED_TRACE(std::string(a.path));
    embedded.insert(std::string(a.path));
    auto bytes = decompress_page_asset(a);
    ASSERT_TRUE(bytes);
    // substr(1) drops the leading slash so the join stays under ui_dir.
    EXPECT_TRUE(*bytes == test::read_file(ui_dir / std::string(a.path.substr(1))));
    EXPECT_EQ(find_page_asset(page_assets().files, a.path), &a);
  }
  EXPECT_EQ(embedded, on_disk);
}

TEST(PageAssets, ScriptHashIsTheHashOfAppJs) {
  EXPECT_EQ(page_assets().script_hash, "sha256-" + sha256_base64(test::read_file(ui_dir / "app.js")));
  // Only index.html gets a script-src naming the hash; app.js gets the base policy unchanged.
  const std::string index_csp = page_csp_for("/index.html", page_assets().script_hash);
  EXPECT_EQ(index_csp, std::string(page_csp) + "; script-src 'self' '" +
                           std::string(page_assets().script_hash) + "'");
  EXPECT_EQ(page_csp_for("/app.js", page_assets().script_hash), page_csp);
}

TEST(PageAssets, DamagedDataIsNotServed) {
  const PageAsset* index = find_page_asset(page_assets().files, "/index.html");
  ASSERT_NE(index, nullptr);
  struct Case {
    const char* what;
    PageAsset asset;
  };
  // Each case keeps the path and spoils one thing: half the compressed bytes, or a recorded size
  // one below or above the true one.
  const Case cases[] = {
      {"truncated", {index->path, index->brotli.first(index->brotli.size() / 2), index->size}},
      {"longer than recorded", {index->path, index->brotli, index->size - 1}},
      {"shorter than recorded", {index->path, index->brotli, index->size + 1}},
  };
  for (const auto& c : cases) EXPECT_FALSE(decompress_page_asset(c.asset)) << c.what;
  // Lookup is by exact path, so a near miss and a path climbing out with ".." both find nothing.
  EXPECT_EQ(find_page_asset(page_assets().files, "/index.htm"), nullptr);
  EXPECT_EQ(find_page_asset(page_assets().files, "/../index.html"), nullptr);
}

TEST(PageAssets, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},         {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},           {"/fonts/cinzel-700.ttf", "font/ttf"},
      {"/races/orks.png", "image/png"},     {"/a.svg", "image/svg+xml"},
      {"/a.json", "application/json"},     {"/README", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(page_content_type(path), type) << path;
}

TEST(AppContext, UpdaterKeyAndEndpointsComeFromTheBuild) {
  const AppContext ctx = make_app_context(page_assets());
  EXPECT_EQ(ctx.app_config.updater.pubkey.size(), 152u);
  ASSERT_EQ(ctx.app_config.updater.endpoints.size(), 4u);
  EXPECT_TRUE(ctx.app_config.updater.endpoints[3].ends_with("/releases/latest/download/updater.json"));
  const WindowConfig* main = ctx.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->page, "index.html");
  // The icon has a shape: opaque inside, transparent at the corners.
  EXPECT_EQ(ctx.icon[3], 0);
  EXPECT_EQ(ctx.icon[(16 * window_icon_side + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace obryn
