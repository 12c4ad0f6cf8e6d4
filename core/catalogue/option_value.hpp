#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/records.hpp"

namespace obryn {

// The text an add-on option writes into its settings file. `on` is the option's entry in
// comp_options, else its `default`; `stored_choice` its entry in comp_values, if any. Choices are
// compared byte for byte. Never fails: an option always yields a text.
std::string option_value(const ComponentOption& option, bool on,
                         std::optional<std::string_view> stored_choice);

}  // namespace obryn
