#pragma once
#include <span>
#include <string_view>

#include "app/runtime/command.hpp"

namespace obryn {

// The 42 commands the page can call, each with where it runs and its body.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

}  // namespace obryn
