#include "app/settings/settings_commands.hpp"

#include "app/process_state.hpp"
#include "app/settings/settings.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/ascii.hpp"

namespace obryn {

namespace {

std::optional<bool> boolean_or_unset(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

// The lists take the extra mirror trimmed; what they would drop is never stored.
bool refused_mirror(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string_view text = ascii_trim(value.get_ref<const std::string&>());
  return !text.empty() && !net::usable_mirror_base(text);
}

}  // namespace

void apply_setting(Settings& s, const std::string& key, const nlohmann::json& value) {
  if (key == "lang") {
    s.lang = value.is_string() ? value.get<std::string>() : std::string();
  } else if (key == "extra_mirror") {
    s.extra_mirror = value.is_string() ? value.get<std::string>() : std::string();
  } else if (key == "dismiss") {
    if (value.is_string()) s.dismissed.push_back(value.get<std::string>());
  } else if (key == "cache_mb") {
    // Only a JSON integer from 0 up counts; 5.0, -1, text and null unset the limit.
    if (is_whole_unsigned(value)) {
      s.cache_mb = value.get<std::uint64_t>();
    } else {
      s.cache_mb.reset();
    }
  } else if (key == "usage_stats") {
    s.usage_stats = boolean_or_unset(value);
  } else if (key == "close_quits") {
    s.close_quits = boolean_or_unset(value);
  } else if (key == "mute_mention") {
    s.mute_mention = boolean_or_unset(value);
  } else if (key == "lan_share") {
    s.lan_share = boolean_or_unset(value);
  }
}

Answer cmd_set_setting(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(key, args.text("key"));
  OBRYN_ARG(value, args.any("value"));
  if (key == "extra_mirror" && refused_mirror(value)) return std::unexpected(std::string(kExtraMirrorRefused));
  app->settings.with([&](Settings& s) {
    apply_setting(s, key, value);
    if (key == "lan_share") {
      app->services.process->lan_sharing->store(value.is_boolean() ? value.get<bool>() : true);
    }
    // Saved in every case, an unknown key included: the file then drops keys it did not know.
    save_settings(s);
  });
  return nullptr;
}

Answer cmd_set_channel(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(id, args.text("id"));
  app->settings.with([&](Settings& s) {
    s.channel = id;
    save_settings(s);
  });
  return nullptr;
}

}  // namespace obryn
