#pragma once
#include <string>
#include <string_view>

namespace obryn {

// The built-in community API bases of this build. In builds made with OBRYN_LOOPBACK_API (the
// whole-program tests) every "{port}" is replaced by OBRYN_TEST_API_PORT when that holds a port
// number; other builds answer the build setting unchanged and read no environment.
std::string builtin_api_bases();

// The same replacement on given texts (what the test-build path does).
std::string fill_api_port(std::string_view bases, std::string_view port);

}  // namespace obryn
