#pragma once
// The page's files, compiled into the program by tools/embed_assets.
#include <cstddef>
#include <span>
#include <string_view>

namespace obryn {

struct PageAsset {
  std::string_view path;                   // "/index.html"
  std::span<const unsigned char> brotli;   // the file compressed with brotli
  std::size_t size;                        // bytes after decompression
};

struct PageAssetTable {
  std::span<const PageAsset> files;  // sorted by path
  std::string_view script_hash;      // SHA-256 of "/app.js": "sha256-" followed by base64
};

const PageAssetTable& page_assets();

}  // namespace obryn
