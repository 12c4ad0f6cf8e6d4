#pragma once
// Serving the embedded page: lookup, decompression, content type and the security policy.
// Free of GTK so that it runs in tests without a display.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/page/page_assets.hpp"

namespace obryn {

// The policy every file of the page is served with.
inline constexpr std::string_view page_csp =
    "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:";
static_assert(page_csp.size() == 104);

const PageAsset* find_page_asset(std::span<const PageAsset> assets, std::string_view path);

// The original bytes, or nothing when the stored data is damaged or not of the recorded size.
std::optional<std::string> decompress_page_asset(const PageAsset& asset);

// By extension; unknown extensions are served as opaque bytes.
std::string_view page_content_type(std::string_view path);

// The policy for one file. The document also names the page script by its hash; the bridge
// arrives as a user script, which the policy does not govern, so it needs nothing more.
std::string page_csp_for(std::string_view path, std::string_view script_hash);

}  // namespace obryn
