#include "app/game/room_join.hpp"

#include <system_error>

#include "app/game/game_dir.hpp"
#include "core/proc/game_process.hpp"
#include "core/util/community_log.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/file_io.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kRoomNameChars = 64;
}

std::string clean_room_name(std::string_view name) {
  // Arguments arrive as JSON strings, so they are UTF-8; a stray byte is passed over as one
  // character rather than cutting the name.
  const std::string text = utf8_lossy(name);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < text.size() && kept < kRoomNameChars;) {
    const auto ch = utf8::decode(text, pos);
    const bool control = ch.cp <= 0x1F || (ch.cp >= 0x7F && ch.cp <= 0x9F);
    if (!control) {
      out.append(text, pos, ch.len);
      ++kept;
    }
    pos += ch.len;
  }
  return out;
}

Answer cmd_room_join(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(id, args.unsigned_integer("id"));
  OBRYN_ARG(name, args.text("name"));
  // A join ends in a start of the game; while one is under way no request file is written.
  if (app->game_starting.load()) return std::unexpected(std::string(kGameAlreadyRunningText));
  const auto game = resolve_game_dir(*app);
  if (!game) return std::unexpected(std::string("no game folder"));
  const fs::path dlls = *game / "Obryn_DLLs";
  std::error_code ec;
  if (!fs::is_directory(dlls, ec)) return std::unexpected(std::string("no Obryn_DLLs folder"));
  fs::remove(dlls / "RoomGate_result.txt", ec);

  const std::string cleaned = clean_room_name(name);
  // Written whole through a temporary file: the add-on never reads half a request.
  if (auto written = write_file_atomic(dlls, "RoomGate.txt", std::to_string(id) + "\n" + cleaned + "\n");
      !written) {
    return std::unexpected(written.error().text);
  }
  community_log("rooms: join request for room " + std::to_string(id) + " (" + cleaned + ")");
  bool running = app->game_running.load();
  if (!running) running = is_game_running(*app->services.launch.queries);
  return nlohmann::json{{"front", false}, {"running", running}};
}

}  // namespace obryn
