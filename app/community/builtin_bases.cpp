/*
 * Gives this build's API base list. In loopback test builds, the "{port}" marks are filled from
 * the environment; fill_api_port does that replacement.
 */
#include "app/community/builtin_bases.hpp"

#include <cstdlib>

#include "obryn/build_config.hpp"
#include "obryn/build_loopback.hpp"

namespace obryn {

std::string fill_api_port(std::string_view bases, std::string_view port) {
  // Only one to five digits count as a port, so an empty or non-numeric value such as "80x" leaves
  // every mark untouched.
  bool number = !port.empty() && port.size() <= 5 &&
                port.find_first_not_of("0123456789") == std::string_view::npos;
  std::string out(bases);
  if (!number) return out;
  constexpr std::string_view kMark = "{port}";
  // The search resumes past the inserted port; with "9000", "a:{port},b:{port}" becomes
  // "a:9000,b:9000".
  for (auto at = out.find(kMark); at != std::string::npos; at = out.find(kMark, at + port.size()))
    out.replace(at, kMark.size(), port);
  return out;
}

std::string builtin_api_bases() {
  if constexpr (build::loopback_api) {
    const char* port = std::getenv("OBRYN_TEST_API_PORT");
    return fill_api_port(build::api_bases, port != nullptr ? port : "");
  } else {
    return std::string(build::api_bases);
  }
}

}  // namespace obryn
