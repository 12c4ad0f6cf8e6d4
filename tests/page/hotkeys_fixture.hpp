#pragma once
// Key-binding answers as the back end sends them, for the Hotkeys panel's screen tests.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

namespace obryn::test {

// One binding record, its section given as text.
inline nlohmann::json hotkey_binding(const std::string& scope, const std::string& name,
                                     const std::string& value, const std::string& def,
                                     const std::string& group = "", const std::string& section = "") {
  return {{"scope", scope}, {"name", name},   {"value", value},
          {"default", def}, {"group", group}, {"section", section}};
}

// The answer for `bindings` (records whose section is text): each section's text once in
// "sections", each binding naming it by its place there.
inline nlohmann::json hotkeys_answer(const nlohmann::json& bindings, bool grid) {
  nlohmann::json sections = nlohmann::json::array();
  nlohmann::json sent = nlohmann::json::array();
  for (nlohmann::json b : bindings) {
    const nlohmann::json text = b.value("section", "");
    auto at = std::find(sections.begin(), sections.end(), text);
    if (at == sections.end()) {
      sections.push_back(text);
      at = sections.end() - 1;
    }
    b["section"] = at - sections.begin();
    sent.push_back(std::move(b));
  }
  return {{"bindings", sent}, {"sections", sections}, {"grid", grid}, {"custom", false}};
}

}  // namespace obryn::test
