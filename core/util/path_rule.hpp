#pragma once
// Relative paths that name a place inside a folder: the texts recorded in install states and
// named by manifests travel as "/"-separated paths relative to the game folder.
#include <string_view>

namespace obryn {

// True when `path` stays inside the folder it is joined to: not empty, no leading "/", no
// ".." anywhere (also inside a name), no "\", ":" or NUL, and no empty or "." piece.
bool is_safe_relative_path(std::string_view path);

}  // namespace obryn
