#include "core/hotkeys/lua_values.hpp"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <system_error>

namespace obryn {

namespace {

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_decimal(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lua's UTF-8 for \u{…}: up to six bytes, for values up to 2^31 - 1.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  char buffer[8];
  int n = 1;
  std::uint32_t first_max = 0x3f;  // what still fits in the first byte
  do {
    buffer[8 - n] = static_cast<char>(0x80 | (cp & 0x3f));
    ++n;
    cp >>= 6;
    first_max >>= 1;
  } while (cp > first_max);
  buffer[8 - n] = static_cast<char>((~first_max << 1) | cp);
  out.append(buffer + 8 - n, static_cast<std::size_t>(n));
}

// The inside of a quoted text, escapes undone.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (lua_line_break(c)) return std::nullopt;  // a quoted text never spans a bare line break
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    const char e = s[i];
    switch (e) {
      case 'a': out += '\a'; ++i; continue;
      case 'b': out += '\b'; ++i; continue;
      case 'f': out += '\f'; ++i; continue;
      case 'n': out += '\n'; ++i; continue;
      case 'r': out += '\r'; ++i; continue;
      case 't': out += '\t'; ++i; continue;
      case 'v': out += '\v'; ++i; continue;
      case '\\': case '"': case '\'': out += e; ++i; continue;
      case '\n': case '\r': out += '\n'; i = past_lua_line_break(s, i); continue;
      case 'z':
        ++i;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\v' || s[i] == '\f' ||
                                lua_line_break(s[i]))) {
          i = lua_line_break(s[i]) ? past_lua_line_break(s, i) : i + 1;
        }
        continue;
      case 'x': {
        const int high = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
        const int low = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
      case 'u': {
        if (i + 1 >= s.size() || s[i + 1] != '{') return std::nullopt;
        i += 2;
        std::uint64_t cp = 0;
        std::size_t digits = 0;
        for (; i < s.size() && hex_value(s[i]) >= 0; ++i, ++digits) {
          cp = cp * 16 + static_cast<std::uint64_t>(hex_value(s[i]));
          if (cp > 0x7FFFFFFFu) return std::nullopt;
        }
        if (digits == 0 || i >= s.size() || s[i] != '}') return std::nullopt;
        ++i;
        append_utf8(out, static_cast<std::uint32_t>(cp));
        continue;
      }
      default:
        break;
    }
    if (!is_decimal(e)) return std::nullopt;
    int value = 0;
    for (int n = 0; n < 3 && i < s.size() && is_decimal(s[i]); ++n, ++i) value = value * 10 + (s[i] - '0');
    if (value > 255) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

// The inside of a long bracket: a line break right after the opening is dropped, and every
// line break reads as one line feed.
std::string long_text(std::string_view s) {
  std::size_t i = 0;
  if (!s.empty() && lua_line_break(s[0])) i = past_lua_line_break(s, 0);
  std::string out;
  while (i < s.size()) {
    if (lua_line_break(s[i])) {
      out += '\n';
      i = past_lua_line_break(s, i);
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Digits (hexadecimal ones with `hex`) with at most one point, then maybe the exponent mark
// ("p" or "e") with a sign and decimal digits: a float numeral as Lua takes it.
bool float_shape(std::string_view s, bool hex) {
  const std::size_t mark = s.find_first_of(hex ? "pP" : "eE");
  const std::string_view mantissa = s.substr(0, mark);
  bool any_digit = false;
  for (char c : mantissa) {
    if (hex ? hex_value(c) >= 0 : is_decimal(c)) {
      any_digit = true;
    } else if (c != '.') {
      return false;
    }
  }
  if (!any_digit || mantissa.find('.') != mantissa.rfind('.')) return false;
  if (mark == std::string_view::npos) return true;
  std::string_view power = s.substr(mark + 1);
  if (power.starts_with('+') || power.starts_with('-')) power.remove_prefix(1);
  if (power.empty()) return false;
  for (char c : power) {
    if (!is_decimal(c)) return false;
  }
  return true;
}

// A float numeral already known to be of Lua's shape, as the C library reads it in the "C"
// locale, which is what Lua does: past the double range it is infinity, below it zero.
std::optional<LuaNumber> c_float(std::string_view numeral) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(numeral);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, c_locale);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return LuaNumber{false, 0, value};
}

std::optional<LuaNumber> hexadecimal(std::string_view digits) {
  const std::size_t dot = digits.find('.');
  const std::size_t exponent = digits.find_first_of("pP");
  if (dot == std::string_view::npos && exponent == std::string_view::npos) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;  // wraps around, as Lua's hexadecimal integers do
    for (char c : digits) {
      const int v = hex_value(c);
      if (v < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint64_t>(v);
    }
    return LuaNumber{true, static_cast<std::int64_t>(value), 0};
  }
  if (!float_shape(digits, true)) return std::nullopt;
  return c_float("0x" + std::string(digits));
}

}  // namespace

std::optional<std::string> lua_string_value(const LuaToken& token) {
  if (!token.finished) return std::nullopt;
  const std::string_view t = token.text;
  if (token.kind == LuaKind::String && t.size() >= 2) return unescape(t.substr(1, t.size() - 2));
  if (token.kind == LuaKind::LongString) {
    const std::size_t level = t.find('[', 1) + 1;  // "[", the "=" signs, "["
    if (t.size() < 2 * level) return std::nullopt;
    return long_text(t.substr(level, t.size() - 2 * level));
  }
  return std::nullopt;
}

std::optional<LuaNumber> lua_number_value(std::string_view numeral) {
  if (numeral.size() > 1 && numeral[0] == '0' && (numeral[1] == 'x' || numeral[1] == 'X')) {
    return hexadecimal(numeral.substr(2));
  }
  if (numeral.empty()) return std::nullopt;
  bool all_digits = true;
  for (char c : numeral) all_digits = all_digits && is_decimal(c);
  if (all_digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(numeral.data(), numeral.data() + numeral.size(), value);
    if (error == std::errc() && end == numeral.data() + numeral.size()) {
      return LuaNumber{true, value, 0};
    }
  }
  // A float. The shape is checked here, so that the C library reads no sign, "inf" or "nan"
  // Lua would not.
  if (!float_shape(numeral, false)) return std::nullopt;
  return c_float(numeral);
}

}  // namespace obryn
