/*
 * Escapes text for display while walking it as UTF-8 with utf8::step: invalid bytes, ASCII
 * controls, backslashes and a few invisible layout-changing code points become visible escapes,
 * and everything else is copied as it is. shown_texts applies this to a capped list, and first_few
 * joins the first few already worded failures and counts the rest.
 */
#include "core/util/shown_text.hpp"

#include <algorithm>
#include <cstdint>

#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace {

void escape_byte(std::string& out, unsigned char byte) {
  const std::uint8_t one[] = {byte};
  out += "\\x" + hex_lower(one);
}

// Characters past ASCII that move or break the text around them where it is shown.
bool hidden_control(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void escape_code_point(std::string& out, char32_t cp) {
  const std::uint8_t two[] = {static_cast<std::uint8_t>(cp >> 8), static_cast<std::uint8_t>(cp & 0xff)};
  out += "\\u" + hex_lower(two);
}

}  // namespace

std::string shown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = utf8::step(text, pos);
    if (!step.valid) {
      // step.len stops before the byte that breaks a sequence, so that byte is looked at again on
      // its own: the bytes E2 41 give "\xe2" and then "A".
      for (std::size_t i = 0; i < step.len; ++i) escape_byte(out, static_cast<unsigned char>(text[pos + i]));
      pos += step.len;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (step.len == 1 && (byte < 0x20 || byte == 0x7f)) {
      if (byte == '\n') out += "\\n";
      else if (byte == '\r') out += "\\r";
      else if (byte == '\t') out += "\\t";
      else escape_byte(out, byte);
    } else if (byte == '\\') {
      out += "\\\\";
    } else if (const char32_t cp = utf8::decode(text, pos).cp; step.len > 1 && hidden_control(cp)) {
      escape_code_point(out, cp);
    } else {
      out.append(text.substr(pos, step.len));
    }
    pos += step.len;
  }
  return out;
}

std::vector<std::string> shown_texts(const std::vector<std::string>& texts, std::size_t limit) {
  std::vector<std::string> out;
  // Reserves no more than `limit` entries, however long the input is.
  out.reserve(std::min(texts.size(), limit));
  for (std::size_t i = 0; i < texts.size() && i < limit; ++i) out.push_back(shown_text(texts[i]));
  return out;
}

std::string first_few(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < kFailuresShown; ++i) {
    if (i > 0) out += "; ";
    out += items[i];
  }
  // Five items give the first three joined, then " (and 2 more)".
  if (items.size() > kFailuresShown) out += " (and " + std::to_string(items.size() - kFailuresShown) + " more)";
  return out;
}

}  // namespace obryn
