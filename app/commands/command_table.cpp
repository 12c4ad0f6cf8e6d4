/*
 * Lists the commands the page can call, each as a CommandSpec with its name, where it runs, its
 * argument list and its body. The dispatcher looks a name up with find_command and checks the
 * call's arguments against the spec's list. It then runs Loop entries on the event-loop thread and
 * Task entries on the app's task pool, or inline when no pool is set. Staged entries run through
 * their own function, which settles the reply itself. Entries that take the same fields share one
 * argument array.
 */
#include "app/commands/command_table.hpp"

#include <array>

#include "app/catalogue/refresh.hpp"
#include "app/commands/desktop_commands.hpp"
#include "app/community/api_proxy.hpp"
#include "app/community/chat_stream.hpp"
#include "app/community/live_lists.hpp"
#include "app/community/mention_beep.hpp"
#include "app/community/session.hpp"
#include "app/community/sign_in.hpp"
#include "app/feeds/events.hpp"
#include "app/feedback/feedback.hpp"
#include "app/game/clean_junk.hpp"
#include "app/game/game_folder_commands.hpp"
#include "app/game/hotkeys_commands.hpp"
#include "app/game/play.hpp"
#include "app/game/room_join.hpp"
#include "app/game/uninstall.hpp"
#include "app/logs/send_logs.hpp"
#include "app/netgame/netgame_commands.hpp"
#include "app/reach/reach_commands.hpp"
#include "app/selfupdate/launcher_check.hpp"
#include "app/selfupdate/launcher_install.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/status/status_command.hpp"
#include "app/update/comp_options.hpp"
#include "app/update/update_commands.hpp"

namespace obryn {

namespace {

using K = ArgKind;
// A C++ array cannot have zero elements, so the empty argument list is a zero-length span over a
// one-element array; the placeholder entry lies outside the span and is never checked.
constexpr ArgSpec kNone[] = {{"", K::Any}};
constexpr std::span<const ArgSpec> none(kNone, 0);
constexpr ArgSpec kKeyValue[] = {{"key", K::Text}, {"value", K::Any}};
constexpr ArgSpec kId[] = {{"id", K::Text}};
constexpr ArgSpec kTrayLabels[] = {{"open", K::Text}, {"quit", K::Text}};
constexpr ArgSpec kUrl[] = {{"url", K::Text}};
constexpr ArgSpec kStartUpdate[] = {{"repair", K::Boolean}, {"componentsOnly", K::OptionalBoolean}};
constexpr ArgSpec kSetComponent[] = {{"id", K::Text}, {"on", K::Boolean}};
constexpr ArgSpec kCompOption[] = {{"comp", K::Text}, {"opt", K::Text}, {"on", K::Boolean}};
constexpr ArgSpec kCompValue[] = {{"comp", K::Text}, {"opt", K::Text}, {"value", K::Text}};
constexpr ArgSpec kRoomJoin[] = {{"id", K::Unsigned}, {"name", K::Text}};
constexpr ArgSpec kHotkeysSave[] = {{"changes", K::Any}};
constexpr ArgSpec kHotkeysGrid[] = {{"grid", K::Boolean}};
constexpr ArgSpec kApi[] = {{"path", K::Text}, {"body", K::OptionalAny}};
constexpr ArgSpec kName[] = {{"name", K::Text}};
constexpr ArgSpec kFbSend[] = {{"text", K::Text}, {"images", K::Texts}};
constexpr ArgSpec kWho[] = {{"who", K::Text}};

// Staged entries put nullptr in the body slot and their function in the fifth field: run_command
// calls spec.staged for them and never spec.body. Names must stay distinct, since find_command
// returns the first match. When a command is added, the array's declared size has to be raised
// with it.
const std::array<CommandSpec, 44> kCommands = {{
    {"get_status", Runs::Loop, none, cmd_get_status},
    {"set_setting", Runs::Loop, kKeyValue, cmd_set_setting},
    {"set_channel", Runs::Loop, kId, cmd_set_channel},
    {"set_tray_labels", Runs::Loop, kTrayLabels, cmd_set_tray_labels},
    {"open_url", Runs::Loop, kUrl, cmd_open_url},
    {"net_status", Runs::Loop, none, cmd_net_status},
    {"net_check", Runs::Task, none, cmd_net_check},
    {"refresh", Runs::Task, none, cmd_refresh},
    {"events_get", Runs::Task, none, cmd_events_get},
    {"start_update", Runs::Loop, kStartUpdate, cmd_start_update},
    {"switch_to", Runs::Loop, kId, cmd_switch_to},
    {"set_component", Runs::Loop, kSetComponent, cmd_set_component},
    {"cancel_update", Runs::Loop, none, cmd_cancel_update},
    {"set_comp_option", Runs::Loop, kCompOption, cmd_set_comp_option},
    {"set_comp_value", Runs::Loop, kCompValue, cmd_set_comp_value},
    {"launcher_check", Runs::Task, none, cmd_launcher_check},
    {"launcher_install", Runs::Task, none, cmd_launcher_install},
    {"play", Runs::Staged, none, nullptr, cmd_play},
    {"pick_game_dir", Runs::Task, none, cmd_pick_game_dir},
    {"open_game_dir", Runs::Loop, none, cmd_open_game_dir},
    {"uninstall_obryn", Runs::Staged, none, nullptr, cmd_uninstall_obryn},
    {"clean_junk", Runs::Staged, none, nullptr, cmd_clean_junk},
    {"room_join", Runs::Loop, kRoomJoin, cmd_room_join},
    {"hotkeys_get", Runs::Task, none, cmd_hotkeys_get},
    {"hotkeys_save", Runs::Staged, kHotkeysSave, nullptr, cmd_hotkeys_save},
    {"hotkeys_grid", Runs::Staged, kHotkeysGrid, nullptr, cmd_hotkeys_grid},
    {"hotkeys_reset", Runs::Staged, none, nullptr, cmd_hotkeys_reset},
    {"game_net_check", Runs::Task, none, cmd_game_net_check},
    {"relic_probe", Runs::Task, none, cmd_relic_probe},
    {"rooms_live", Runs::Task, none, cmd_rooms_live},
    {"mm_live", Runs::Task, none, cmd_mm_live},
    {"c_status", Runs::Loop, none, cmd_c_status},
    {"c_stream_up", Runs::Loop, none, cmd_c_stream_up},
    {"c_login", Runs::Task, none, cmd_c_login},
    {"c_login_local", Runs::Task, none, cmd_c_login_local},
    {"c_login_cancel", Runs::Loop, none, cmd_c_login_cancel},
    {"c_logout", Runs::Loop, none, cmd_c_logout},
    {"c_api", Runs::Task, kApi, cmd_c_api},
    {"chat_beep", Runs::Staged, none, nullptr, cmd_chat_beep},
    {"fb_info", Runs::Loop, none, cmd_fb_info},
    {"fb_set_name", Runs::Loop, kName, cmd_fb_set_name},
    {"fb_send", Runs::Task, kFbSend, cmd_fb_send},
    {"fb_thread", Runs::Task, none, cmd_fb_thread},
    {"send_logs", Runs::Task, kWho, cmd_send_logs},
}};

}  // namespace

// The span views the namespace-scope table, so it stays valid for the life of the program.
std::span<const CommandSpec> command_table() { return kCommands; }

// A linear search by exact, case-sensitive name; nullptr makes invoke_dispatch return false and
// leave the call to the shell.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace obryn
