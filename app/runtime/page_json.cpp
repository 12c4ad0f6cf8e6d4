/*
 * Writes values for the page as compact JSON, with non-ASCII escaped and invalid UTF-8 replaced.
 */
#include "app/runtime/page_json.hpp"

namespace obryn {

namespace {

template <typename Json>
std::string written_for_page(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

std::string page_json(const nlohmann::json& value) { return written_for_page(value); }

template <std::same_as<nlohmann::ordered_json> Json>
std::string page_json(const Json& value) {
  return written_for_page(value);
}

// Instantiates the ordered overload here, where its template body is defined.
template std::string page_json<nlohmann::ordered_json>(const nlohmann::ordered_json& value);

}  // namespace obryn
