#pragma once
// The launcher's own refusals about the game's key files, each a fixed text. The page words
// each in the player's language (ui/src/40-hotkeys-rules.js); the texts stay as they are for
// every other caller. A refusal that passes on the system's reason is the file's name, ": " and
// that reason, and a key the game does not know is named as written (keydefaults_writer.hpp).
#include <array>
#include <string_view>

namespace obryn::key_refusal {

inline constexpr std::string_view kNoDocuments = "Documents folder not found";
inline constexpr std::string_view kNotWrittenYet =
    "the game has not written its key settings yet: start the game once, then come back";
inline constexpr std::string_view kDefaultsTooLarge =
    "_keydefaults.lua is larger than a key file can be (over 1 MiB), so the launcher leaves the "
    "key settings alone";
// _keydefaults.lua holds more than  name = "key"  fields in tables: its bindings are not
// certain, and nothing is written from it.
inline constexpr std::string_view kKeysNotCertain =
    "_keydefaults.lua: it sets bindings in a way the game does not write, so the launcher "
    "cannot tell them for certain and leaves the key settings alone";
inline constexpr std::string_view kKeysCode =
    "_keydefaults.lua: it holds code beside its bindings, so the launcher cannot tell them for "
    "certain and leaves the key settings alone";
inline constexpr std::string_view kKeysValueByName =
    "_keydefaults.lua: a value there is given by a name, so the launcher cannot tell the "
    "bindings for certain and leaves the key settings alone";
inline constexpr std::string_view kKeysNameTwice =
    "_keydefaults.lua: a name is set twice in one table, so the launcher cannot tell the "
    "bindings for certain and leaves the key settings alone";
inline constexpr std::string_view kKeysTooDeep =
    "_keydefaults.lua: its tables are nested deeper than 8, so the launcher cannot tell the "
    "bindings for certain and leaves the key settings alone";
inline constexpr std::string_view kNotLua =
    "configuration.lua: the game cannot load it as it stands, so the launcher leaves it alone";
// What Lua itself would stop at, where the launcher can tell.
inline constexpr std::string_view kNotLuaLongBracket =
    "configuration.lua: a long string or comment is malformed or left open, so the game cannot "
    "load it and the launcher leaves it alone";
inline constexpr std::string_view kNotLuaQuoted =
    "configuration.lua: a quoted text is left open or holds an escape Lua does not know, so the "
    "game cannot load it and the launcher leaves it alone";
inline constexpr std::string_view kNotLuaNumber =
    "configuration.lua: a number is malformed, so the game cannot load it and the launcher "
    "leaves it alone";
inline constexpr std::string_view kNotLuaCharacter =
    "configuration.lua: it holds a character Lua does not know, so the game cannot load it and "
    "the launcher leaves it alone";
inline constexpr std::string_view kNotLuaField =
    "configuration.lua: a table holds something Lua cannot take as a field, so the game cannot "
    "load it and the launcher leaves it alone";
inline constexpr std::string_view kNotLuaDeep =
    "configuration.lua: its tables are nested deeper than the game can load, so the launcher "
    "leaves it alone";
// The file loads, but it is not in the shapes the game writes: what it sets is not certain
// without running it.
inline constexpr std::string_view kCode =
    "configuration.lua: it holds code beside its settings, so the launcher cannot tell the "
    "gridkeys setting for certain and leaves it alone";
inline constexpr std::string_view kValueByName =
    "configuration.lua: a value there is given by a name, so the launcher cannot tell the "
    "gridkeys setting for certain and leaves it alone";
inline constexpr std::string_view kNameTwice =
    "configuration.lua: a name is set twice in one table, so the launcher cannot tell the "
    "gridkeys setting for certain and leaves it alone";
inline constexpr std::string_view kTooDeep =
    "configuration.lua: its tables are nested deeper than 8, so the launcher cannot tell the "
    "gridkeys setting for certain and leaves it alone";
inline constexpr std::string_view kTwice =
    "configuration.lua: gridkeys is set in more than one place, so the launcher leaves it alone";
inline constexpr std::string_view kNoValue = "configuration.lua: gridkeys has no value";
inline constexpr std::string_view kNotPlain =
    "configuration.lua: the gridkeys value is not a plain value, so the launcher leaves it alone";
inline constexpr std::string_view kNoTable = "configuration.lua is not what we expect";

// Every fixed text above, for those who word them.
inline constexpr std::array<std::string_view, 23> kAll = {
    kNoDocuments,     kNotWrittenYet, kDefaultsTooLarge, kNotLua,     kNotLuaLongBracket,
    kNotLuaQuoted,    kNotLuaNumber,  kNotLuaCharacter,  kNotLuaField, kNotLuaDeep,
    kCode,            kValueByName,   kNameTwice,        kTooDeep,    kTwice,
    kNoValue,         kNotPlain,      kNoTable,          kKeysNotCertain, kKeysCode,
    kKeysValueByName, kKeysNameTwice, kKeysTooDeep};

// The ending of the refusal of a key text the game does not know: binding key, ": ", the key
// text in double quotes, then this.
inline constexpr std::string_view kUnknownKeyEnd = " is not a key the game knows";

}  // namespace obryn::key_refusal
