#pragma once
// What the launcher's self-update takes from its surroundings. Production uses the defaults;
// tests replace them (loopback endpoints, a test key, a temporary "program", no exec).
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obryn {

class ApiHosts;
class ReachRegistry;

struct SelfUpdateHooks {
  // The community API bases, best first.
  std::function<std::vector<std::string>()> api_bases;
  // The update-description endpoints built into the program, in their order.
  std::vector<std::string> configured_endpoints;
  // The minisign public key every package must verify against.
  std::string public_key;
  // The running program's file; none when it cannot be found.
  std::function<std::optional<std::filesystem::path>()> executable_path;
  // The value of APPIMAGE when that variable is set.
  std::function<std::optional<std::string>()> appimage;
  // Starts `program` in place of this process; returns only when that fails.
  std::function<std::expected<void, std::string>(const std::filesystem::path& program)> restart;
};

// The built-in endpoints and key, /proc/self/exe, the process environment, exec; the API
// bases of `hosts` in the order `registry` ranks them.
SelfUpdateHooks default_selfupdate_hooks(std::shared_ptr<const ApiHosts> hosts,
                                         std::shared_ptr<const ReachRegistry> registry);

// The hooks in force live in `ProcessState`.

}  // namespace obryn
