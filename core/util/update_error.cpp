#include "core/util/update_error.hpp"

#include "core/json/reader.hpp"
#include "core/net/http_client.hpp"
#include "core/util/errno_name.hpp"
#include "core/util/shown_text.hpp"

namespace obryn {

UpdateError UpdateError::from(const json::Error& error) { return other(error.text()); }

UpdateError UpdateError::disk(const std::error_code& error) {
  nlohmann::json facts = {{"kind", "disk"}, {"reason", error.message()}};
  if (auto name = errno_name(error); !name.empty()) facts["errno"] = name;
  return disk(error.message()).with_facts(std::move(facts));
}

UpdateError UpdateError::disk(const std::filesystem::path& path, const std::error_code& error) {
  UpdateError named = disk(error);
  named.text = path.string() + ": " + named.text;
  // The page shows the path as written there: no control or direction mark of a name acts on it.
  named.facts["path"] = shown_text(path.string());
  return named;
}

UpdateError UpdateError::from(const net::HttpError& error) {
  // A descriptor limit is this computer's, not the network's.
  if (error.kind == net::HttpErrorKind::Local) return other(error.text);
  return network(error.text);
}

}  // namespace obryn
