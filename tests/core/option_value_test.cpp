/*
 * A table test for option_value, which picks the text written for a catalogue option from the
 * option, an on flag and the stored value. choice_option builds an option with a list of choices
 * and a default, and switch_option builds one with on and off texts. Each case turns its stored
 * string into an optional string_view before the call.
 */
#include "core/catalogue/option_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace obryn {
namespace {

ComponentOption choice_option(std::vector<std::string> values, std::string default_value) {
  ComponentOption option;
  option.id = "quality";
  for (auto& v : values) option.choices.push_back(OptionChoice{std::move(v), {}});
  option.default_value = std::move(default_value);
  return option;
}

ComponentOption switch_option(std::string on, std::string off) {
  ComponentOption option;
  option.id = "fps";
  option.on = std::move(on);
  option.off = std::move(off);
  return option;
}

TEST(OptionValue, Table) {
  struct Case {
    std::string name;
    ComponentOption option;
    bool on;
    std::optional<std::string> stored;
    std::string expected;
  };
  // For a choice option, the stored value wins only on an exact, case-sensitive and untrimmed
  // match. Otherwise the default wins, or the first choice when the default is not offered. The on
  // flag matters only for switches, which give "1" or "0" when their texts are empty and ignore a
  // stored value.
  const std::vector<Case> cases = {
      {"stored choice not offered: default", choice_option({"low", "high"}, "high"), true, "medium", "high"},
      {"stored choice offered", choice_option({"low", "high"}, "high"), true, "low", "low"},
      {"default not offered, nothing stored: first", choice_option({"low", "high"}, "medium"), true, std::nullopt, "low"},
      {"nothing stored: default", choice_option({"low", "high"}, "high"), false, std::nullopt, "high"},
      {"case-sensitive", choice_option({"low", "high"}, "low"), true, "High", "low"},
      {"no trimming", choice_option({"low", "high"}, "low"), true, "high ", "low"},
      {"empty default offered", choice_option({"x", ""}, ""), true, std::nullopt, ""},
      {"on-state ignored with choices", choice_option({"a", "b"}, "b"), false, "a", "a"},
      {"switch on, empty texts", switch_option("", ""), true, std::nullopt, "1"},
      {"switch off, empty texts", switch_option("", ""), false, std::nullopt, "0"},
      {"switch on with text", switch_option("true", ""), true, std::nullopt, "true"},
      {"switch off with text", switch_option("true", "false"), false, std::nullopt, "false"},
      {"switch ignores a stored choice", switch_option("on", "off"), true, "off", "on"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> stored;
    // The view points into c.stored, which outlives the call because cases stays alive for the
    // whole loop.
    if (c.stored) stored = *c.stored;
    EXPECT_EQ(option_value(c.option, c.on, stored), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace obryn
