#pragma once
// Community API bases handed to the code under test, recording which ones it reports lost.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/community/api_request.hpp"

namespace obryn::test {

class TestApiBases {
 public:
  // The bases in this order for every request; lost reports land in `lost()`.
  std::shared_ptr<ApiEnv> env(std::vector<std::string> list) {
    auto e = std::make_shared<ApiEnv>();
    e->bases = [list = std::move(list)] { return list; };
    e->mark_lost = [this](const std::string& base) {
      std::lock_guard l(mutex_);
      lost_.push_back(base);
    };
    return e;
  }

  std::vector<std::string> lost() const {
    std::lock_guard l(mutex_);
    return lost_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lost_;
};

}  // namespace obryn::test
