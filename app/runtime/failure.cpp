/*
 * Builds and prints command failures, keeping `facts` an object from construction on.
 */
#include "app/runtime/failure.hpp"

#include <ostream>

namespace obryn {

Failure::Failure(std::string kind_, nlohmann::json facts_, std::string text_)
    : kind(std::move(kind_)), facts(std::move(facts_)), text(std::move(text_)) {
  if (!facts.is_object()) facts = nlohmann::json::object();
}

nlohmann::json Failure::page_value() const {
  nlohmann::json value = facts.is_object() ? facts : nlohmann::json::object();
  // Written after the facts, so a fact named "kind" or "text" is overwritten.
  value["kind"] = kind;
  value["text"] = text;
  return value;
}

std::ostream& Failure::print(std::ostream& out, const Failure& failure) {
  out << failure.text;
  // Kind "disk" prints as the text, then [disk {...facts}]; kind "other" prints the text alone.
  if (failure.kind != "other") out << " [" << failure.kind << ' ' << failure.facts.dump() << ']';
  return out;
}

}  // namespace obryn
