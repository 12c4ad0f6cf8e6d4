#pragma once
// Unpacking of command arguments. Each function refuses with the shell's invalid-argument text,
// which names the key and the command; callers stop at the first refusal.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obryn {

// A JSON integer from 0 to 2^64-1 (the parser may hold it signed or unsigned).
bool is_whole_unsigned(const nlohmann::json& v);

template <class T>
using ArgResult = std::expected<T, std::string>;

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  ArgResult<std::string> text(std::string_view key) const;
  ArgResult<bool> boolean(std::string_view key) const;
  ArgResult<std::optional<bool>> optional_boolean(std::string_view key) const;
  ArgResult<nlohmann::json> any(std::string_view key) const;
  std::optional<nlohmann::json> optional_any(std::string_view key) const;
  ArgResult<std::vector<std::string>> texts(std::string_view key) const;
  ArgResult<std::uint64_t> unsigned_integer(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string refuse(std::string_view key, std::string_view why) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace obryn
