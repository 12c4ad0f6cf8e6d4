#pragma once
// The user's add-on options: the two commands that store a choice and write it at once, and
// the writing of every installed add-on's options that the update job repeats after each run.
#include <filesystem>
#include <memory>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/settings/settings.hpp"
#include "core/catalogue/records.hpp"

namespace obryn {

// Writes every option of every installed add-on with the choices of `settings` into its
// settings file in the game folder. Reports nothing and never fails.
void apply_component_options(const std::filesystem::path& game,
                             const std::vector<Component>& components, const Settings& settings);

// {comp, opt, on}: stores the switch under "{comp}.{opt}" in comp_options.
Answer cmd_set_comp_option(const std::shared_ptr<App>& app, const Args& args);
// {comp, opt, value}: stores the choice under "{comp}.{opt}" in comp_values.
Answer cmd_set_comp_value(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
