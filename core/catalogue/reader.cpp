/*
 * Reads a launcher.json document into a LauncherConfig through one read_into overload per field
 * type, recursing from the top record down. parse_launcher_config passes json::parse_document a
 * callback that reads the whole config. The record overload takes its key list from the layout
 * tables, lets json::read_record match keys and calls back with the matched index. Every overload
 * builds into a local value and moves it into `out` only after success, so a failed read leaves
 * its target untouched. Failures travel up unchanged as Result errors until UpdateError::from
 * converts them at the top.
 */
#include "core/catalogue/reader.hpp"

#include <array>
#include <tuple>
#include <utility>

#include "core/catalogue/layout.hpp"
#include "core/json/reader.hpp"

namespace obryn {
namespace {

using json::Kind;
using json::Reader;
using json::Result;
namespace layout = catalogue_layout;

// Every overload is declared before any template uses it: the records live in namespace obryn
// and argument-dependent lookup would not find these helpers inside the unnamed namespace.
Result<void> read_into(Reader& r, std::string& out);
Result<void> read_into(Reader& r, bool& out);
Result<void> read_into(Reader& r, std::uint32_t& out);
Result<void> read_into(Reader& r, Text& out);
// Values must be strings; a repeated key keeps its last value through insert_or_assign.
Result<void> read_into(Reader& r, std::map<std::string, std::string>& out);
// Any JSON value is kept as a tree, with no check of its shape.
Result<void> read_into(Reader& r, nlohmann::json& out);
template <class T>
Result<void> read_into(Reader& r, std::vector<T>& out);
template <class T>
Result<void> read_into(Reader& r, std::optional<T>& out);
template <layout::Record R>
Result<void> read_into(Reader& r, R& out);

Result<void> read_into(Reader& r, std::string& out) {
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error());
  out = std::move(*s);
  return {};
}

Result<void> read_into(Reader& r, bool& out) {
  auto b = r.read_bool();
  if (!b) return std::unexpected(b.error());
  out = *b;
  return {};
}

Result<void> read_into(Reader& r, std::uint32_t& out) {
  auto n = r.read_u32();
  if (!n) return std::unexpected(n.error());
  out = *n;
  return {};
}

// The message every value that fits no Text form reports, after the value is consumed.
constexpr std::string_view kNotAText = "data did not match any variant of untagged enum Text";

// The whole value is read before it is judged, so a malformed value reports its own syntax
// failure rather than the no-variant message.
Result<void> read_into(Reader& r, Text& out) {
  // Looks at the next value without consuming it, so each branch reads it in its own way.
  auto kind = r.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null: {
      auto null = r.read_null_if_present();
      if (!null) return std::unexpected(null.error());
      out = Text::None{};
      return {};
    }
    case Kind::String: {
      auto s = r.read_string();
      if (!s) return std::unexpected(s.error());
      out = Text::Plain(std::move(*s));
      return {};
    }
    case Kind::Object: {
      if (auto b = r.begin_object(); !b) return b;
      Text::ByLanguage texts;
      bool all_strings = true;
      while (true) {
        auto key = r.next_key();
        if (!key) return std::unexpected(key.error());
        // An empty key means the object has ended.
        if (!*key) break;
        auto value_kind = r.peek_kind();
        if (!value_kind) return std::unexpected(value_kind.error());
        // For {"en":"Hi","de":5,"fr":"Salut"}, "en" is stored, 5 clears all_strings and "fr" is
        // then only skipped; the failure comes after the closing brace. A repeated string key
        // keeps its last value.
        if (all_strings && *value_kind == Kind::String) {
          auto s = r.read_string();
          if (!s) return std::unexpected(s.error());
          texts.insert_or_assign(std::move(**key), std::move(*s));
        } else {
          // One value that is not a string rules the object out, even when a later repeat of
          // the same code is a string.
          all_strings = false;
          if (auto skipped = r.skip_value(); !skipped) return skipped;
        }
      }
      // Reported at the reader's position after the whole object, not at the offending value.
      if (!all_strings) return std::unexpected(r.error_here(std::string(kNotAText)));
      out = std::move(texts);
      return {};
    }
    // Booleans, numbers and arrays are no Text form; they are skipped whole and then rejected
    // below.
    case Kind::Bool:
    case Kind::Number:
    case Kind::Array:
      break;
  }
  if (auto skipped = r.skip_value(); !skipped) return skipped;
  return std::unexpected(r.error_here(std::string(kNotAText)));
}

Result<void> read_into(Reader& r, std::map<std::string, std::string>& out) {
  if (auto b = r.begin_object(); !b) return b;
  std::map<std::string, std::string> entries;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    entries.insert_or_assign(std::move(**key), std::move(*s));
  }
  out = std::move(entries);
  return {};
}

Result<void> read_into(Reader& r, nlohmann::json& out) {
  auto v = r.read_value();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

template <class T>
Result<void> read_into(Reader& r, std::vector<T>& out) {
  // A non-array fails with begin_array's own error.
  if (auto b = r.begin_array(); !b) return b;
  std::vector<T> items;
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Each element starts value-initialised; for records this holds the absent value of every
    // field.
    T item{};
    if (auto e = read_into(r, item); !e) return e;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
Result<void> read_into(Reader& r, std::optional<T>& out) {
  // JSON null empties the optional; any other value is read as a T.
  auto null = r.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto e = read_into(r, value); !e) return e;
  out = std::move(value);
  return {};
}

// A record starts from its default-constructed value, which holds the absent value of every
// field: the built-in game and start commands for `GameInfo` and `Launch`, empty for the rest.
template <layout::Record R>
Result<void> read_into(Reader& r, R& out) {
  static constexpr auto& fields = layout::Layout<R>::fields;
  // Built at compile time in tuple order, so keys[i] is the key of the i-th field.
  static constexpr auto keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, fields);
  R record{};
  // read_record reports a matched key by its index; for Link, "url" gives index 1, which the fold
  // maps to record.url.
  auto done = json::read_record(r, layout::Layout<R>::expected, keys, [&](std::size_t index) {
    Result<void> result;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((i++ == index ? (void)(result = read_into(r, record.*(f.member))) : (void)0), ...);
        },
        fields);
    return result;
  });
  // On failure `out` keeps its previous value; the partly filled record is dropped.
  if (!done) return done;
  out = std::move(record);
  return {};
}

}  // namespace

std::expected<LauncherConfig, UpdateError> parse_launcher_config(std::string_view bytes) {
  auto config = json::parse_document(bytes, [](Reader& r) -> Result<LauncherConfig> {
    LauncherConfig c;
    if (auto e = read_into(r, c); !e) return std::unexpected(e.error());
    return c;
  });
  // A syntax or shape failure from any depth arrives here as one json error and is converted once.
  if (!config) return std::unexpected(UpdateError::from(config.error()));
  return std::move(*config);
}

}  // namespace obryn
