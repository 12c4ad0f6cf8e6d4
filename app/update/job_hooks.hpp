#pragma once
// What the update job asks of the add-on options module: writing every installed add-on's
// options and normalising LobbyTally's settings file. Reached through these two hooks so the
// job does not depend on how that module is put together; tests replace them.
#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "app/settings/settings.hpp"
#include "core/catalogue/records.hpp"

namespace obryn {

struct AddonOptionHooks {
  // Writes the options of every installed add-on; reports nothing.
  std::function<void(const std::filesystem::path& game, const std::vector<Component>& components,
                     const Settings& settings)>
      apply_options;
  // Rewrites "Obryn_DLLs/LobbyTally.ini" of the game folder; the error ends the job.
  std::function<std::expected<void, std::error_code>(const std::filesystem::path& game)>
      rewrite_lobbytally;
};

// The process-wide hooks. Set once at start (or by a test) before any job runs.
AddonOptionHooks& addon_option_hooks();
// The production wiring; empty members are skipped by the job.
AddonOptionHooks default_addon_option_hooks();

}  // namespace obryn
