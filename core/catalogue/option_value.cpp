#include "core/catalogue/option_value.hpp"

#include <algorithm>

namespace obryn {

std::string option_value(const ComponentOption& option, bool on,
                         std::optional<std::string_view> stored_choice) {
  if (!option.choices.empty()) {
    auto offered = [&](std::string_view value) {
      return std::any_of(option.choices.begin(), option.choices.end(),
                         [&](const OptionChoice& c) { return c.value == value; });
    };
    if (stored_choice && offered(*stored_choice)) return std::string(*stored_choice);
    // default_value only counts when a choice carries it: an unlisted default would write a
    // text the add-on never offered.
    if (offered(option.default_value)) return option.default_value;
    return option.choices.front().value;
  }
  if (on) return option.on.empty() ? "1" : option.on;
  return option.off.empty() ? "0" : option.off;
}

}  // namespace obryn
