#pragma once
#include <expected>
#include <string>

namespace obryn {

// Hands a link or a folder to the desktop's default handler (never through a shell).
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, std::string> open(const std::string& target) = 0;
};

}  // namespace obryn
