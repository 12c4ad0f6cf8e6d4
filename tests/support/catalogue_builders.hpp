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

// An add-on "hud" with a yes/no option "big" and a choice "size" (low or high, high by default),
// both kept in Obryn_DLLs/hud.ini.
inline Component hud_component() {
  ComponentOption big;
  big.id = "big";
  big.ini = "Obryn_DLLs/hud.ini";
  big.section = "Main";
  big.key = "Big";
  ComponentOption size = big;
  size.id = "size";
  size.key = "Size";
  size.choices = {{"low", {}}, {"high", {}}};
  size.default_value = "high";
  Component hud;
  hud.id = "hud";
  hud.options = {big, size};
  return hud;
}

}  // namespace obryn::test
