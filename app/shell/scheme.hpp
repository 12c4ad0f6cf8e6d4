#pragma once
#include <webkit2/webkit2.h>

#include "app/shell/page/page_assets.hpp"

namespace obryn {

inline constexpr const char* page_scheme = "obryn";
inline constexpr const char* page_host = "app";
inline constexpr const char* page_start_uri = "obryn://app/index.html";

// Serves the page's files from memory under obryn://app/, each with the page's security
// policy. `assets` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const PageAssetTable& assets);

}  // namespace obryn
