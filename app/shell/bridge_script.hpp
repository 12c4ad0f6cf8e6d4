#pragma once

namespace obryn {

// The name of the script message channel between the page and the shell.
inline constexpr const char* bridge_channel = "obryn";

// Runs at document start in the top frame, before any script of the page.
extern const char* const bridge_script;

}  // namespace obryn
