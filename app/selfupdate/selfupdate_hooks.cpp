/*
 * Builds the production SelfUpdateHooks, with each hook a value or lambda bound to the real
 * process. The update code calls them through the struct, so it runs the same whether these
 * defaults or replacements are in force.
 */
#include "app/selfupdate/selfupdate_hooks.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/selfupdate/updater.hpp"
#include "obryn/build_config.hpp"
#include "app/reach/server_lists.hpp"
#include "core/util/text_list.hpp"

namespace obryn {

SelfUpdateHooks default_selfupdate_hooks(std::shared_ptr<const ApiHosts> hosts,
                                         std::shared_ptr<const ReachRegistry> registry) {
  SelfUpdateHooks h;
  // The pointers are moved into the lambda, so the API bases are ranked again by the registry on
  // every call rather than once here.
  h.api_bases = [hosts = std::move(hosts), registry = std::move(registry)] { return hosts->ordered(*registry); };
  h.configured_endpoints = split_list(build::updater_endpoints);
  h.public_key = std::string(build::updater_pubkey);
  h.executable_path = []() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    // /proc/self/exe links to the running program's file; an error or an empty result means no
    // path.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
  };
  h.appimage = []() -> std::optional<std::string> {
    // Read only; nothing in this program ever sets environment variables.
    if (const char* value = std::getenv("APPIMAGE")) return std::string(value);
    return std::nullopt;
  };
  h.restart = [](const std::filesystem::path& program) -> std::expected<void, std::string> {
    // exec_program comes back only when the exec failed, giving its text, so this hook always
    // returns an error whenever it returns at all.
    return std::unexpected(selfupdate::exec_program(program));
  };
  return h;
}

}  // namespace obryn
