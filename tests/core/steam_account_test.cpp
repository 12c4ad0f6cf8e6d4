/*
 * Tests which Steam account is read from loginusers.vdf text and which Steam root supplies that
 * text. Two helpers build the quoted, brace-nested text of account blocks inside a "users" block.
 * A table of texts with expected accounts runs through pick_steam_account, the tokenizer is
 * checked on its own, and a fake home with two roots exercises steam_account.
 */
#include "core/game/steam_account.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_steam.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

// Builds one account block, e.g. account("1", "") gives tab, "1", newline, tab, {, newline, tab,
// }, newline; the fields are put in unchanged.
std::string account(const std::string& id, const std::string& fields) {
  return "\t\"" + id + "\"\n\t{\n" + fields + "\t}\n";
}
std::string users(const std::string& body) { return "\"users\"\n{\n" + body + "}\n"; }

TEST(SteamAccount, PicksTheMostRecentAccount) {
  const std::string a = "76561197960287930";
  const std::string b = "76561197960287931";
  struct Row {
    std::string text;
    std::optional<SteamAccount> expected;
  };
  // The rows show that a MostRecent of "1" beats a higher Timestamp, keys match in any case, the
  // later account wins a tie, and "+7" reads as 7 so it beats 6.
  const std::vector<Row> rows = {
      {users(account(a, "\"PersonaName\" \"First\"\n\"MostRecent\" \"1\"\n\"Timestamp\" \"100\"\n") +
             account(b, "\"PersonaName\" \"Second\"\n\"Timestamp\" \"999\"\n")),
       SteamAccount{a, "First"}},
      {users(account(a, "\"personaname\" \"First\" \"mostrecent\" \"1\"\n") +
             account(b, "\"personaname\" \"Second\" \"mostrecent\" \"1\"\n")),
       SteamAccount{b, "Second"}},
      {users(account(a, "\"personaname\" \"First\" \"timestamp\" \"5\"\n") +
             account(b, "\"personaname\" \"Second\" \"timestamp\" \"5\"\n")),
       SteamAccount{b, "Second"}},
      {users(account(a, "\"personaname\" \"First\" \"timestamp\" \"+7\"\n") +
             account(b, "\"personaname\" \"Second\" \"timestamp\" \"6\"\n")),
       SteamAccount{a, "First"}},
      // A minus sign, a blank or an overflow count as 0.
      {users(account(a, "\"personaname\" \"First\" \"timestamp\" \"3\"\n") +
             account(b, "\"personaname\" \"-\" \"timestamp\" \"-9\"\n") +
             account("76561197960287932", "\"timestamp\" \" 9\"\n") +
             account("76561197960287933", "\"timestamp\" \"99999999999999999999\"\n")),
       SteamAccount{a, "First"}},
      // Ids of another length or prefix are no accounts.
      {users(account("7656119796028793", "\"personaname\" \"Short\" \"mostrecent\" \"1\"\n") +
             account("12345678901234567", "\"personaname\" \"Other\" \"mostrecent\" \"1\"\n") +
             account(a, "\"personaname\" \"Real\"\n")),
       SteamAccount{a, "Real"}},
      // Missing fields: an empty name.
      {users(account(a, "")), SteamAccount{a, ""}},
      {users(""), std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the row's text names the failing input, since the rows have no names.
  for (const auto& row : rows) EXPECT_EQ(pick_steam_account(row.text), row.expected) << row.text;
}

TEST(SteamAccount, TokenScannerTakesBackslashesLiterally) {
  // Expected tokens show that a backslash drops itself and keeps the next character as it is ("\n"
  // gives "n"), unquoted words such as bare and // are dropped, braces are tokens of their own,
  // and an unclosed last string still yields its text.
  EXPECT_EQ(loginusers_tokens("\"a\\\"b\" bare // \"c\\n\"\n{ } \"end\\"),
            (std::vector<std::string>{"a\"b", "cn", "{", "}", "end"}));
  const std::string text =
      users(account("76561197960287930", "\"personaname\" \"say \\\"hi\\\" \\n\"\n"));
  EXPECT_EQ(pick_steam_account(text)->name, "say \"hi\" n");
}

TEST(SteamAccount, FirstRootWithAnAccountDecides) {
  test::FakeHome home;
  // Roots are searched in the order added; the first one's file holds a users block with no
  // account, so the second root decides.
  auto first = home.add_root(".steam/root");
  auto second = home.add_root(".local/share/Steam");
  // No loginusers.vdf exists in either root yet.
  EXPECT_EQ(steam_account(home.env()), std::nullopt);
  test::write_file(first / "config" / "loginusers.vdf", users(""));
  test::write_file(second / "config" / "loginusers.vdf",
                   users(account("76561197960287930", "\"PersonaName\" \"Found\"\n")));
  EXPECT_EQ(steam_account(home.env()), (SteamAccount{"76561197960287930", "Found"}));

  // A default SteamEnv has no home folder, so no root can be found.
  SteamEnv nobody;
  EXPECT_EQ(steam_account(nobody), std::nullopt);
}

}  // namespace
}  // namespace obryn
