#pragma once
// Host names under the special-use domains set aside for examples and tests ("example",
// "invalid", "test"). They never name a real server, yet looking one up still sends a query to
// the machine's resolver, which may sit elsewhere on the network. Builds made without host
// settings carry such names as placeholders, so the HTTP client refuses them before resolving.
#include <optional>
#include <string_view>

#include "core/net/http_client.hpp"

namespace obryn::net {

// Whether `host` (a bare host name, any case, a trailing dot allowed) lies in a reserved domain.
bool reserved_host(std::string_view host);

// For a URL whose host is reserved: the error a failed look-up gives ("Resolve"); else none.
std::optional<HttpError> refuse_reserved_host(std::string_view url);

}  // namespace obryn::net
