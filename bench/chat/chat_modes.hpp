#pragma once
// The chat bench's modes, each a file of its own by what it measures (chat_bench.cpp lists them).
#include <string>

namespace obryn::bench::chat {

// memory_bench.cpp
int burst();
int lang_switch();
int soak(int minutes);
// busy_bench.cpp
int busy(const std::string& program);
int back_to_newest(const std::string& program, int rate, int late_ms);
int held(const std::string& program, int rate);
// mention_bench.cpp
int mentions(const std::string& program, bool steps_only);
// stalls_bench.cpp
int stalls(const std::string& program);

}  // namespace obryn::bench::chat
