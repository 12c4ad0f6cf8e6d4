#pragma once
// The game-folder walker and the file primitives live in core/fs; this name stays for the
// code that already includes it.
#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
