#pragma once
// The launcher's configuration folder: where settings.json, the cached catalogue, the logs and
// the sign-in token live. It is looked up afresh on every call (the environment decides) and
// created when missing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace obryn {

inline constexpr std::string_view kConfigFolderName = "ObrynLauncher";

// The configuration folder, created (mode 0700) if missing. Never fails: the path is returned
// whether or not it could be created.
std::filesystem::path config_dir();

// The steps of the lookup, open for tests.

// A variable's value, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The home folder the user database gives for the real user id; empty when there is none.
using HomeLookup = std::function<std::string()>;

struct ConfigDirChoice {
  std::string path;     // the configuration folder
  std::string base;     // the folder it sits in
  bool in_temp = false;  // base is the temporary folder, which other users may write to
};

// Which folder the environment names, without touching the disk.
ConfigDirChoice choose_config_dir(const EnvLookup& env, const HomeLookup& user_home);

// The real user id's home folder from the user database, or empty.
std::string user_database_home();

// A configuration folder inside a temporary folder that only this user can reach. The shared
// name "ObrynLauncher" is used when it is (or can be made) a real folder owned by us and closed
// to others; a planted link or someone else's folder sends us to "ObrynLauncher-<uid>", and
// when that is taken too, to a fresh mkdtemp folder kept for the rest of the run. When even that
// cannot be made, a path under which nothing can ever be created is returned, so callers fail
// instead of writing into a folder that someone else controls.
std::filesystem::path temp_config_dir(const std::string& base);

}  // namespace obryn
