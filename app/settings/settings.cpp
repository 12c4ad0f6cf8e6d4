/*
 * Converts Settings to and from settings.json and keeps that file current. Reading walks a
 * json::Reader: read_record turns each key, or each array position, into an index into
 * kSettingsFields, and read_field sends that index to a typed helper that writes straight into the
 * record. Any helper's error fails the whole read. Writing builds an ordered_json in the same key
 * order and dumps it, and save_settings replaces the file through write_file_atomic. Loading falls
 * back to a default Settings on any failure, and set_last_mirror changes and saves the record
 * inside app.settings.with.
 */
#include "app/settings/settings.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app.hpp"
#include "core/update/blob_cache.hpp"
#include "core/util/config_dir.hpp"
#include "core/util/file_io.hpp"
#include "core/util/utf8.hpp"

namespace obryn {

namespace {

using json::Reader;
using json::Result;
using nlohmann::ordered_json;

// The position of each name is its case number in read_field and its slot in the array form, so a
// key must be added or moved in both places. settings_value writes the keys in this same order by
// its own sequence.
constexpr std::array<std::string_view, 26> kSettingsFields = {
    "game_dir",     "channel",    "lang",         "extra_mirror", "cache_mb",  "dismissed",
    "components",   "comp_options", "comp_values", "prev_channel", "last_mirror", "net_data",
    "net_api",      "usage_stats", "mute_mention", "close_quits", "ping_secret", "ping_day",
    "fb_uid",       "fb_name",    "lan_share",    "hotkeys",      "c_token",   "c_steam",
    "c_name",       "c_avatar"};

// Index 0 is base, 1 is ms and 2 is err, matching the cases in read_probe.
constexpr std::array<std::string_view, 3> kProbeFields = {"base", "ms", "err"};

// Moves a successful value into out; on error out is left as it was and the error is passed up.
template <class T>
Result<void> assign(Result<T> value, T& out) {
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

Result<void> read_text(Reader& r, std::string& out) { return assign(r.read_string(), out); }

Result<void> read_optional_text(Reader& r, std::optional<std::string>& out) {
  // A JSON null clears the optional; anything else must be a string, so 5 fails with the
  // expectation "a string or null".
  auto null = r.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  auto s = r.read_string("a string or null");
  if (!s) return std::unexpected(s.error());
  out = std::move(*s);
  return {};
}

Result<void> read_optional_u64(Reader& r, std::optional<std::uint64_t>& out) {
  auto null = r.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  auto v = r.read_u64();
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

Result<void> read_optional_bool(Reader& r, std::optional<bool>& out) {
  auto null = r.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  auto v = r.read_bool();
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

Result<void> read_text_list(Reader& r, std::vector<std::string>& out) {
  // The list is cleared first so that it holds exactly the elements of this array and nothing from
  // an earlier value.
  if (auto b = r.begin_array(); !b) return b;
  out.clear();
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    // next_element reports false at the closing bracket, which ends the list successfully.
    if (!*more) return {};
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
}

// Inside a map a repeated key is no failure: the later value wins.
template <class V, class ReadValue>
Result<void> read_map(Reader& r, std::map<std::string, V>& out, ReadValue read_value) {
  if (auto b = r.begin_object(); !b) return b;
  // Cleared first so the map reflects only this object; for example {"a":true,"a":false} ends as
  // a=false.
  out.clear();
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return {};
    auto v = read_value();
    if (!v) return std::unexpected(v.error());
    out.insert_or_assign(std::move(**key), std::move(*v));
  }
}

Result<void> read_bool_map(Reader& r, std::map<std::string, bool>& out) {
  return read_map(r, out, [&] { return r.read_bool(); });
}

Result<void> read_text_map(Reader& r, std::map<std::string, std::string>& out) {
  return read_map(r, out, [&] { return r.read_string(); });
}

Result<Probe> read_probe(Reader& r) {
  // The kind is peeked before read_record consumes the value, so the length check below can still
  // tell whether the array form was used.
  auto kind = r.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  Probe probe;
  // Counts the fields seen. In the array form ["u"] counts 1 and is refused below, while
  // ["u",null] counts 2 and passes with ms unset.
  std::size_t fields_read = 0;
  bool have_base = false;
  auto read = json::read_record(r, "struct Probe", kProbeFields, [&](std::size_t i) -> Result<void> {
    ++fields_read;
    switch (i) {
      case 0:
        // Only case 0 sets this, so an object with ms and err but no base fails the check after
        // the read.
        have_base = true;
        return read_text(r, probe.base);
      case 1: {
        auto null = r.read_null_if_present();
        if (!null) return std::unexpected(null.error());
        if (*null) {
          probe.ms.reset();
          return {};
        }
        // read_u32 limits ms to 32 bits; a larger number fails the whole probe and with it the
        // list.
        auto ms = r.read_u32();
        if (!ms) return std::unexpected(ms.error());
        probe.ms = *ms;
        return {};
      }
      default:
        return read_text(r, probe.err);
    }
  });
  if (!read) return std::unexpected(read.error());
  // The array form needs at least base and ms; read_record itself takes any shorter array.
  if (*kind == json::Kind::Array && fields_read < 2) {
    return std::unexpected(r.error_here("invalid length " + std::to_string(fields_read) +
                                        ", expected 2 or 3 elements"));
  }
  if (!have_base) return std::unexpected(r.error_here("missing field `base`"));
  return probe;
}

// The default case takes index 25, c_avatar, the last of the 26 fields.
Result<void> read_field(Reader& r, Settings& s, std::size_t index) {
  switch (index) {
    case 0: return read_optional_text(r, s.game_dir);
    case 1: return read_optional_text(r, s.channel);
    case 2: return read_text(r, s.lang);
    case 3: return read_text(r, s.extra_mirror);
    case 4: return read_optional_u64(r, s.cache_mb);
    case 5: return read_text_list(r, s.dismissed);
    case 6: return read_bool_map(r, s.components);
    case 7: return read_bool_map(r, s.comp_options);
    case 8: return read_text_map(r, s.comp_values);
    case 9: return read_optional_text(r, s.prev_channel);
    case 10: return read_text(r, s.last_mirror);
    case 11: return assign(read_probe_list(r), s.net_data);
    case 12: return assign(read_probe_list(r), s.net_api);
    case 13: return read_optional_bool(r, s.usage_stats);
    case 14: return read_optional_bool(r, s.mute_mention);
    case 15: return read_optional_bool(r, s.close_quits);
    case 16: return read_text(r, s.ping_secret);
    // ping_day is not optional: a null here fails the read instead of clearing the field, unlike
    // the text and boolean fields around it.
    case 17: return assign(r.read_u64(), s.ping_day);
    case 18: return read_text(r, s.fb_uid);
    case 19: return read_text(r, s.fb_name);
    case 20: return read_optional_bool(r, s.lan_share);
    case 21: return read_text_map(r, s.hotkeys);
    case 22: return read_text(r, s.c_token);
    case 23: return read_text(r, s.c_steam);
    case 24: return read_text(r, s.c_name);
    default: return read_text(r, s.c_avatar);
  }
}


// An unset value is written as JSON null, which the read_optional_* helpers read back as unset.
template <class T>
ordered_json optional_value(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

template <class Map>
ordered_json map_value(const Map& map) {
  // std::map iterates in byte order, so the file lists the keys sorted.
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

ordered_json settings_value(const Settings& s) {
  // ordered_json keeps insertion order, so the keys reach the file in the order they are assigned
  // below.
  ordered_json out = ordered_json::object();
  // A path that is not UTF-8 cannot be stored as JSON text; a mangled one would point nowhere.
  // Leaving it out makes the launcher look for the game folder again.
  out["game_dir"] = s.game_dir && utf8::valid(*s.game_dir) ? ordered_json(*s.game_dir)
                                                              : ordered_json(nullptr);
  out["channel"] = optional_value(s.channel);
  out["lang"] = s.lang;
  out["extra_mirror"] = s.extra_mirror;
  out["cache_mb"] = optional_value(s.cache_mb);
  out["dismissed"] = ordered_json::array();
  // Written in list order with any duplicates kept, just as read_text_list reads them back.
  for (const auto& id : s.dismissed) out["dismissed"].push_back(id);
  out["components"] = map_value(s.components);
  out["comp_options"] = map_value(s.comp_options);
  out["comp_values"] = map_value(s.comp_values);
  out["prev_channel"] = optional_value(s.prev_channel);
  out["last_mirror"] = s.last_mirror;
  out["net_data"] = write_probe_list(s.net_data);
  out["net_api"] = write_probe_list(s.net_api);
  out["usage_stats"] = optional_value(s.usage_stats);
  out["mute_mention"] = optional_value(s.mute_mention);
  out["close_quits"] = optional_value(s.close_quits);
  out["ping_secret"] = s.ping_secret;
  out["ping_day"] = s.ping_day;
  out["fb_uid"] = s.fb_uid;
  out["fb_name"] = s.fb_name;
  out["lan_share"] = optional_value(s.lan_share);
  out["hotkeys"] = map_value(s.hotkeys);
  out["c_token"] = s.c_token;
  out["c_steam"] = s.c_steam;
  out["c_name"] = s.c_name;
  out["c_avatar"] = s.c_avatar;
  return out;
}


template <class Save>
void set_last_mirror_with(App& app, std::string_view mirror, Save save) {
  // An empty mirror returns before the lock is taken, so nothing is compared or saved.
  if (mirror.empty()) return;
  app.settings.with([&](Settings& s) {
    // The compare and the write both happen inside with, so they see the same record; equal text
    // skips the save and its disk write.
    if (s.last_mirror == mirror) return;
    s.last_mirror = std::string(mirror);
    save(s);
  });
}

}  // namespace

Result<std::vector<Probe>> read_probe_list(Reader& reader) {
  // Any probe that fails ends the whole list with that error; an empty array gives an empty
  // vector.
  if (auto b = reader.begin_array(); !b) return std::unexpected(b.error());
  std::vector<Probe> probes;
  while (true) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return probes;
    auto probe = read_probe(reader);
    if (!probe) return std::unexpected(probe.error());
    probes.push_back(std::move(*probe));
  }
}

ordered_json write_probe_list(const std::vector<Probe>& probes) {
  ordered_json out = ordered_json::array();
  // Every probe is written in object form with all three keys, and ms is written as null when
  // unset.
  for (const auto& p : probes) {
    ordered_json item = ordered_json::object();
    item["base"] = p.base;
    item["ms"] = optional_value(p.ms);
    item["err"] = p.err;
    out.push_back(std::move(item));
  }
  return out;
}

Result<Settings> read_settings(Reader& reader) {
  // Fields missing from the file keep the defaults of Settings, for example ping_day 0 and empty
  // maps.
  Settings settings;
  auto read = json::read_record(reader, "struct Settings", kSettingsFields,
                                [&](std::size_t i) { return read_field(reader, settings, i); });
  if (!read) return std::unexpected(read.error());
  return settings;
}

Result<Settings> read_settings(std::string_view bytes) {
  return json::parse_document(bytes, [](Reader& r) { return read_settings(r); });
}

std::string settings_file_text(const Settings& settings) {
  // Two-space indent; ensure_ascii false keeps valid UTF-8 as it is; error_handler_t::replace
  // turns invalid bytes into U+FFFD instead of throwing.
  return settings_value(settings).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, UpdateError> save_settings(const Settings& settings,
                                               const std::filesystem::path& folder) {
  const std::string text = settings_file_text(settings);
  // The file holds the sign-in token: it is written readable by us only.
  return write_file_atomic(folder, "settings.json", text);
}

// The result is discarded, so a failed write has no effect on the caller.
void save_settings(const Settings& settings) { (void)save_settings(settings, config_dir()); }

Settings clone_settings(const Settings& settings) { return settings; }

void set_last_mirror(App& app, std::string_view mirror) {
  set_last_mirror_with(app, mirror, [](const Settings& s) { save_settings(s); });
}

void set_last_mirror(App& app, std::string_view mirror, const std::filesystem::path& folder) {
  set_last_mirror_with(app, mirror, [&](const Settings& s) { (void)save_settings(s, folder); });
}

// The settings are a few kilobytes; nothing near this.
constexpr std::size_t kSettingsMaxBytes = 16u << 20;

Settings load_settings_file(const std::filesystem::path& folder) {
  auto bytes = read_whole_file(folder / "settings.json", kSettingsMaxBytes);
  // A file that is missing, too large or unreadable gives the defaults.
  if (!bytes) return {};
  auto settings = read_settings(*bytes);
  // A file that does not parse as settings also gives the defaults, with no error reported.
  if (!settings) return {};
  return std::move(*settings);
}

Settings load_settings_file() { return load_settings_file(config_dir()); }

std::uint64_t cache_limit_bytes(const Settings& settings) {
  if (!settings.cache_mb) return kDefaultCacheLimit;
  // A number of MiB too large to count in bytes means "no limit" in practice.
  if (*settings.cache_mb > UINT64_MAX / 1048576u) return UINT64_MAX;
  return *settings.cache_mb * 1048576u;
}

}  // namespace obryn
