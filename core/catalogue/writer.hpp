#pragma once
// The JSON form of the catalogue records, as the status record carries them to the page.
// Every field is written under its own key, none left out; absent optionals become null; every
// object has its members in ascending byte order of their keys. What is written reads back
// through parse_launcher_config into the same records.
//
// The to_json overloads follow nlohmann's convention, so `nlohmann::json j = config;` works.
#include <nlohmann/json.hpp>

#include "core/catalogue/records.hpp"

namespace obryn {

// null for no text, a string for one text, an object of strings for per-language texts.
nlohmann::json serialize_text(const Text& text);

void to_json(nlohmann::json& out, const Text& text);
void to_json(nlohmann::json& out, const Link& record);
void to_json(nlohmann::json& out, const Channel& record);
void to_json(nlohmann::json& out, const NewsItem& record);
void to_json(nlohmann::json& out, const Announcement& record);
void to_json(nlohmann::json& out, const GameInfo& record);
void to_json(nlohmann::json& out, const LaunchCmd& record);
void to_json(nlohmann::json& out, const Launch& record);
void to_json(nlohmann::json& out, const LauncherUpdate& record);
void to_json(nlohmann::json& out, const OptionChoice& record);
void to_json(nlohmann::json& out, const ComponentOption& record);
void to_json(nlohmann::json& out, const Component& record);
void to_json(nlohmann::json& out, const LauncherConfig& record);

}  // namespace obryn
