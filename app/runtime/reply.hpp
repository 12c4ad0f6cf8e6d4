#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace obryn {

// The answer to one command call. It settles once; later calls are ignored.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const nlohmann::json& answer) = 0;
  virtual void reject(const std::string& text) = 0;
};

}  // namespace obryn
