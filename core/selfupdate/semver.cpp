/*
 * Parses semantic versions into three numeric core fields, pre-release identifiers and build
 * metadata, and orders versions by semantic-versioning precedence. Build metadata is kept but
 * never compared.
 */
#include "core/selfupdate/semver.hpp"

#include <algorithm>
#include <charconv>

namespace obryn::selfupdate {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// A numeric field: digits only, no leading zero unless it is "0", fits 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // "0" is accepted but "07" and "" are not; from_chars reports out of range beyond 64 bits, for
  // example "18446744073709551616".
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits on '.'; every part must be a non-empty run of identifier characters.
std::optional<std::vector<std::string>> identifiers(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    auto part = s.substr(0, dot);
    // An empty part rejects a leading, trailing or doubled dot, as in "rc..1".
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_ident_char)) return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a);
  bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Both are free of leading zeros (checked at parse), so length orders them first.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one ("1" < "alpha"). Two alphanumeric ones
  // compare by byte order, so "Beta" < "alpha".
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // Only one leading 'v' is dropped. The build part is cut at the first '+' before the pre-release
  // is sought, so "1.0.0-rc.1+b.2" gives pre "rc", "1" and build "b.2".
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    if (!identifiers(build)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    // Numeric pre-release identifiers must also lack leading zeros, which the length-first
    // comparison relies on.
    for (const auto& id : *pre)
      if (all_digits(id) && !number(id)) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release ranks above one with it: "1.0.0-rc" < "1.0.0".
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // When all shared identifiers are equal, the longer list ranks higher: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace obryn::selfupdate
