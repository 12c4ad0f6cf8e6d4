#pragma once
// Small catalogue records for tests.
#include <string>
#include <utility>

#include "core/catalogue/records.hpp"

namespace obryn::test {

inline Channel channel(std::string id, std::string version, bool is_default) {
  Channel c;
  c.id = std::move(id);
  c.version = std::move(version);
  c.default_ = is_default;
  return c;
}

}  // namespace obryn::test
