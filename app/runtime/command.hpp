#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/runtime/args.hpp"
#include "app/runtime/failure.hpp"
#include "app/runtime/reply.hpp"

namespace obryn {

// The bodies take the App they run for; the types here need only its name, so they stay below
// every feature.
class App;

// A command's result: its JSON answer, or what went wrong (a bare text converts to a failure of
// kind "other").
using Answer = std::expected<nlohmann::json, Failure>;

// Loop: runs on the event-loop thread inside the dispatch. Task: runs on the task pool.
// Staged: starts on the event-loop thread like Loop, but may hand a long wait to the task pool
// and settle its reply later, back on the loop; its body is `staged`, not `body`.
enum class Runs { Loop, Task, Staged };

using CommandBody = Answer (*)(const std::shared_ptr<App>& app, const Args& args);
using StagedBody = void (*)(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);

enum class ArgKind { Text, Boolean, OptionalBoolean, Any, OptionalAny, Texts, Unsigned };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The dispatcher unpacks `args` in order before the body runs, so a refused argument never
// reaches a body; bodies then read their (already checked) values through `Args`.
struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::span<const ArgSpec> args;
  CommandBody body;
  StagedBody staged = nullptr;
};

// The first refusal among `specs`, in order, or nothing.
std::optional<std::string> check_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const nlohmann::json& args);

// Settles `reply` with what `body` answers; a body that throws breaks our own assumptions, and
// the page still gets an answer, naming the command.
void settle_with(Reply& reply, std::string_view command, const std::function<Answer()>& body);

// Unpacks an argument or returns its refusal from the enclosing body.
#define OBRYN_ARG(var, expr)                                    \
  auto var##_result = (expr);                                   \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

}  // namespace obryn
