/*
 * Gathers the start state from the configuration folder: settings, the signed cached catalogue,
 * the running-game check and the release news. Each part is loaded on its own, so one failing file
 * leaves the others untouched.
 */
#include "app/startup/start_state.hpp"

#include "app/startup/cached_catalogue.hpp"
#include "core/catalogue/records.hpp"
#include "core/json/reader.hpp"
#include "app/settings/settings.hpp"
#include "core/proc/game_process.hpp"
#include "core/util/config_dir.hpp"
#include "core/util/file_io.hpp"

namespace obryn {

// The stored release notes of a few dozen releases; nothing near this.
constexpr std::size_t kNewsMaxBytes = 16u << 20;

std::vector<nlohmann::json> read_release_news(const std::filesystem::path& folder) {
  auto bytes = read_whole_file(folder / "news.json", kNewsMaxBytes);
  if (!bytes) return {};
  // The document is walked one element at a time; any reader error, a top level that is not an
  // array included, drops every item read so far and the result is empty.
  auto parsed = json::parse_document(*bytes, [](json::Reader& r) -> json::Result<std::vector<nlohmann::json>> {
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    std::vector<nlohmann::json> items;
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      // next_element reports false at the array's end, which returns the items gathered.
      if (!*more) return items;
      auto v = r.read_value();
      if (!v) return std::unexpected(v.error());
      items.push_back(std::move(*v));
    }
  });
  return parsed ? std::move(*parsed) : std::vector<nlohmann::json>{};
}

StartState load_start_state() {
  StartState s;
  s.settings = load_settings_file(config_dir());
  s.config = load_cached_catalogue(config_dir());
  s.game_running = is_game_running();
  s.release_news = read_release_news(config_dir());
  return s;
}

}  // namespace obryn
