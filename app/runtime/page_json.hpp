#pragma once
// The one form in which values travel to the page: JSON text of ASCII alone, any byte that is not
// UTF-8 replaced. Whatever a payload or answer holds, the text passes to the page as a valid
// string, and the page parses it as data.
#include <concepts>
#include <nlohmann/json.hpp>
#include <string>

namespace obryn {

std::string page_json(const nlohmann::json& value);

// The same with keys as the record declares them; only for such records (a text or number
// passed in is written by the overload above).
template <std::same_as<nlohmann::ordered_json> Json>
std::string page_json(const Json& value);

}  // namespace obryn
