/*
 * Functions behind the embedded page's files: finding a file, decompressing it, and choosing its
 * content type and security policy. Each works only from its arguments, so the scheme handler
 * calls them in turn for one request and takes type and policy from the same path.
 */
#include "app/shell/page/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace obryn {

const PageAsset* find_page_asset(std::span<const PageAsset> assets, std::string_view path) {
  // The table must be sorted by path. lower_bound returns the first entry not below `path`, so a
  // request for "/app.css" lands on "/app.js" and is refused by the exact-match check.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const PageAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_page_asset(const PageAsset& asset) {
  std::string out(asset.size, '\0');
  size_t out_size = out.size();
  // One extra byte of room would hide a file longer than recorded; the exact size must match.
  BrotliDecoderResult r = BrotliDecoderDecompress(
      asset.brotli.size(), asset.brotli.data(), &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) return std::nullopt;
  return out;
}

std::string_view page_content_type(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  };
  // The first suffix that matches wins. "/data.json" does not end with ".js", so it still gets
  // application/json.
  for (const auto& t : types)
    if (path.ends_with(t.ext)) return t.mime;
  return "application/octet-stream";
}

std::string page_csp_for(std::string_view path, std::string_view script_hash) {
  std::string csp(page_csp);
  // Only the document gets a script-src addition. Other files keep the base policy unchanged.
  if (path == "/index.html") {
    csp += "; script-src 'self' '";
    csp += script_hash;
    csp += "'";
  }
  return csp;
}

}  // namespace obryn
