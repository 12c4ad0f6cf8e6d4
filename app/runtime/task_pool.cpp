/*
 * Each task gets its own detached thread through `spawn_detached`.
 */
#include "app/runtime/task_pool.hpp"

#include "core/util/threads.hpp"

namespace obryn {

void ThreadTaskPool::spawn(std::function<void()> fn) { spawn_detached(std::move(fn)); }

}  // namespace obryn
