/*
 * A pull-style JSON reader. The caller drives a cursor over the input value by value: it reads
 * typed scalars, walks arrays and objects one element at a time, or builds a whole nlohmann::json
 * tree with read_value. Every error carries a line and column computed from a byte position. Open
 * containers are tracked on first_, a stack of '1'/'0' marks that says whether the next element is
 * the first; begin_container pushes a mark and the closing bracket pops it. Nesting is bounded by
 * remaining_depth_, which enter lowers before each container opens. read_record accepts a record
 * written either as an array of fields in order or as an object of named fields, and
 * parse_service_json reads one whole document.
 */
#include "core/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

namespace obryn::json {

std::string Error::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// max_depth is how many nested arrays or objects enter lets open before "recursion limit
// exceeded"; with 0, even a top-level container is refused.
Reader::Reader(std::string_view input, int max_depth) : input_(input), remaining_depth_(max_depth) {}

// Only JSON's four whitespace bytes are skipped, so a form feed or vertical tab stops here and is
// then reported as an unexpected character.
void Reader::skip_ws() {
  while (pos_ < input_.size()) {
    char c = input_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// Each '\n' before pos adds one to the line. The column is the byte offset from the last line
// start, so a multibyte character counts as several columns: for "a\nbc" at pos 3 the column is 1.
// pos is clamped so that a position past the end reports at the end.
Error Reader::error_at(std::size_t pos, std::string message) const {
  if (pos > input_.size()) pos = input_.size();
  Error e;
  e.message = std::move(message);
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (input_[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = pos - line_start;
  return e;
}

// Points one byte past the current one, so the column names the offending byte as if it had been
// read; at the end it points at the end itself.
Error Reader::peek_error(std::string message) const {
  return error_at(at_end() ? pos_ : pos_ + 1, std::move(message));
}

Error Reader::error_here(std::string message) const { return error_at(pos_, std::move(message)); }

// Checked before pos_ moves past the bracket, so a refused level is reported at the opening
// bracket and leaves first_ untouched.
Result<void> Reader::enter() {
  if (remaining_depth_ <= 0) return std::unexpected(peek_error("recursion limit exceeded"));
  --remaining_depth_;
  return {};
}

// Only the first byte is judged: 'n' followed by anything is called Null here, and parse_ident
// then checks the rest.
Result<Kind> Reader::peek_kind() {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  switch (input_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (input_[pos_] == '-' || (input_[pos_] >= '0' && input_[pos_] <= '9')) return Kind::Number;
      return std::unexpected(peek_error("expected value"));
  }
}

Result<void> Reader::finish() {
  skip_ws();
  if (!at_end()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// `rest` is the word without its first byte, e.g. "ull" for null. A mismatch is reported at the
// byte that differs.
Result<void> Reader::parse_ident(std::string_view rest) {
  // The first byte is already known to match.
  ++pos_;
  for (char c : rest) {
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    if (input_[pos_] != c) return std::unexpected(peek_error("expected ident"));
    ++pos_;
  }
  return {};
}

namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at s[0..n), or 0 when it is not well formed.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and a lead byte from 0xF5 up would
  // pass U+10FFFF, so all of these are refused here.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // n is the number of bytes left in the input, so a sequence cut off by the end is not well
  // formed.
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // This refuses overlong three- and four-byte forms, values past U+10FFFF, and encoded surrogate
  // halves. For example, E0 80 80 decodes to 0, which is under 0x800, so the result is 0.
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Expects pos_ just past the opening quote. On success pos_ is past the closing quote. Plain ASCII
// is copied in runs, and the scan stops at a quote, a backslash, a control byte or a non-ASCII
// byte; each of these is handled below.
Result<std::string> Reader::parse_string_body() {
  std::string out;
  auto read_hex4 = [&]() -> Result<std::uint32_t> {
    // With fewer than four bytes left, pos_ jumps to the end so that the EOF error points there. A
    // non-hex byte is reported at that byte.
    if (input_.size() - pos_ < 4) {
      pos_ = input_.size();
      return std::unexpected(error_here("EOF while parsing a string"));
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(input_[pos_]);
      if (h < 0) return std::unexpected(peek_error("invalid escape"));
      v = (v << 4) | static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return v;
  };
  while (true) {
    std::size_t run = pos_;
    while (run < input_.size()) {
      unsigned char c = static_cast<unsigned char>(input_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(input_.substr(pos_, run - pos_));
    pos_ = run;
    if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(input_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    // JSON allows no raw byte below 0x20 inside a string, tab and newline included.
    if (c < 0x20) {
      return std::unexpected(
          peek_error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A non-ASCII byte must begin one well-formed UTF-8 sequence, which is copied unchanged.
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(input_.data()) + pos_,
                                      input_.size() - pos_);
      if (len == 0) return std::unexpected(peek_error("invalid unicode code point"));
      out.append(input_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    // Backslash.
    ++pos_;
    if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
    // pos_ moves past the escape letter before the switch, so the default case reports just past
    // the unknown letter.
    char e = input_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto first = read_hex4();
        if (!first) return std::unexpected(first.error());
        std::uint32_t cp = *first;
        // A low surrogate (DC00–DFFF) cannot begin a pair and is refused on its own.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
          if (input_[pos_] != '\\') return std::unexpected(peek_error("unexpected end of hex escape"));
          ++pos_;
          if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
          if (input_[pos_] != 'u') return std::unexpected(peek_error("unexpected end of hex escape"));
          ++pos_;
          auto second = read_hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return std::unexpected(error_at(pos_, "invalid escape"));
    }
  }
}

namespace {

// Whether a number that std::from_chars could not hold lies above the largest double rather
// than below the smallest. Such a number is at least 1.8e308 or under 2.5e-324 in magnitude, so
// the power of ten of its first significant digit tells which: from the digits before the
// point, or the zeros after it, plus the exponent. The exponent's sign alone does not: 1 with
// 400 zeros and "e-10" is huge, "0." with 400 zeros and a 1 is tiny.
bool beyond_largest(std::string_view integral, std::string_view fraction, std::string_view exponent,
                    bool exponent_negative) {
  // Far past both ends of the range yet far from overflowing the sums below.
  constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
  std::int64_t power = 0;
  // An integral part of "0" means the value is below 1, so the leading zeros of the fraction set
  // the power instead. For example, "0.000" followed by digits gives -3 before the exponent is
  // added.
  if (integral != "0") {
    power = static_cast<std::int64_t>(std::min<std::size_t>(integral.size(), kSaturated));
  } else {
    // For a fraction of only zeros, find_first_not_of gives npos and the min caps it at the
    // fraction's length.
    const std::size_t zeros = std::min(fraction.find_first_not_of('0'), fraction.size());
    power = -static_cast<std::int64_t>(std::min<std::size_t>(zeros, kSaturated));
  }
  std::int64_t e = 0;
  // Saturating at each digit keeps an exponent with thousands of digits from overflowing e.
  for (char c : exponent) e = std::min(e * 10 + (c - '0'), kSaturated);
  power += exponent_negative ? -e : e;
  // A positive power means a magnitude of at least 1. Because an out-of-range number is either
  // above 1.8e308 or below 2.5e-324, that alone decides overflow.
  return power > 0;
}

}  // namespace

// Expects pos_ at '-' or a digit, which callers check first. Integers with no fraction or exponent
// are built exactly in 64 bits. A fraction, an exponent or integer overflow sends the whole text
// to std::from_chars instead.
Result<Reader::Number> Reader::parse_number() {
  std::size_t start = pos_;
  bool negative = false;
  if (input_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto digit_at = [&](std::size_t p) { return p < input_.size() && input_[p] >= '0' && input_[p] <= '9'; };
  if (!digit_at(pos_)) return std::unexpected(peek_error("invalid number"));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  const std::size_t integral_start = pos_;
  // A leading zero may not be followed by more digits: "012" is refused at the '1'.
  if (input_[pos_] == '0') {
    ++pos_;
    if (digit_at(pos_)) return std::unexpected(peek_error("invalid number"));
  } else {
    while (digit_at(pos_)) {
      unsigned d = static_cast<unsigned>(input_[pos_] - '0');
      // Once magnitude * 10 + d would pass 2^64 - 1, accumulation stops and the number is read as
      // a float. For example, 18446744073709551616 becomes a float.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + d;
      ++pos_;
    }
  }
  const std::string_view integral = input_.substr(integral_start, pos_ - integral_start);
  bool is_float = overflow;
  std::string_view fraction;
  if (pos_ < input_.size() && input_[pos_] == '.') {
    ++pos_;
    if (!digit_at(pos_)) return std::unexpected(peek_error("invalid number"));
    const std::size_t fraction_start = pos_;
    while (digit_at(pos_)) ++pos_;
    fraction = input_.substr(fraction_start, pos_ - fraction_start);
    is_float = true;
  }
  std::string_view exponent;
  bool exponent_negative = false;
  if (pos_ < input_.size() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < input_.size() && (input_[pos_] == '+' || input_[pos_] == '-')) {
      exponent_negative = input_[pos_] == '-';
      ++pos_;
    }
    if (!digit_at(pos_)) return std::unexpected(peek_error("invalid number"));
    const std::size_t exponent_start = pos_;
    while (digit_at(pos_)) ++pos_;
    exponent = input_.substr(exponent_start, pos_ - exponent_start);
    is_float = true;
  }
  Number n{};
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Unsigned;
      n.u = magnitude;
      return n;
    }
    // Negative integers reach down to -2^63. A magnitude of 9223372036854775808 wraps through
    // unsigned subtraction to INT64_MIN, and larger magnitudes fall through to the float path.
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.kind = Number::Signed;
      n.i = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
      if (magnitude == 0) {
        n.kind = Number::Unsigned;  // "-0" is the integer zero
        n.u = 0;
      }
      return n;
    }
  }
  double value = 0;
  // The text includes the minus sign, which from_chars accepts for doubles.
  auto text = input_.substr(start, pos_ - start);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike. A number too small for a double reads
    // as zero; one too large is out of range.
    if (beyond_largest(integral, fraction, exponent, exponent_negative)) {
      return std::unexpected(error_here("number out of range"));
    }
    // Underflow keeps the sign, so "-1e-400" reads as -0.0.
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::unexpected(error_here("invalid number"));
  }
  // A result that reads as infinity is refused like one out of range.
  if (std::isinf(value)) return std::unexpected(error_here("number out of range"));
  n.kind = Number::Float;
  n.f = value;
  return n;
}

// Integers are shown in decimal. Floats are shown in fixed notation and always carry a point, so
// 1e2 shows as "floating point `100.0`". If to_chars fails, to_string's form is used instead.
std::string Reader::describe(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Float: break;
  }
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, n.f, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buf, ptr) : std::to_string(n.f);
  if (text.find('.') == std::string::npos) text += ".0";
  return "floating point `" + text + "`";
}

namespace {

// Only '"' and '\\' are escaped; every other byte, including decoded control characters, goes into
// the message as it is.
std::string quote_for_message(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Reads past an offending scalar so that the message can name its value: read_u64 on "ab" in
// quotes gives "invalid type: string \"ab\", expected …", reported after the value. Arrays and
// objects are not read and are reported at their opening bracket. If the scalar is itself
// malformed, its own parse error is returned instead.
Error Reader::invalid_type(std::string_view expected) {
  skip_ws();
  if (at_end()) return error_here("EOF while parsing a value");
  std::string found;
  char c = input_[pos_];
  auto fail = [&](std::string what) {
    return error_here("invalid type: " + what + ", expected " + std::string(expected));
  };
  switch (c) {
    case 'n':
      if (auto r = parse_ident("ull"); !r) return r.error();
      return fail("null");
    case 't':
      if (auto r = parse_ident("rue"); !r) return r.error();
      return fail("boolean `true`");
    case 'f':
      if (auto r = parse_ident("alse"); !r) return r.error();
      return fail("boolean `false`");
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return s.error();
      return fail("string " + quote_for_message(*s));
    }
    case '[':
      return peek_error("invalid type: sequence, expected " + std::string(expected));
    case '{':
      return peek_error("invalid type: map, expected " + std::string(expected));
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = parse_number();
        if (!n) return n.error();
        return fail(describe(*n));
      }
      return peek_error("expected value");
  }
}

Result<std::string> Reader::read_string(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  if (input_[pos_] != '"') return std::unexpected(invalid_type(expected));
  ++pos_;
  return parse_string_body();
}

Result<bool> Reader::read_bool(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  if (input_[pos_] == 't') {
    if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
    return true;
  }
  if (input_[pos_] == 'f') {
    if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
    return false;
  }
  return std::unexpected(invalid_type(expected));
}

// Only non-negative integers pass. A negative integer is an "invalid value" and a float an
// "invalid type"; "-0" parses as unsigned 0 and is accepted.
Result<std::uint64_t> Reader::read_u64(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  char c = input_[pos_];
  if (c != '-' && (c < '0' || c > '9')) return std::unexpected(invalid_type(expected));
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::Unsigned: return n->u;
    case Number::Signed:
      return std::unexpected(
          error_here("invalid value: " + describe(*n) + ", expected " + std::string(expected)));
    case Number::Float: break;
  }
  return std::unexpected(
      error_here("invalid type: " + describe(*n) + ", expected " + std::string(expected)));
}

// The same rules as read_u64, with 4294967295 as the upper bound; 4294967296 gives "invalid value:
// integer `4294967296`".
Result<std::uint32_t> Reader::read_u32(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  char c = input_[pos_];
  if (c != '-' && (c < '0' || c > '9')) return std::unexpected(invalid_type(expected));
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  if (n->kind == Number::Unsigned && n->u <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(n->u);
  }
  const char* what = n->kind == Number::Float ? "invalid type: " : "invalid value: ";
  return std::unexpected(error_here(what + describe(*n) + ", expected " + std::string(expected)));
}

// Answers true only after reading a whole null. For any other value nothing is read and the answer
// is false, so the caller reads the value itself. An 'n' not followed by "ull" is an error.
Result<bool> Reader::read_null_if_present() {
  skip_ws();
  if (at_end() || input_[pos_] != 'n') return false;
  if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
  return true;
}

Result<void> Reader::begin_container(char open, std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  if (input_[pos_] != open) return std::unexpected(invalid_type(expected));
  if (auto r = enter(); !r) return r;
  ++pos_;
  // The mark is pushed only after enter succeeds, so a refused depth leaves first_ as it was.
  first_.push_back('1');
  return {};
}

Result<void> Reader::begin_array(std::string_view expected) { return begin_container('[', expected); }

// Must be called inside an array opened by begin_array, because first_.back() is read at once.
// True means one element follows, and the caller must read or skip exactly one value before
// calling again. False means the ']' was read and the level released.
Result<bool> Reader::next_element() {
  skip_ws();
  bool first = first_.back() == '1';
  if (at_end()) return std::unexpected(error_here("EOF while parsing a list"));
  if (input_[pos_] == ']') {
    ++pos_;
    first_.pop_back();
    leave();
    return false;
  }
  if (first) {
    first_.back() = '0';
    return true;
  }
  // Every element after the first needs a comma, and a ']' straight after that comma is refused as
  // a trailing comma.
  if (input_[pos_] != ',') return std::unexpected(peek_error("expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (!at_end() && input_[pos_] == ']') return std::unexpected(peek_error("trailing comma"));
  return true;
}

Result<void> Reader::begin_object(std::string_view expected) { return begin_container('{', expected); }

// Works like next_element, but for an object. On a key it returns after reading the ':', so the
// caller must read exactly one value next. nullopt means the '}' was read and the level released.
Result<std::optional<std::string>> Reader::next_key() {
  skip_ws();
  bool first = first_.back() == '1';
  if (at_end()) return std::unexpected(error_here("EOF while parsing an object"));
  if (input_[pos_] == '}') {
    ++pos_;
    first_.pop_back();
    leave();
    return std::nullopt;
  }
  if (!first) {
    if (input_[pos_] != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    if (input_[pos_] == '}') return std::unexpected(peek_error("trailing comma"));
  }
  first_.back() = '0';
  if (input_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
  ++pos_;
  auto key = parse_string_body();
  if (!key) return std::unexpected(key.error());
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing an object"));
  if (input_[pos_] != ':') return std::unexpected(peek_error("expected `:`"));
  ++pos_;
  return std::optional<std::string>(std::move(*key));
}

// Recurses through arrays and objects, and each level is counted by enter, so max_depth bounds the
// recursion.
Result<nlohmann::json> Reader::read_value() {
  auto kind = peek_kind();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null:
      if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
      return nlohmann::json(nullptr);
    case Kind::Bool: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return nlohmann::json(*b);
    }
    case Kind::String: {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return std::unexpected(s.error());
      return nlohmann::json(std::move(*s));
    }
    case Kind::Number: {
      auto n = parse_number();
      if (!n) return std::unexpected(n.error());
      switch (n->kind) {
        case Number::Unsigned: return nlohmann::json(n->u);
        case Number::Signed: return nlohmann::json(n->i);
        case Number::Float: return nlohmann::json(n->f);
      }
      return nlohmann::json(nullptr);
    }
    case Kind::Array: {
      if (auto r = begin_array(); !r) return std::unexpected(r.error());
      nlohmann::json out = nlohmann::json::array();
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto v = read_value();
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return out;
    }
    case Kind::Object: {
      if (auto r = begin_object(); !r) return std::unexpected(r.error());
      nlohmann::json out = nlohmann::json::object();
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        auto v = read_value();
        if (!v) return v;
        // For a repeated key, the later value replaces the earlier one.
        out[**key] = std::move(*v);
      }
      return out;
    }
  }
  return nlohmann::json(nullptr);
}

// The whole value is built and then dropped, so a skipped value must still be valid JSON and still
// counts against the depth limit.
Result<void> Reader::skip_value() {
  // Skipped values are small in what we read; one walker keeps the rules in one place.
  auto value = read_value();
  if (!value) return std::unexpected(value.error());
  return {};
}

// In the array form, fields are read by position and fewer elements than fields are allowed. In
// the object form, they are read by name: unknown keys are skipped, a repeated known key is
// refused, and missing fields are allowed. read_field(index) must read exactly one value.
Result<void> read_record(Reader& reader, std::string_view expected,
                         std::span<const std::string_view> fields, const FieldReader& read_field) {
  auto kind = reader.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::Array) {
    if (auto r = reader.begin_array(expected); !r) return r;
    std::size_t index = 0;
    while (true) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (index == fields.size()) {
        // The element after the last field: its comma was consumed already, so a closing
        // bracket here means a trailing comma; anything else is one value too many.
        return std::unexpected(reader.error_here("trailing characters"));
      }
      if (auto r = read_field(index); !r) return r;
      ++index;
    }
  }
  if (*kind != Kind::Object) return std::unexpected(reader.invalid_type(expected));
  if (auto r = reader.begin_object(expected); !r) return r;
  std::vector<bool> seen(fields.size(), false);
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return {};
    // An index equal to fields.size() marks a key that matches no field.
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == **key) {
        index = i;
        break;
      }
    }
    if (index == fields.size()) {
      if (auto r = reader.skip_value(); !r) return r;
      continue;
    }
    if (seen[index]) {
      // Reported after the key's colon, before its value is read.
      return std::unexpected(reader.error_here("duplicate field `" + **key + "`"));
    }
    seen[index] = true;
    if (auto r = read_field(index); !r) return r;
  }
}

// Accepts one value followed by nothing but whitespace. Reader errors are carried over through
// UpdateError::from, using the Reader's default depth limit.
std::expected<nlohmann::json, UpdateError> parse_service_json(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  if (!value) return std::unexpected(UpdateError::from(value.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(UpdateError::from(end.error()));
  return std::move(*value);
}

}  // namespace obryn::json
