#pragma once
// The daily usage count: once per UTC day the statistics service hears that this installation
// is in use. The installation shows itself only by a hash that changes every day; the secret
// it is made from never leaves the computer.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/community/api_request.hpp"

namespace obryn {

// Whole days since 1970-01-01 UTC; 0 before that.
std::uint64_t day_number(std::chrono::system_clock::time_point now);

// SHA-256 over the secret's bytes and the day as 64-bit little-endian; first 16 bytes as hex.
std::string day_hash(std::string_view secret, std::uint64_t day);

// ASCII letters, digits, "." and "-" of the version, at most 16; "none" for an empty version.
std::string count_version(std::string_view version);

// One pass: sends today's count unless it is off or already done. True when a base answered.
bool stats_ping_pass(App& app, const ApiSender& send);

// Waits 30 s before every pass and 14,400 s after each (passes 14,430 s apart); never returns.
[[noreturn]] void stats_ping_loop(const std::shared_ptr<App>& app);

}  // namespace obryn
