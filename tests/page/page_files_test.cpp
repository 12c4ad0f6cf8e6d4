// The page's own files as the page receives them: exactly the page table, served byte for byte
// from the embedded files, the four font faces loaded from fonts.css, the race icons and the
// random mark shown under the page's security policy.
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

// Gives the SHA-256 of the bytes as lowercase hex, two characters per byte, the same form fetch_js
// builds inside the page, so the two strings compare directly; SHA-256 fills 32 bytes, giving 64
// characters.
std::string sha256_hex(const std::string& bytes) {
  // EVP_MAX_MD_SIZE fits the largest digest OpenSSL gives; len receives how many bytes were
  // actually written.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first, then low: a byte 0x05 gives "05" and 0xA7 gives "a7", which matches
    // padStart(2, '0') in the page.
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

// The staged directory must hold exactly the page table. Each of its files is then fetched through
// the page and hashed there, and the hash must match the file on disk. Paths outside the table
// must fail as requests.
TEST_F(PageFilesTest, EveryBuiltFileIsServedByteForByteAndNothingElse) {
  const fs::path staged = OBRYN_PAGE_DIR;
  std::set<std::string> built;
  // lexically_relative and generic_string give forward-slash paths such as "fonts/cinzel-700.ttf",
  // the form page_table uses and the relative URL the page fetches.
  for (const auto& e : fs::recursive_directory_iterator(staged))
    if (e.is_regular_file()) built.insert(e.path().lexically_relative(staged).generic_string());
  EXPECT_EQ(built, page_table);
  for (const auto& rel : built) {
    SCOPED_TRACE(rel);
    // rel arrives as arguments[0], and the result comes back through the callback passed last. A
    // fetch that throws is reported as {error}, so that is checked before status and hash.
    auto r = page().session().execute_async(fetch_js, {rel});
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(r->contains("error")) << r->dump();
    EXPECT_EQ((*r)["status"], 200);
    EXPECT_EQ((*r)["sha256"], sha256_hex(read_file(staged / rel)));
  }
  // The script's sources and anything outside the table are not served.
  for (const std::string rel : {"src/08-races.js", "races/sisters.png", "fonts/OFL.txt", "index.htm"}) {
    // This request reports a refused path as 'failed' through onerror. Any HTTP answer, even 404,
    // reaches onload with its status number and so fails the expectation.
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
  // The stylesheet check comes first because the faces are only expected when fonts.css is the
  // first sheet. A face covers a text when its width is the same whether monospace or serif is the
  // fallback after it, since then no glyph fell through to the fallback.
  auto faces = page().session().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    (async () => {
      const sheets = Array.from(document.querySelectorAll('link[rel="stylesheet"]'), (l) => l.getAttribute('href'));
      if (sheets[0] !== 'fonts.css') return { error: 'the document loads ' + JSON.stringify(sheets) };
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
  // Only faces whose status is "loaded" are listed, with quotes stripped and the list sorted. A
  // face that fonts.css names but that fails to load drops out of the list.
  EXPECT_EQ((*faces)["faces"],
            (nlohmann::json{"Cinzel 700", "Cinzel 900", "Spectral 400", "Spectral 600"}));
  // Spectral draws Latin and Cyrillic itself; Cinzel has no Cyrillic, so Russian headings
  // come from the next face of the stack.
  EXPECT_EQ((*faces)["covers"], (nlohmann::json{true, true, true, true, true, true, false}));
}

TEST_F(PageFilesTest, RaceIconsShowEachRaceAndTheRandomMarkForAnyOther) {
  // An answer holding only lang starts the page in English, so the titles below are compared in
  // English.
  page().set_answer("get_status", {{"lang", "en"}});
  page().reload();
  // Each race's raceImg markup is appended and its image awaited. The result is its natural size,
  // src and title, or 'failed' on error. An image already complete with a width resolves at once,
  // and the empty race is stored under the key "none".
  auto shown = page().session().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const box = document.createElement('div');
    document.body.appendChild(box);
    const show = (race) => new Promise((ok) => {
      box.insertAdjacentHTML('beforeend', raceImg(race));
      const img = box.lastElementChild;
      const seen = () => ok({ size: [img.naturalWidth, img.naturalHeight], src: img.getAttribute('src'),
                              title: img.title });
      if (img.complete && img.naturalWidth) return seen();
      img.onload = seen;
      img.onerror = () => ok('failed');
    });
    (async () => {
      const out = {};
      for (const race of RACES.concat(['sisters', '', 'random'])) out[race || 'none'] = await show(race);
      return out;
    })().then(done, (e) => done({ error: String(e) }));
  )JS");
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_FALSE(shown->contains("error")) << shown->dump();
  const std::pair<const char*, const char*> races[] = {
      {"space_marines", "Space Marines"}, {"chaos_marines", "Chaos"}, {"eldar", "Eldar"},
      {"orks", "Orks"}, {"tyranids", "Tyranids"}, {"imperial_guard", "Imperial Guard"},
      {"t_tau", "Tau"}, {"z_unecron", "Necrons"}, {"ordo_malleus", "Ordo Malleus"}};
  for (const auto& [race, name] : races) {
    SCOPED_TRACE(race);
    // Every known race needs a 64 by 64 icon loaded from its own file in the page table, titled
    // with its display name.
    EXPECT_EQ((*shown)[race]["size"], (nlohmann::json{64, 64}));
    EXPECT_EQ((*shown)[race]["src"], std::string("races/") + race + ".png");
    EXPECT_EQ((*shown)[race]["title"], name);
  }
  // The mark is read from the page rather than written here. Unknown, empty and "random" races
  // must all show it at 64 by 64 under the title "Random race".
  const std::string mark = page().run("return RACE_RANDOM_MARK;").get<std::string>();
  for (const char* other : {"sisters", "none", "random"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ((*shown)[other]["size"], (nlohmann::json{64, 64}));
    EXPECT_EQ((*shown)[other]["src"], mark);
    EXPECT_EQ((*shown)[other]["title"], "Random race");
  }
}

}  // namespace
}  // namespace obryn::test
