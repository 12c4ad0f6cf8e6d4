#include "core/util/update_error.hpp"

#include "core/json/reader.hpp"
#include "core/net/http_client.hpp"

namespace obryn {

UpdateError UpdateError::from(const json::Error& error) { return other(error.text()); }

UpdateError UpdateError::from(const net::HttpError& error) {
  // A descriptor limit is this computer's, not the network's.
  if (error.kind == net::HttpErrorKind::Local) return other(error.text);
  return network(error.text);
}

}  // namespace obryn
