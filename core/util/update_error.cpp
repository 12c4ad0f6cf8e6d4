#include "core/util/update_error.hpp"

#include "core/json/reader.hpp"
#include "core/net/http_client.hpp"

namespace obryn {

UpdateError UpdateError::from(const json::Error& error) { return other(error.text()); }

UpdateError UpdateError::from(const net::HttpError& error) { return network(error.text); }

}  // namespace obryn
