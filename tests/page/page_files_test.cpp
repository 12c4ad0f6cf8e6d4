// The page's own files as the page receives them: served byte for byte from the embedded
// table, the four font faces loaded from fonts.css, the race pictures and the random mark
// shown under the page's security policy.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/page/page_test.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;

// The page table: every file the page may have.
const std::set<std::string> page_table = {
    "index.html", "app.js", "style.css", "fonts.css",
    "fonts/cinzel-700.ttf", "fonts/cinzel-900.ttf", "fonts/spectral-400.ttf", "fonts/spectral-600.ttf",
    "races/space_marines.png", "races/chaos_marines.png", "races/eldar.png", "races/orks.png",
    "races/tyranids.png", "races/imperial_guard.png", "races/t_tau.png", "races/z_unecron.png",
    "races/ordo_malleus.png"};

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// Fetches a path of the page; answers {status, type, sha256} or {error}.
constexpr const char* fetch_js = R"JS(
  const done = arguments[arguments.length - 1];
  (async () => {
    const r = await fetch(arguments[0]);
    const bytes = await r.arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return { status: r.status, type: r.headers.get('Content-Type'),
             sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
  })().then(done, (e) => done({ error: String(e) }));
)JS";

using PageFilesTest = PageTest;

TEST_F(PageFilesTest, EveryBuiltFileIsServedByteForByteAndNothingElse) {
  const fs::path staged = OBRYN_PAGE_DIR;
  std::set<std::string> built;
  for (const auto& e : fs::recursive_directory_iterator(staged))
    if (e.is_regular_file()) built.insert(e.path().lexically_relative(staged).generic_string());
  ASSERT_FALSE(built.empty());
  for (const auto& rel : built) {
    SCOPED_TRACE(rel);
    EXPECT_TRUE(page_table.contains(rel)) << "not a page file";
    auto r = page().session().execute_async(fetch_js, {rel});
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(r->contains("error")) << r->dump();
    EXPECT_EQ((*r)["status"], 200);
    EXPECT_EQ((*r)["sha256"], sha256_hex(read_file(staged / rel)));
  }
  // The script's sources and anything outside the table are not served.
  for (const std::string rel : {"src/08-races.js", "races/sisters.png", "fonts/OFL.txt", "index.htm"}) {
    auto r = page().session().execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const xhr = new XMLHttpRequest();
      xhr.onload = () => done(xhr.status);
      xhr.onerror = () => done('failed');
      xhr.open('GET', arguments[0]);
      xhr.send();
    )JS",
                                            {rel});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "failed") << rel;
  }
}

TEST_F(PageFilesTest, FontSheetLoadsTheFourFacesAndSpectralSpeaksRussian) {
  // The document links fonts.css; a document without the link gets it here, so the faces are
  // checked either way.
  auto faces = page().session().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    (async () => {
      if (!document.querySelector('link[rel="stylesheet"][href="fonts.css"]')) {
        const link = document.createElement('link');
        link.rel = 'stylesheet';
        link.href = 'fonts.css';
        const loaded = new Promise((ok, fail) => { link.onload = ok; link.onerror = fail; });
        document.head.appendChild(link);
        await loaded;
      }
      await Promise.all(['700 20px Cinzel', '900 20px Cinzel', '400 20px Spectral', '600 20px Spectral']
        .map((f) => document.fonts.load(f)));
      await document.fonts.ready;
      const faces = Array.from(document.fonts)
        .filter((f) => f.status === 'loaded')
        .map((f) => f.family.replace(/"/g, '') + ' ' + f.weight).sort();
      // A face covers a text when the fallback named after it makes no difference.
      const ctx = document.createElement('canvas').getContext('2d');
      const width = (font, text) => { ctx.font = font; return ctx.measureText(text).width; };
      const covers = (face, text) => width(face + ', monospace', text) === width(face + ', serif', text);
      const latin = 'PlayÉté', russian = 'ИграйЖЁщ';
      return { faces: faces, covers: [
        covers('400 40px Spectral', latin), covers('400 40px Spectral', russian),
        covers('600 40px Spectral', latin), covers('600 40px Spectral', russian),
        covers('700 40px Cinzel', latin), covers('900 40px Cinzel', latin),
        covers('700 40px Cinzel', russian)] };
    })().then(done, (e) => done({ error: String(e) }));
  )JS");
  ASSERT_TRUE(faces) << faces.error();
  ASSERT_FALSE(faces->contains("error")) << faces->dump();
  EXPECT_EQ((*faces)["faces"],
            (nlohmann::json{"Cinzel 700", "Cinzel 900", "Spectral 400", "Spectral 600"}));
  // Spectral draws Latin and Cyrillic itself; Cinzel has no Cyrillic, so Russian headings
  // come from the next face of the stack.
  EXPECT_EQ((*faces)["covers"], (nlohmann::json{true, true, true, true, true, true, false}));
}

TEST_F(PageFilesTest, RacePicturesAndTheRandomMarkShowUnderThePagePolicy) {
  auto shown = page().session().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const show = (src) => new Promise((ok) => {
      const img = new Image();
      img.onload = () => ok([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => ok('failed');
      img.src = src;
      document.body.appendChild(img);
    });
    (async () => {
      const out = {};
      for (const race of RACES) out[race] = await show('races/' + race + '.png');
      out.random = await show(RACE_RANDOM_MARK);
      out.unknown = await show('races/sisters.png');
      return out;
    })().then(done, (e) => done({ error: String(e) }));
  )JS");
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_FALSE(shown->contains("error")) << shown->dump();
  for (const char* race : {"space_marines", "chaos_marines", "eldar", "orks", "tyranids", "imperial_guard",
                           "t_tau", "z_unecron", "ordo_malleus", "random"})
    EXPECT_EQ((*shown)[race], (nlohmann::json{64, 64})) << race;
  EXPECT_EQ((*shown)["unknown"], "failed");
}

}  // namespace
}  // namespace obryn::test
