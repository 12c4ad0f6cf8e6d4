/*
 * Moves one entry of the game folder to a place relative to it without ever replacing what stands
 * there: it renames into the first free of the target name and its numbered variants, then
 * optionally flushes both folders.
 */
#include "core/update/move_aside.hpp"

#include "core/update/backup_copies.hpp"

namespace obryn {
namespace {

// Enough free names for any number of moves of one name within one second.
constexpr int kMaxNames = 1000;

}  // namespace

MovedAside move_aside(const GameDir& game, std::string_view from, const std::string& to, Disk& disk,
                      AsideFlush flush) {
  auto source = game.locate(from, false);
  if (!source) return {{}, source.error()};
  for (int n = 0; n <= kMaxNames; ++n) {
    const std::string rel = n == 0 ? to : to + "." + std::to_string(n);
    auto target = locate_made(game, rel, disk);
    if (!target) return {{}, target.error()};
    const std::error_code moved = disk.rename_new_at(source->dir.get(), source->name, target->dir.get(), target->name);
    // A taken name only moves on to the next number: when "{to}" and "{to}.1" both exist, n=2
    // places the entry at "{to}.2".
    if (moved == std::errc::file_exists) continue;
    if (moved) return {{}, moved};
    if (flush == AsideFlush::both_folders) {
      if (auto ec = disk.sync(target->dir.get())) return {rel, ec};
      if (auto ec = disk.sync(source->dir.get())) return {rel, ec};
    }
    return {rel, {}};
  }
  // Reached only after "{to}" and all of "{to}.1" to "{to}.1000" were taken.
  return {{}, std::make_error_code(std::errc::file_exists)};
}

}  // namespace obryn
