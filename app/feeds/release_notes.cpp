/*
 * Builds the release-notes feed. For the launcher and patches repositories it fetches the release
 * list, skips drafts and pre-releases among the first few entries, fetches each plain version's
 * Russian change log, and turns each release into an item of bullet lines. news_pass sorts the
 * items newest first and compares them with `App::release_news`. Only when they differ does it
 * write the cache file, replace the list and emit "news". news_loop repeats the pass, and an
 * exception ends only that pass, not the loop.
 */
#include "app/feeds/release_notes.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "app/process_state.hpp"
#include "core/json/reader.hpp"
#include "core/util/config_dir.hpp"
#include "core/util/file_io.hpp"
#include "core/util/utf8.hpp"
#include "obryn/build_config.hpp"

namespace obryn {

namespace {

// Items past the eighth are dropped before links and emphasis are stripped, so cleaning work stays
// bounded.
constexpr std::size_t kMaxLines = 8;
// The service is asked for this many; a host that sends more does not get more shown.
constexpr std::size_t kReleasesPerRepo = 4;
// A release list gets one 15-second request per repository.
constexpr std::chrono::seconds kListTimeout{15};
// Each change-log request gets 8 seconds; with both addresses tried, one release can wait up to 16
// seconds.
constexpr std::chrono::seconds kChangeLogTimeout{8};

// A link keeps only its text: "[text](address)" becomes "text". One pass over the text: a long
// line of links would cost a copy of its rest for every link if each were replaced in place.
void strip_links(std::string& s) {
  std::size_t open = s.find('[');
  // With no '[' there is nothing to change, so the text is left untouched and nothing is copied.
  if (open == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (; open != std::string::npos; open = s.find('[', from)) {
    const std::size_t middle = s.find("](", open + 1);
    if (middle == std::string::npos) break;
    const std::size_t close = s.find(')', middle + 2);
    if (close == std::string::npos) break;
    out.append(s, from, open - from);
    out.append(s, open + 1, middle - open - 1);
    from = close + 1;
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
}

void remove_all(std::string& s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  // Matches are found left to right without overlap: removing "**" from "***" leaves "*".
  for (std::size_t at; (at = s.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(s, from, at - from);
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
}

// The first `count` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  // Steps by each decoded character's byte length; when the text has fewer than `count`
  // characters, the whole text is kept.
  for (std::size_t n = 0; n < count && pos < s.size(); ++n) pos += utf8::decode(s, pos).len;
  return std::string(s.substr(0, pos));
}

// A non-object, a missing key and a non-string value all give nullopt, so callers' value_or("")
// treats the three alike.
std::optional<std::string> text_member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts; a string "true" or the number 1 does not.
bool is_true(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return false;
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

std::string_view repo_name(std::string_view repo) {
  auto slash = repo.rfind('/');
  // Keeps what follows the last '/': "owner/pkg" gives "pkg"; a name with no slash is kept whole.
  return slash == std::string_view::npos ? repo : repo.substr(slash + 1);
}

// The Russian change log of a version: raw-file service first, the content-delivery copy when
// the first could not be reached; a 404 means there is none.
std::string russian_change_log(net::SharedWebAgent& agent, const FeedSources& sources, std::string_view repo,
                               std::string_view version) {
  // news_pass calls this only with versions that passed is_plain_version, so the path stays inside
  // changelog/.
  std::string path = "changelog/" + std::string(version) + "/ru.md";
  for (const auto& url : {raw_file_url(sources, repo, path), cdn_file_url(sources, repo, path)}) {
    net::Request request;
    request.url = url;
    request.overall_timeout = kChangeLogTimeout;
    auto text = fetch_feed_text(agent, request);
    if (text) return std::move(*text);
    // Only a network failure moves on to the delivery copy; any other failure stops with no text.
    if (text.error() != FeedFailure::Network) return {};
  }
  return {};
}

std::optional<nlohmann::json> release_list(net::SharedWebAgent& agent, const FeedSources& sources,
                                           std::string_view repo) {
  net::Request request;
  request.url = release_list_url(sources, repo);
  request.headers = {{"Accept", "application/vnd.github+json"},
                     {"User-Agent", "ObrynLauncher/" + std::string(build::launcher_version)}};
  request.overall_timeout = kListTimeout;
  auto body = fetch_feed_text(agent, request);
  if (!body) return std::nullopt;
  auto value = json::parse_service_json(*body);
  // A body that does not parse, or is not an array, counts as no list and abandons the whole pass.
  if (!value || !value->is_array()) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::vector<std::string> release_note_lines(std::string_view text) {
  std::vector<std::string> items;
  bool continuing = false;  // the previous line was an item or one of its continuations
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find('\n', pos);
    // The last line has no '\n', so npos is passed as the length and the rest is taken whole.
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = utf8::trim(line);
    // "- fix\n  crash\nText" gives one item, "fix crash": the indented line joins the item, and
    // "Text" ends it.
    if (trimmed.size() >= 2 && (trimmed.starts_with("- ") || trimmed.starts_with("* "))) {
      items.emplace_back(trimmed.substr(2));
      continuing = true;
    } else if (continuing && !line.empty() && line.front() == ' ' && !trimmed.empty()) {
      items.back().push_back(' ');
      items.back().append(trimmed);
    } else {
      continuing = false;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (items.size() > kMaxLines) items.resize(kMaxLines);
  for (auto& item : items) {
    strip_links(item);
    // Only double asterisks go, so single-asterisk emphasis stays in the text.
    remove_all(item, "**");
    remove_all(item, "`");
  }
  return items;
}

bool by_ts_desc(const nlohmann::json& a, const nlohmann::json& b) {
  auto ts_a = text_member(a, "ts");
  auto ts_b = text_member(b, "ts");
  if (ts_a && ts_b) return *ts_a > *ts_b;  // std::string compares bytes as unsigned
  // Items without a text `ts` go last, and two such items compare equal. release_item always sets
  // `ts`, sometimes as "", and "" sorts after every non-empty text.
  return ts_a.has_value() && !ts_b.has_value();
}

std::string release_version(std::string_view tag) {
  while (tag.starts_with('v')) tag.remove_prefix(1);
  return std::string(tag);
}

bool is_plain_version(std::string_view version) {
  // An empty version, from a release with no tag, never leads to a change-log fetch.
  if (version.empty()) return false;
  return std::ranges::all_of(version, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

nlohmann::json release_item(const nlohmann::json& release, std::string_view kind,
                            std::string_view ru_text) {
  auto name = text_member(release, "name");
  auto tag = text_member(release, "tag_name").value_or("");
  std::string ts = text_member(release, "published_at").value_or("");
  nlohmann::json item = nlohmann::json::object();
  item["date"] = first_chars(ts, 10);
  item["items"] = release_note_lines(text_member(release, "body").value_or(""));
  item["items_ru"] = release_note_lines(ru_text);
  item["kind"] = std::string(kind);
  // The name is used when it is present and non-empty; otherwise the tag is the title.
  item["title"] = name && !name->empty() ? *name : tag;
  item["ts"] = ts;
  item["version"] = release_version(tag);
  return item;
}

NewsPass news_pass(App& app, const FeedSources& sources, const std::filesystem::path& folder) {
  std::vector<nlohmann::json> list;
  net::SharedWebAgent& agent = *app.services.process->shared_web_agent;
  for (const std::string& repo : {sources.launcher_repo, sources.patches_repo}) {
    auto releases = release_list(agent, sources, repo);
    // One failed list abandons the pass even after the other succeeded, so `release_news` is never
    // replaced by half a list.
    if (!releases) return NewsPass::Abandoned;
    // Any repository whose name ends with the patches repository's last path part is labelled
    // "patches".
    std::string_view kind = repo.ends_with(repo_name(sources.patches_repo)) ? "patches" : "launcher";
    std::size_t looked_at = 0;
    for (const auto& release : *releases) {
      // Skipped drafts and pre-releases count too: for draft, r1, r2, r3, r4, only r1 to r3 are
      // kept.
      if (looked_at++ == kReleasesPerRepo) break;
      if (is_true(release, "draft") || is_true(release, "prerelease")) continue;
      std::string version = release_version(text_member(release, "tag_name").value_or(""));
      std::string ru = is_plain_version(version) ? russian_change_log(agent, sources, repo, version) : "";
      list.push_back(release_item(release, kind, ru));
    }
  }
  // The stable sort keeps launcher items ahead of patch items when their `ts` texts are equal.
  std::stable_sort(list.begin(), list.end(), by_ts_desc);

  bool same = app.release_news.with([&](const std::vector<nlohmann::json>& current) {
    return current == list;
  });
  if (same) return NewsPass::Unchanged;
  // The cache only spares the next start a blank list; the feed goes on without it.
  (void)write_file_atomic(folder, std::string(kNewsFileName), nlohmann::json(list).dump());
  // The list is set before "news" is emitted, so a listener that reads `release_news` sees the new
  // one.
  app.release_news.set(std::move(list));
  app.emit("news", nullptr);
  return NewsPass::Changed;
}

void news_loop(std::shared_ptr<App> app, const NewsLoopHooks& hooks) {
  while (true) {
    try {
      // Sources are copied each pass, so a change takes effect on the next pass.
      FeedSources sources = app->services.process->feed_sources.copy();
      std::filesystem::path folder = hooks.folder ? hooks.folder() : config_dir();
      news_pass(*app, sources, folder);
    } catch (const std::exception&) {
      // A pass that broke down leaves everything as it was; the next one tries again.
    }
    if (hooks.sleep) {
      // A hook that answers false ends the loop after the pass that just ran.
      if (!hooks.sleep(kNewsInterval)) return;
    } else {
      app->services.clock->sleep_for(kNewsInterval);
    }
  }
}

}  // namespace obryn
