#pragma once
// `c_api`: the page's one way to the chat and presence calls of the community service. The back
// end adds the session token, picks the base and feeds the chat cursors from message lists.
#include <memory>
#include <string>
#include <string_view>

#include "app/runtime/command.hpp"

namespace obryn {

// A page-built query with each key and value percent-encoded where it is not already:
// unreserved bytes and valid "%XX" stay, "&" and "=" keep separating pairs and keys.
std::string encode_page_query(std::string_view query);

Answer cmd_c_api(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
