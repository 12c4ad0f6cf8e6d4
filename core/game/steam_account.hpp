#pragma once
// The Steam account logged in on this computer, from Steam's loginusers.vdf. The file is read
// with a small token scanner of its own: only quoted texts and braces count.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/steam.hpp"

namespace obryn {

struct SteamAccount {
  std::string steam_id;  // 17 digits beginning "7656119"
  std::string name;      // personaname; may be empty
  friend bool operator==(const SteamAccount&, const SteamAccount&) = default;
};

// Quoted texts (a backslash takes the next character as it is) and single braces; everything
// else outside quotes is skipped.
std::vector<std::string> loginusers_tokens(std::string_view text);

// The account of one file: the one marked most recent, else the largest timestamp; on equal
// ranks the later one. None when the text names no account.
std::optional<SteamAccount> pick_steam_account(std::string_view text);

// The first Steam root whose config/loginusers.vdf names an account decides.
std::optional<SteamAccount> steam_account(const SteamEnv& env);

}  // namespace obryn
