#pragma once
// The command that starts the game's executable through a chosen Proton build, with the
// environment Steam would give it.
#include <filesystem>
#include <string>
#include <vector>

#include "core/proton/proton.hpp"

namespace obryn {

struct ProtonCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path cwd;
  std::vector<std::string> env;   // the child's whole environment, NAME=value
};

// An application image's own library and plug-in paths; they must not reach Proton or the game.
inline constexpr const char* kAppImageVariables[] = {
    "LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONHOME", "PYTHONPATH", "PERLLIB", "QT_PLUGIN_PATH",
    "GTK_PATH", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GTK_IM_MODULE_FILE",
    "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "GIO_MODULE_DIR", "GSETTINGS_SCHEMA_DIR",
    "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
    "GST_PLUGIN_SCANNER", "GST_PLUGIN_SCANNER_1_0", "APPDIR", "APPIMAGE", "ARGV0", "OWD"};

// `launcher_env` is the launcher's own environment (NAME=value entries); the child gets it
// with the image's variables removed when the launcher runs from one, and Steam's
// compatibility variables set.
ProtonCommand proton_command(const ProtonRun& run, const std::filesystem::path& executable,
                             const std::filesystem::path& cwd,
                             const std::vector<std::string>& launcher_env);

}  // namespace obryn
