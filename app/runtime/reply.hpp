#pragma once
#include <nlohmann/json.hpp>

#include "app/runtime/failure.hpp"

namespace obryn {

// The answer to one command call. It settles once; later calls are ignored.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const nlohmann::json& answer) = 0;
  // A bare text is a failure of kind "other".
  virtual void reject(const Failure& failure) = 0;
};

}  // namespace obryn
