/*
 * Checks a command's arguments against its spec list in order, and settles a reply from a command
 * body, turning a thrown std::exception into a rejection.
 */
#include "app/runtime/command.hpp"

#include <exception>

namespace obryn {

std::optional<std::string> check_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const nlohmann::json& json_args) {
  Args args(command, json_args);
  for (const auto& spec : specs) {
    std::optional<std::string> refusal;
    // Records only a refusal; an accepted value is discarded here, since bodies read it again
    // through `Args`.
    auto keep = [&](const auto& r) {
      if (!r) refusal = r.error();
    };
    switch (spec.kind) {
      case ArgKind::Text: keep(args.text(spec.key)); break;
      case ArgKind::Boolean: keep(args.boolean(spec.key)); break;
      case ArgKind::OptionalBoolean: keep(args.optional_boolean(spec.key)); break;
      case ArgKind::Any: keep(args.any(spec.key)); break;
      // Any value or none is acceptable, so there is nothing to check.
      case ArgKind::OptionalAny: break;
      case ArgKind::Texts: keep(args.texts(spec.key)); break;
      case ArgKind::Unsigned: keep(args.unsigned_integer(spec.key)); break;
    }
    if (refusal) return refusal;
  }
  return std::nullopt;
}

void settle_with(Reply& reply, std::string_view command, const std::function<Answer()>& body) {
  Answer answer = [&]() -> Answer {
    try {
      return body();
    } catch (const std::exception& e) {
      // E.g. command "x" throwing "bad" rejects with "x: bad", a failure of kind "other".
      return std::unexpected(std::string(command) + ": " + e.what());
    }
  }();
  if (answer) {
    reply.resolve(*answer);
  } else {
    reply.reject(answer.error());
  }
}

}  // namespace obryn
