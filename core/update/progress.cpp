#include "core/update/progress.hpp"

#include <nlohmann/json.hpp>

namespace obryn {

std::string progress_json(const ProgressRecord& r) {
  nlohmann::ordered_json j;
  j["phase"] = r.phase;
  j["file"] = r.file;
  j["files_done"] = r.files_done;
  j["files_total"] = r.files_total;
  j["bytes_done"] = r.bytes_done;
  j["bytes_total"] = r.bytes_total;
  j["downloaded"] = r.downloaded;
  j["reused"] = r.reused;
  j["from_cache"] = r.from_cache;
  j["mirror"] = r.mirror;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace obryn
