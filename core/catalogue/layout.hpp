/*
 * Describes each catalogue record to generic code as a compile-time tuple of key/member-pointer
 * pairs. field() builds one pair with its record and member types deduced. A Layout specialisation
 * per record supplies the tuple and the record's expected name, and the Record concept accepts
 * exactly the types that have one. Generic readers index a tuple position and reach the member
 * through its pointer, so a member absent from its tuple is neither read nor written.
 */
#pragma once
// The JSON layout of each catalogue record: its name in failure messages and its fields, in
// declared order (the order of the array form), each with its key. The reader and the writer
// both walk these tables, so a record is always written under the keys it is read from.
#include <string_view>
#include <tuple>

#include "core/catalogue/records.hpp"

namespace obryn::catalogue_layout {

// One JSON key bound to one data member of record R, whose type is M.
template <class R, class M>
struct Field {
  std::string_view key;
  // Applied as record.*member to reach the field inside a given record.
  M R::*member;
};

// Deduces R and M from the member pointer, so each tuple element keeps its own member type, such
// as a string, a bool or a nested record.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}

// The primary template is never defined, so Layout<R>::expected is ill-formed for any unlisted
// type and Record rejects it.
template <class R>
struct Layout;  // specialised for every record type below

// Generic overloads constrained on this concept pick up exactly the specialised records below.
template <class R>
concept Record = requires { Layout<R>::expected; Layout<R>::fields; };

template <>
struct Layout<Link> {
  // The same text as the tuple holds no length or count; changing it changes every failure message
  // that names this record.
  static constexpr std::string_view expected = "struct Link";
  static constexpr auto fields = std::make_tuple(field("title", &Link::title), field("url", &Link::url));
};

template <>
struct Layout<Channel> {
  static constexpr std::string_view expected = "struct Channel";
  // Position in this tuple is the field's index; reordering entries changes the array form and the
  // meaning of every index.
  static constexpr auto fields = std::make_tuple(
      field("id", &Channel::id), field("name", &Channel::name), field("version", &Channel::version),
      field("description", &Channel::description), field("default", &Channel::default_),
      field("badge", &Channel::badge), field("archive", &Channel::archive), field("exe", &Channel::exe),
      field("args", &Channel::args));
};

template <>
struct Layout<NewsItem> {
  static constexpr std::string_view expected = "struct NewsItem";
  static constexpr auto fields = std::make_tuple(
      field("date", &NewsItem::date), field("title", &NewsItem::title), field("text", &NewsItem::text),
      field("url", &NewsItem::url), field("image", &NewsItem::image));
};

template <>
struct Layout<Announcement> {
  static constexpr std::string_view expected = "struct Announcement";
  static constexpr auto fields = std::make_tuple(
      field("id", &Announcement::id), field("text", &Announcement::text),
      field("url", &Announcement::url), field("style", &Announcement::style),
      field("until", &Announcement::until));
};

template <>
struct Layout<GameInfo> {
  static constexpr std::string_view expected = "struct GameInfo";
  // Keys left out of a document keep GameInfo's built-in defaults, so only present keys override
  // the game.
  static constexpr auto fields = std::make_tuple(
      field("steam_appid", &GameInfo::steam_appid), field("name", &GameInfo::name),
      field("folder", &GameInfo::folder), field("marker", &GameInfo::marker),
      field("store_url", &GameInfo::store_url), field("web_store_url", &GameInfo::web_store_url),
      field("requirements", &GameInfo::requirements));
};

template <>
struct Layout<LaunchCmd> {
  static constexpr std::string_view expected = "struct LaunchCmd";
  static constexpr auto fields = std::make_tuple(
      field("program", &LaunchCmd::program), field("args", &LaunchCmd::args),
      field("hint", &LaunchCmd::hint));
};

template <>
struct Layout<Launch> {
  static constexpr std::string_view expected = "struct Launch";
  // Each entry is itself a Record, so reading a Launch descends into three LaunchCmd layouts.
  static constexpr auto fields = std::make_tuple(
      field("windows", &Launch::windows), field("linux", &Launch::linux),
      field("macos", &Launch::macos));
};

template <>
struct Layout<LauncherUpdate> {
  static constexpr std::string_view expected = "struct LauncherUpdate";
  static constexpr auto fields = std::make_tuple(
      field("version", &LauncherUpdate::version), field("text", &LauncherUpdate::text),
      field("urls", &LauncherUpdate::urls));
};

template <>
struct Layout<OptionChoice> {
  static constexpr std::string_view expected = "struct OptionChoice";
  static constexpr auto fields =
      std::make_tuple(field("value", &OptionChoice::value), field("name", &OptionChoice::name));
};

template <>
struct Layout<ComponentOption> {
  static constexpr std::string_view expected = "struct ComponentOption";
  // Both "default" and "default_value" appear: one fills a bool, the other a string, with distinct
  // members.
  static constexpr auto fields = std::make_tuple(
      field("id", &ComponentOption::id), field("name", &ComponentOption::name),
      field("ini", &ComponentOption::ini), field("section", &ComponentOption::section),
      field("key", &ComponentOption::key), field("default", &ComponentOption::default_),
      field("group", &ComponentOption::group), field("on", &ComponentOption::on),
      field("off", &ComponentOption::off), field("choices", &ComponentOption::choices),
      field("default_value", &ComponentOption::default_value));
};

template <>
struct Layout<Component> {
  static constexpr std::string_view expected = "struct Component";
  // "options" and "settings" are read and written independently, both as lists of ComponentOption.
  static constexpr auto fields = std::make_tuple(
      field("id", &Component::id), field("name", &Component::name),
      field("description", &Component::description), field("version", &Component::version),
      field("default", &Component::default_), field("home", &Component::home),
      field("category", &Component::category), field("inject", &Component::inject),
      field("options", &Component::options), field("settings", &Component::settings),
      field("conflicts", &Component::conflicts));
};

template <>
struct Layout<LauncherConfig> {
  static constexpr std::string_view expected = "struct LauncherConfig";
  // The top-level record; its game and launch fields are nested records and news_more and
  // launcher_update are optional.
  static constexpr auto fields = std::make_tuple(
      field("schema", &LauncherConfig::schema), field("title", &LauncherConfig::title),
      field("subtitle", &LauncherConfig::subtitle), field("channels", &LauncherConfig::channels),
      field("update_text", &LauncherConfig::update_text), field("news", &LauncherConfig::news),
      field("news_more", &LauncherConfig::news_more),
      field("announcements", &LauncherConfig::announcements),
      field("events", &LauncherConfig::events), field("links", &LauncherConfig::links),
      field("mirrors", &LauncherConfig::mirrors), field("api_hosts", &LauncherConfig::api_hosts),
      field("game", &LauncherConfig::game), field("launch", &LauncherConfig::launch),
      field("launcher_update", &LauncherConfig::launcher_update),
      field("components", &LauncherConfig::components));
};

}  // namespace obryn::catalogue_layout
