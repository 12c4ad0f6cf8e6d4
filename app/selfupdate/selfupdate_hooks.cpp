#include "app/selfupdate/selfupdate_hooks.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/selfupdate/updater.hpp"
#include "obryn/build_config.hpp"

namespace obryn {
namespace {

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto end = text.find(';');
    auto item = text.substr(0, end);
    if (!item.empty()) out.emplace_back(item);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::mutex hooks_mutex;

SelfUpdateHooks& hooks_in_force() {
  static SelfUpdateHooks hooks = default_selfupdate_hooks();
  return hooks;
}

}  // namespace

SelfUpdateHooks default_selfupdate_hooks() {
  SelfUpdateHooks h;
  h.api_bases = [] { return split_list(build::api_bases); };
  h.configured_endpoints = split_list(build::updater_endpoints);
  h.public_key = std::string(build::updater_pubkey);
  h.executable_path = []() -> std::optional<std::filesystem::path> {
    std::error_code ec;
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
    return std::unexpected(selfupdate::exec_program(program));
  };
  return h;
}

SelfUpdateHooks selfupdate_hooks() {
  std::lock_guard lock(hooks_mutex);
  return hooks_in_force();
}

SelfUpdateHooks set_selfupdate_hooks(SelfUpdateHooks hooks) {
  std::lock_guard lock(hooks_mutex);
  std::swap(hooks_in_force(), hooks);
  return hooks;
}

}  // namespace obryn
