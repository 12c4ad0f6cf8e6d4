#pragma once
// A strict pull reader for JSON read from outside (settings.json, launcher.json, service answers).
//
// It exists beside nlohmann::json because the files we read have rules a DOM parser cannot
// express: a repeated key is an error, a record may also come as an array of its fields, the
// nesting depth is capped (also inside skipped values), and every failure is one fixed message
// followed by " at line L column C".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/update_error.hpp"

namespace obryn::json {

struct Error {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;
  // The message followed by " at line L column C".
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

enum class Kind { Null, Bool, Number, String, Array, Object };

// Arrays and objects may nest this deep; the document's own container counts.
inline constexpr int kMaxDepth = 127;

class Reader {
 public:
  explicit Reader(std::string_view input, int max_depth = kMaxDepth);

  // The kind of the next value, after white space. Fails at the end of input or on a byte that
  // starts no value.
  Result<Kind> peek_kind();

  // After the document: only white space may follow.
  Result<void> finish();

  // Typed reads. When another kind of value stands there they fail with
  // "invalid type: {found}, expected {expected}".
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<std::uint64_t> read_u64(std::string_view expected = "u64");
  Result<std::uint32_t> read_u32(std::string_view expected = "u32");
  // Consumes a null and answers true when one stands next; otherwise consumes nothing.
  Result<bool> read_null_if_present();

  // Any well-formed value, as a generic value (object keys: a repeated key keeps the last value).
  Result<nlohmann::json> read_value();
  // Any well-formed value, thrown away (the depth limit still applies).
  Result<void> skip_value();

  // Arrays: begin_array, then next_element until it answers false (the closing bracket is
  // consumed then). The element itself is read by the caller.
  Result<void> begin_array(std::string_view expected = "a sequence");
  Result<bool> next_element();
  // Objects: begin_object, then next_key until it answers nullopt; the caller reads the value.
  Result<void> begin_object(std::string_view expected = "a map");
  Result<std::optional<std::string>> next_key();

  // A failure at the current position (for rules the caller checks, such as a duplicate field).
  Error error_here(std::string message) const;
  // "invalid type: {found}, expected {expected}" for the value that stands next (not consumed
  // for containers; scalars are consumed to describe them).
  Error invalid_type(std::string_view expected);

 private:
  enum class Container { Array, Object };

  void skip_ws();
  bool at_end() const { return pos_ >= input_.size(); }
  Error error_at(std::size_t pos, std::string message) const;
  Error peek_error(std::string message) const;  // names the byte that stands next
  Result<void> enter();
  Result<void> begin_container(char open, std::string_view expected);
  void leave() { ++remaining_depth_; }
  Result<std::string> parse_string_body();  // after the opening quote
  Result<void> parse_ident(std::string_view rest);
  struct Number {
    enum { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  Result<Number> parse_number();
  static std::string describe(const Number& n);

  std::string_view input_;
  std::size_t pos_ = 0;
  int remaining_depth_;
  // One byte per open container: '1' until its first item has been read, then '0'.
  std::string first_;
};

// Reads a record that may stand as an object of named fields or as an array of its fields in
// declared order. `read_field(i)` reads the value of field i at the reader's position.
// Object form: unknown keys are skipped (their values must be well formed), a repeated field
// fails with "duplicate field `name`" before its value is read. Array form: more values than
// fields fail with "trailing characters" ("trailing comma" before a closing bracket).
// Anything else fails with the invalid-type message naming `expected` ("struct Channel").
using FieldReader = std::function<Result<void>(std::size_t index)>;
Result<void> read_record(Reader& reader, std::string_view expected,
                         std::span<const std::string_view> fields, const FieldReader& read_field);

// Parses a whole document with `read_document` and checks that only white space follows.
template <class F>
auto parse_document(std::string_view input, F&& read_document)
    -> decltype(read_document(std::declval<Reader&>())) {
  Reader reader(input);
  auto result = read_document(reader);
  if (!result) return result;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return result;
}

// A service's answer as a generic value, with only white space after it; a failure carries the
// reader's `Error::text()`. The caller checks the value's shape.
std::expected<nlohmann::json, UpdateError> parse_service_json(std::string_view text);

}  // namespace obryn::json
