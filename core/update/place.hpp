#pragma once
// Where a queued file goes: its folder, made where missing and opened once through the game
// folder, never through a link. Every write of the file then happens in that folder.
#include <expected>
#include <string_view>

#include "core/fs/game_dir.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// The folder that holds `rel` and its last piece. A link at a folder on the way is refused
// with a text that names it and says what to do; other failures name `rel`.
std::expected<Located, UpdateError> open_place(const GameDir& game, std::string_view rel);

// Whether the folder opened for `rel` still is the folder at its place. When it is not (it,
// or a folder above it, was moved or replaced while the run wrote to it), the error to end
// the run with.
std::expected<void, UpdateError> confirm_place(const GameDir& game, std::string_view rel, const Located& place);

// Whether the game folder's path still leads to the folder the run opened, so that the files
// the run placed are the ones the game finds; when it does not, the error to end the run with
// (the same text as confirm_place's, naming the game folder's path).
std::expected<void, UpdateError> confirm_game_folder(const GameDir& game);

}  // namespace obryn
