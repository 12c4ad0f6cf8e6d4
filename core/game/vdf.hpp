#pragma once
// Reader for Valve's KeyValues text files (config.vdf, compatibilitytool.vdf,
// toolmanifest.vdf, appmanifest_*.acf). It never fails: damaged input gives whatever
// pairs could be read.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace obryn {

struct VdfNode;

// Keys kept as written, ordered by their bytes ("Path" before "path"), each at most once.
using VdfObject = std::map<std::string, VdfNode>;

struct VdfNode {
  std::variant<std::string, VdfObject> value;

  const std::string* text() const { return std::get_if<std::string>(&value); }
  const VdfObject* object() const { return std::get_if<VdfObject>(&value); }
};

// Objects nested deeper than this are dropped together with their key; the rest of the
// input is still read. Steam's own files stay well under ten levels.
inline constexpr std::size_t kVdfMaxDepth = 64;
// Longer input is not read at all: Steam's files are kilobytes, so this is never a real file.
inline constexpr std::size_t kVdfMaxInput = 16u << 20;

// The pairs at the top level of `text`; empty when nothing could be read.
VdfObject vdf_parse(std::string_view text);

// The first direct child, in key order, whose key equals `key` with ASCII letters folded.
const VdfNode* vdf_get(const VdfObject& object, std::string_view key);

// Depth-first search for an object-valued child named `key` (folded as in vdf_get):
// a direct child wins over deeper ones, deeper ones are found in pre-order by key order.
// Text-valued matches are passed over.
const VdfObject* vdf_find(const VdfObject& object, std::string_view key);

}  // namespace obryn
