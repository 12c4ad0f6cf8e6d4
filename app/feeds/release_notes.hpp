#pragma once
// The release-notes feed: the newest releases of the launcher and of the patch package, read
// from the release service at start and then every hour, kept in `App::release_news`, cached
// in news.json and announced to the page with "news" when they changed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/feeds/feed_sources.hpp"

namespace obryn {

inline constexpr std::string_view kNewsFileName = "news.json";
inline constexpr std::chrono::seconds kNewsInterval{3600};

// A release's Markdown text as at most 8 plain bullet lines.
std::vector<std::string> release_note_lines(std::string_view text);

// True when `a` belongs before `b`: a text `ts` before none, greater texts (byte order) first.
bool by_ts_desc(const nlohmann::json& a, const nlohmann::json& b);

// The tag without its leading lower-case "v"s.
std::string release_version(std::string_view tag);

// Whether a version may name a change-log folder: non-empty, ASCII letters, digits, "." and "-".
bool is_plain_version(std::string_view version);

// One release item {date, items, items_ru, kind, title, ts, version} from a release of the
// service's list and the Russian change log's text (empty when there is none).
nlohmann::json release_item(const nlohmann::json& release, std::string_view kind,
                            std::string_view ru_text);

enum class NewsPass {
  Abandoned,  // a release list could not be had: nothing changed
  Unchanged,  // the list equals `release_news`
  Changed,    // news.json written, `release_news` replaced, "news" emitted
};

// One pass of the loop; news.json goes into `folder`. Blocking.
NewsPass news_pass(App& app, const FeedSources& sources, const std::filesystem::path& folder);

// What the loop uses from its surroundings; tests replace them.
struct NewsLoopHooks {
  std::function<std::filesystem::path()> folder;  // empty: the configuration folder
  // Waits between passes; answering false ends the loop (only tests do).
  std::function<bool(std::chrono::seconds)> sleep;  // empty: the thread sleeps
};

// The loop's thread body: a pass at once, then one every hour, forever.
void news_loop(std::shared_ptr<App> app, const NewsLoopHooks& hooks);

}  // namespace obryn
