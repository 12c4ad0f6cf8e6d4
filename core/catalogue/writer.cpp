/*
 * Turns catalogue records into nlohmann JSON through one overloaded write_value per field type.
 * Strings, bools, 32-bit counts and raw JSON pass through unchanged, while string maps become
 * objects and vectors become arrays. Optionals become null or their value, and Text goes through
 * serialize_text. Any type with a layout::Layout is walked field by field. The public to_json
 * overloads only forward to write_value, so records nested inside records recurse through the same
 * overload set.
 */
#include "core/catalogue/writer.hpp"

#include <tuple>

#include "core/catalogue/layout.hpp"

namespace obryn {
namespace {

namespace layout = catalogue_layout;

// Declared up front for the same reason as in the reader: lookup from the templates must see
// every overload.
nlohmann::json write_value(const std::string& value);
nlohmann::json write_value(bool value);
nlohmann::json write_value(std::uint32_t value);
nlohmann::json write_value(const Text& value);
nlohmann::json write_value(const std::map<std::string, std::string>& value);
nlohmann::json write_value(const nlohmann::json& value);
template <class T>
nlohmann::json write_value(const std::vector<T>& value);
template <class T>
nlohmann::json write_value(const std::optional<T>& value);
template <layout::Record R>
nlohmann::json write_value(const R& record);

nlohmann::json write_value(const std::string& value) { return value; }
nlohmann::json write_value(bool value) { return value; }
nlohmann::json write_value(std::uint32_t value) { return value; }
nlohmann::json write_value(const Text& value) { return serialize_text(value); }
nlohmann::json write_value(const nlohmann::json& value) { return value; }

// Each key keeps its string unchanged, and an empty map gives {} rather than null.
nlohmann::json write_value(const std::map<std::string, std::string>& value) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, text] : value) out[key] = text;
  return out;
}

template <class T>
nlohmann::json write_value(const std::vector<T>& value) {
  // An empty vector gives [], so an empty list stays distinct from an absent optional, which gives
  // null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : value) out.push_back(write_value(item));
  return out;
}

template <class T>
nlohmann::json write_value(const std::optional<T>& value) {
  // A present value is written exactly as the bare value would be; for example, an optional
  // holding an empty vector gives [].
  if (!value) return nullptr;
  return write_value(*value);
}

// nlohmann's default object type is a std::map keyed by std::string, whose comparison is byte
// order, so members come out sorted whatever order they are inserted in.
template <layout::Record R>
nlohmann::json write_value(const R& record) {
  // Layout<R>::fields is a tuple of descriptors, each with a key and a member pointer. std::apply
  // unpacks the tuple, and the comma fold writes each field under its key, recursing by the
  // member's type. Two descriptors sharing a key would leave only the later value.
  nlohmann::json out = nlohmann::json::object();
  std::apply(
      [&](const auto&... f) { ((out[std::string(f.key)] = write_value(record.*(f.member))), ...); },
      layout::Layout<R>::fields);
  return out;
}

}  // namespace

nlohmann::json serialize_text(const Text& text) {
  // A plain text yields its string, and per-language texts yield an object through write_value; a
  // Text holding neither gives null.
  if (const auto* plain = text.plain()) return *plain;
  if (const auto* by_language = text.by_language()) return write_value(*by_language);
  return nullptr;
}

// Each overload assigns the whole value to out, discarding whatever out held before.
void to_json(nlohmann::json& out, const Text& text) { out = serialize_text(text); }
void to_json(nlohmann::json& out, const Link& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const Channel& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const NewsItem& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const Announcement& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const GameInfo& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const LaunchCmd& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const Launch& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const LauncherUpdate& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const OptionChoice& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const ComponentOption& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const Component& record) { out = write_value(record); }
void to_json(nlohmann::json& out, const LauncherConfig& record) { out = write_value(record); }

}  // namespace obryn
