#pragma once
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/runtime/reply.hpp"

namespace obryn {

// One call from the page: a command name, its argument object and the reply that settles the
// page's promise exactly once.
struct Invocation {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::shared_ptr<Reply> reply;
};

}  // namespace obryn
