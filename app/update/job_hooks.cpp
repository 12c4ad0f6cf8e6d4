#include "app/update/job_hooks.hpp"

namespace obryn {

AddonOptionHooks default_addon_option_hooks() {
  // Filled in once the add-on options module is part of the build.
  return AddonOptionHooks{};
}

AddonOptionHooks& addon_option_hooks() {
  static AddonOptionHooks hooks = default_addon_option_hooks();
  return hooks;
}

}  // namespace obryn
