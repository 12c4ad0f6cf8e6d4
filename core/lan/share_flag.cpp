/*
 * Holds the process-wide sharing flag, created on first use, initially on.
 */
#include "core/lan/share_flag.hpp"

namespace obryn {

std::atomic<bool>& lan_share_enabled() {
  static std::atomic<bool> flag{true};
  return flag;
}

}  // namespace obryn
