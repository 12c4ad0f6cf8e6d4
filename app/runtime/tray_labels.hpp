#pragma once
#include <string>

namespace obryn {

// The two tray menu items, "open" and "quit", whose texts follow the page's language.
class TrayLabels {
 public:
  virtual ~TrayLabels() = default;
  virtual void set_labels(const std::string& open, const std::string& quit) = 0;
};

}  // namespace obryn
