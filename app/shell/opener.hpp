#pragma once
// Links and folders go to the desktop's default handler through GIO: the handler is started
// with the target as one argument of its own, never through a shell.
#include "app/runtime/opener.hpp"

namespace obryn {

class DesktopOpener final : public Opener {
 public:
  // A target starting with "/" is a local folder or file; anything else is taken as a URI.
  std::expected<void, std::string> open(const std::string& target) override;
};

}  // namespace obryn
