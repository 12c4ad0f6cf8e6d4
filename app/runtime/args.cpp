/*
 * Reads typed values out of a command's JSON argument object. Each reader looks the key up through
 * `find`, and every refusal is built by `refuse`, so each message names both the key and the
 * command. Absence and wrong type are checked separately and refuse with different texts. Only the
 * optional readers treat JSON null as absent.
 */
#include "app/runtime/args.hpp"

namespace obryn {

// Short-circuits: an unsigned value passes at once, and a signed one is read as int64 only
// otherwise. So -3 fails, and 12.0, stored as a float, fails both tests.
bool is_whole_unsigned(const nlohmann::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

const nlohmann::json* Args::find(std::string_view key) const {
  // A non-object argument value, such as an array or null, has no keys, so every key reads as
  // missing.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

std::string Args::refuse(std::string_view key, std::string_view why) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: " + std::string(why);
}

ArgResult<std::string> Args::text(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return std::unexpected(refuse(key, "missing required key"));
  if (!v->is_string()) return std::unexpected(refuse(key, "expected a string"));
  return v->get<std::string>();
}

ArgResult<bool> Args::boolean(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return std::unexpected(refuse(key, "missing required key"));
  if (!v->is_boolean()) return std::unexpected(refuse(key, "expected a boolean"));
  return v->get<bool>();
}

ArgResult<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  const auto* v = find(key);
  // Null counts as absent, so {"k": null} yields an empty optional rather than a refusal.
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return std::unexpected(refuse(key, "expected a boolean"));
  return std::optional<bool>(v->get<bool>());
}

ArgResult<nlohmann::json> Args::any(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return std::unexpected(refuse(key, "missing required key"));
  return *v;
}

std::optional<nlohmann::json> Args::optional_any(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return *v;
}

ArgResult<std::vector<std::string>> Args::texts(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return std::unexpected(refuse(key, "missing required key"));
  if (!v->is_array()) return std::unexpected(refuse(key, "expected a sequence of strings"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // One non-string element refuses the whole list; an empty array yields an empty vector.
    if (!e.is_string()) return std::unexpected(refuse(key, "expected a sequence of strings"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

ArgResult<std::uint64_t> Args::unsigned_integer(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return std::unexpected(refuse(key, "missing required key"));
  // A float like 12.0 is no whole number to the page's bridge either: only integers pass.
  if (!is_whole_unsigned(*v)) return std::unexpected(refuse(key, "expected an unsigned integer"));
  return v->get<std::uint64_t>();
}

}  // namespace obryn
