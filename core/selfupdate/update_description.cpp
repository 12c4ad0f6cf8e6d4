/*
 * Turns the JSON text of an update description into an UpdateDescription, reading it key by key
 * through the json reader. read_description walks the top-level object with read_object, which
 * hands each key to a callback; that callback must read or skip the key's value. The nested
 * platforms map and each platform entry are walked the same way. Required fields are tracked with
 * flags or empty optionals and checked only once the object has closed.
 */
#include "core/selfupdate/update_description.hpp"

#include <set>

#include "core/json/reader.hpp"

namespace obryn::selfupdate {
namespace {

using json::Reader;
using json::Result;

// Calls `on_field(key)` for every key of an object, refusing a key seen before.
template <class F>
Result<void> read_object(Reader& r, std::string_view expected, F&& on_field) {
  if (auto b = r.begin_object(expected); !b) return b;
  std::set<std::string> seen;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    // A key result holding no name marks the end of the object. For every name, on_field must read
    // or skip the value that follows it.
    if (!*key) return {};
    if (!seen.insert(**key).second)
      return std::unexpected(r.error_here("duplicate field `" + **key + "`"));
    if (auto f = on_field(**key); !f) return f;
  }
}

// A JSON null gives an empty optional and a string gives its text; any other value type fails
// inside read_string.
Result<std::optional<std::string>> optional_string(Reader& r) {
  auto null = r.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  if (*null) return std::optional<std::string>();
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<PlatformEntry> read_platform(Reader& r) {
  std::optional<std::string> url, signature;
  auto done = read_object(r, "struct PlatformEntry", [&](const std::string& key) -> Result<void> {
    std::optional<std::string>* slot = key == "url" ? &url : key == "signature" ? &signature : nullptr;
    if (slot == nullptr) return r.skip_value();
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    *slot = std::move(*s);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // Presence is checked only after the whole object is read, so url and signature may come in any
  // order, and unknown keys around them are skipped.
  if (!url) return std::unexpected(r.error_here("missing field `url`"));
  if (!signature) return std::unexpected(r.error_here("missing field `signature`"));
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

Result<UpdateDescription> read_description(Reader& r) {
  UpdateDescription d;
  bool has_version = false, has_platforms = false;
  auto done = read_object(r, "struct UpdateDescription", [&](const std::string& key) -> Result<void> {
    if (key == "version") {
      auto s = r.read_string();
      if (!s) return std::unexpected(s.error());
      auto v = parse_version(*s);
      if (!v) return std::unexpected(r.error_here("invalid version `" + *s + "`"));
      // The text is kept as written, a leading "v" included; parsed_version is what comparisons
      // use.
      d.version = std::move(*s);
      d.parsed_version = std::move(*v);
      has_version = true;
      return {};
    }
    if (key == "notes" || key == "pub_date") {
      auto s = optional_string(r);
      if (!s) return std::unexpected(s.error());
      (key == "notes" ? d.notes : d.pub_date) = std::move(*s);
      return {};
    }
    if (key == "platforms") {
      // The flag is set before the map is read, so an empty map {} satisfies the requirement and
      // yields no entries. A target name repeated inside the map is refused by the inner
      // read_object.
      has_platforms = true;
      return read_object(r, "a map", [&](const std::string& target) -> Result<void> {
        auto entry = read_platform(r);
        if (!entry) return std::unexpected(entry.error());
        d.platforms.emplace(target, std::move(*entry));
        return {};
      });
    }
    return r.skip_value();
  });
  if (!done) return std::unexpected(done.error());
  if (!has_version) return std::unexpected(r.error_here("missing field `version`"));
  if (!has_platforms) return std::unexpected(r.error_here("missing field `platforms`"));
  return d;
}

}  // namespace

std::expected<UpdateDescription, UpdateError> parse_update_description(std::string_view text) {
  auto d = json::parse_document(text, read_description);
  if (!d) return std::unexpected(UpdateError::from(d.error()));
  return std::move(*d);
}

}  // namespace obryn::selfupdate
