#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "core/catalogue/records.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// Reads the bytes of launcher.json into a catalogue. Fields the document leaves out take their
// absent values; keys that name no field are skipped. A failure's text is the reader's message
// followed by " at line L column C"; nothing of a failed document is kept. Call it only on bytes
// whose signature has been checked.
std::expected<LauncherConfig, UpdateError> parse_launcher_config(std::string_view bytes);

}  // namespace obryn
