/*
 * Finds the Steam account of this computer: steam_account tries loginusers.vdf under each Steam
 * root in turn, and pick_steam_account walks the tokens from loginusers_tokens for id-then-brace
 * blocks. It reads each block's key/value pairs and keeps the best-ranked account.
 */
#include "core/game/steam_account.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "core/game/text_file.hpp"
#include "core/util/ascii.hpp"

namespace obryn {

namespace {

// True only for exactly 17 ASCII digits starting with the fixed prefix.
bool is_account_id(std::string_view token) {
  if (token.size() != 17 || !token.starts_with("7656119")) return false;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A leading plus and decimal digits only; an empty, signed, overflowing or trailing-junk value
// gives 0, the same rank as no timestamp.
std::uint64_t parse_timestamp(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return n;
}

}  // namespace

std::vector<std::string> loginusers_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{' || c == '}') {
      tokens.emplace_back(1, c);
      ++i;
    } else if (c == '"') {
      std::string token;
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\') {
          ++i;
          if (i >= text.size()) break;
        }
        token += text[i++];
      }
      ++i;  // the closing quote, when there is one
      tokens.push_back(std::move(token));
    } else {
      ++i;
    }
  }
  return tokens;
}

std::optional<SteamAccount> pick_steam_account(std::string_view text) {
  const std::vector<std::string> tokens = loginusers_tokens(text);
  std::optional<SteamAccount> best;
  std::uint64_t best_rank = 0;
  std::size_t j = 0;
  while (j + 1 < tokens.size()) {
    if (!is_account_id(tokens[j]) || tokens[j + 1] != "{") {
      ++j;
      continue;
    }
    SteamAccount account{tokens[j], ""};
    bool most_recent = false;
    std::uint64_t timestamp = 0;
    std::size_t k = j + 2;
    while (k + 1 < tokens.size() && tokens[k] != "}") {
      const std::string key = ascii_lowered(tokens[k]);
      const std::string& value = tokens[k + 1];
      if (key == "personaname") {
        account.name = value;
      } else if (key == "mostrecent") {
        most_recent = value == "1";
      } else if (key == "timestamp") {
        timestamp = parse_timestamp(value);
      }
      k += 2;
    }
    // mostrecent "1" outranks any timestamp; e.g. unmarked timestamps 100 and 200 pick 200, and
    // with >= two marked accounts keep the later one.
    const std::uint64_t rank = most_recent ? std::numeric_limits<std::uint64_t>::max() : timestamp;
    if (!best || rank >= best_rank) {
      best = std::move(account);
      best_rank = rank;
    }
    // Resumes after the closing brace, so keys inside a block are never taken for account ids.
    j = k + 1;
  }
  return best;
}

std::optional<SteamAccount> steam_account(const SteamEnv& env) {
  for (const auto& root : steam_roots(env)) {
    auto text = read_utf8_file(root / "config" / "loginusers.vdf");
    if (!text) continue;
    // A readable file that names no account falls through to the next root.
    if (auto account = pick_steam_account(*text)) return account;
  }
  return std::nullopt;
}

}  // namespace obryn
