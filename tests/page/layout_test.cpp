// Every control can be reached: on every screen and tab, in every language, in the two smallest
// windows, with long texts everywhere, each visible button, link and input field lies inside
// the window and inside its own panel, and the point at its centre hits it (nothing is drawn
// over it). One page load per language and size; the screens are switched by script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/page/hotkeys_fixture.hpp"
#include "tests/page/net_fixture.hpp"
#include "tests/page/page_test.hpp"
#include "tests/page/status_fixture.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// One long player name, used for the signed-in player, odd chat authors, every online player, the
// lobby host and the developers' thread, so each place a name is drawn has to fit it.
const std::string long_name = "Brother-Captain Kell of the Ninth Company";

// Builds one add-on record with a long description and no conflicts; it shows as installed at
// "1.0" only when enabled, and otherwise with an empty installed version, while "latest" is always
// "1.1".
json component(const std::string& id, const std::string& name, const std::string& category, bool home,
               bool enabled, bool options = false) {
  json c = {{"id", id},
            {"name", name},
            {"description", "Carries games through our relays when the game's own servers are slow or far away"},
            {"category", category},
            {"home", home},
            {"enabled", enabled},
            {"installed", enabled ? "1.0" : ""},
            {"latest", "1.1"},
            {"conflicts", json::array()},
            {"options", json::array()}};
  // Only records that ask for options get two: a choice with a long name and two choices (one of
  // them long), and a plain on/off switch, so an add-on's settings are drawn with both kinds.
  if (options) {
    c["options"] = {{{"id", "mode"}, {"name", "Connection mode for every match"}, {"group", "General"}, {"on", true},
                     {"value", "a"},
                     {"choices", {{{"name", "Fastest route through the nearest relay"}, {"value", "a"}},
                                  {{"name", "Safe"}, {"value", "b"}}}}},
                    {{"id", "log"}, {"name", "Write a detailed log of every connection"}, {"on", false}}};
  }
  return c;
}

// A game that is not found, a catalogue whose texts are all long, and a few of everything.
json long_status(const std::string& language, const json& events) {
  // Five add-ons across three categories, mixing home and not home with enabled and not enabled;
  // only the relay carries options.
  json components = json::array({
      component("relay", "Relay (game server) with the long European name", "network", true, true, true),
      component("hostlobby", "Host lobby helper for ranked and unranked games", "network", true, true),
      component("camera", "Camera with a free zoom and a wider field of view", "interface", true, false),
      component("ui_big", "Bigger interface for high resolution screens", "interface", false, true),
      component("replays", "Replay archive with automatic uploads", "tools", false, false),
  });
  // The catalogue: two channels, the second with a badge, one long announcement, two news items
  // (the second without a link), the events passed in, three links and a long requirements text.
  // The catalogue's own component list is empty; the add-ons come from the status's list.
  json config = {
      {"channels",
       {{{"id", "main"}, {"name", "Obryn 1.3"}, {"version", "1.3.0"},
         {"description", "The version every lobby plays this season"}, {"badge", ""}, {"archive", false}},
        {{"id", "beta"}, {"name", "Obryn 1.4 beta"}, {"version", "1.4.0"},
         {"description", "Next season's balance, for testing"}, {"badge", "beta"}, {"archive", false}}}},
      {"components", json::array()},
      {"announcements",
       {{{"id", "cup"}, {"text", "The winter tournament opens its sign-ups on Saturday: teams of two, every race, all maps"},
         {"url", "https://example.org/cup"}, {"style", "accent"}}}},
      {"news",
       {{{"date", "2026-11-30"}, {"title", "Balance patch for the winter season with many changes"},
         {"text", "Orks cost less, Eldar shields last longer, and the Tyranid swarm moves faster across the map."},
         {"url", "https://example.org/n"}},
        {{"date", "2026-11-20"}, {"title", "New maps in the ladder rotation"}, {"text", "Three maps."}}}},
      {"events", events},
      {"links",
       {{{"title", "Community forum and guides"}, {"url", "https://example.org/forum"}},
        {{"title", "Discord of the Obryn community"}, {"url", "https://discord.gg/x"}},
        {{"title", "Ladder statistics"}, {"url", "https://example.org/stats/"}}}},
      {"game", {{"requirements", "Needs the Steam version of Dawn of War II: Retribution, updated to its last "
                                 "patch and started once."},
                {"store_url", "steam://store/56400"}}},
  };
  // The game and the platform client are not found, so home shows the not-found state; the
  // installed version is behind the target, so an update is offered, and each channel's version
  // has a cost. The game directory is a long path, and the language comes from the parameter.
  return {
      {"busy", false}, {"cache_mb", 2048}, {"channel", "main"}, {"close_quits", false},
      {"components", components}, {"config", config}, {"config_loaded", true},
      {"costs", {{"1.3.0", 48200000}, {"1.4.0", 96400000}}}, {"dismissed", json::array()}, {"extra_mirror", ""},
      {"game_dir", "/home/player-with-a-long-name/.local/share/Steam/steamapps/common/Dawn of War II - Retribution"},
      {"game_found", false}, {"game_running", false}, {"in_game_dir", false}, {"installed_channel", "main"},
      {"installed_version", "1.2.0"}, {"lan_share", true}, {"lang", language}, {"last_error", ""},
      {"launcher_update", nullptr}, {"launcher_version", "1.4.7"}, {"main_channel", "main"}, {"mirror_count", 4},
      {"mute_mention", false}, {"old_copies", json::array()}, {"os", "linux"}, {"prev_channel", ""},
      {"release_news", json::array()}, {"roomgate_dll", true}, {"steam_found", false}, {"target_version", "1.3.0"},
      {"update_available", true}, {"usage_stats", true},
  };
}

// The community service's one answer for every path: chat history, who is online, the profile.
json community() {
  // Eight messages ten minutes apart, all in room "all" with the same long text: i % 2 is 1 for
  // odd i, so messages 1, 3, 5 and 7 carry the long name and the even ones "Vex".
  json msgs = json::array();
  for (int i = 1; i <= 8; ++i) {
    msgs.push_back({{"id", i}, {"room", "all"}, {"steam", "7656" + std::to_string(i)},
                    {"name", i % 2 ? long_name : "Vex"}, {"avatar", ""},
                    {"text", "Anyone for a 2v2 on the new maps tonight? We need one more player who knows the Tyranids."},
                    {"ts", 1700000000 + i * 600}});
  }
  // Twelve online players for i from 10 to 21, each named after the long name plus its number;
  // ratings run from 1510 to 1521.
  json online = json::array();
  for (int i = 10; i < 22; ++i)
    online.push_back({{"steam", std::to_string(i)}, {"name", long_name + " " + std::to_string(i)}, {"rating", 1500 + i}});
  // The same object answers every community path, so the chat, the online list and the profile
  // each read their part from it.
  return {{"ok", true}, {"msgs", msgs}, {"online", online}, {"rating", 1543},
          {"stats", {{"games", 312}, {"wins", 170}, {"losses", 142}}}};
}

// Live matchmaking: one player searching and one 2v2 match in play on a long map name, with a
// player missing his race and two watchers.
json live_pair() {
  return {{"host", "http://127.0.0.1:9"},
          {"searching", {{{"steam", "10"}, {"mode", "1v1"}, {"race", "orks"}}}},
          {"matches", {{{"id", 1}, {"mode", "2v2"}, {"map", "4p_quest_triumph_of_the_long_name"}, {"state", "playing"},
                        {"since", 185},
                        {"team1", {{{"steam", "11"}, {"race", "eldar"}}, {{"steam", "12"}, {"race", "tyranids"}}}},
                        {"team2", {{{"steam", "13"}, {"race", "space_marines"}}, {{"steam", "14"}}}},
                        {"watchers", {"15", "16"}}}}}};
}

// Three lobby players: a host with a country and race, one with a team and race, and one with a
// long name and no race.
json lobbies() {
  json pl = json::array({{{"name", long_name}, {"steam", "1"}, {"country", "de"}, {"race", "orks"}, {"host", true}},
                         {{"name", "Two"}, {"team", 1}, {"race", "eldar"}},
                         {{"name", "Eye of the long watcher"}, {"team", 2}}});
  // Five rooms, each drawn: an open one with a long name and observers, a locked one whose id is a
  // number rather than text, a full one (no free place of two), one named by 80 unbroken letters,
  // and one with an empty name in another game. The lobbies screen waits for all five.
  return {{"host", "http://127.0.0.1:9"},
          {"rooms", {{{"id", "17"}, {"name", "Open mod room for everybody who wants to play tonight"}, {"game", "obryn"},
                      {"mode", "2v2"}, {"map", "4p_quest_triumph"}, {"players", pl}, {"observers", 3}},
                     {{"id", 18}, {"name", "Locked room of a clan with a long name"}, {"game", "obryn"},
                      {"password", true}, {"map", "6p_coast"}, {"players", pl}},
                     {{"id", 19}, {"name", "Full"}, {"game", "obryn"}, {"free", 0}, {"cap", 2}},
                     {{"id", 20}, {"name", std::string(80, 'W')}, {"game", "vanilla"}, {"map", "2p_fear"}},
                     {{"id", 21}, {"name", ""}, {"game", "other"}}}}};
}


// The shared samples with a long mirror path and a long relay name.
json long_net_status() {
  // The shared net sample with its first mirror's address lengthened; the sample needs at least
  // one entry in its list.
  json status = sample_net_status();
  status["data"]["list"][0]["base"] = "https://m2.obryn.localhost:1/eu/a-long-path-on-the-mirror/";
  return status;
}

json long_game_net() {
  // The shared relay sample with its third node renamed; the sample needs at least three nodes.
  json net = sample_game_net();
  net["nodes"][2]["name"] = "Extra relay with a long name";
  return net;
}

// A hotkeys answer where every binding sits at its default, so nothing starts marked as changed.
json hotkeys() {
  // Passes the value as the default as well.
  auto b = [](const std::string& scope, const std::string& name, const std::string& value, const std::string& group = "",
              const std::string& section = "") { return hotkey_binding(scope, name, value, value, group, section); };
  json list = json::array({b("", "attack", "A"), b("", "halt", "H"), b("", "repair", "E"),
                           b("", "ork_repair", "P", "orks", "Abilities"), b("", "observer_toggle", "F9", "observer", "Replays")});
  // A 3 by 7 grid: row r and column c name the binding and take letter c - 1 of the row of seven
  // keys, so r = 2, c = 3 gives "UC_Row2_Col3" bound to "E".
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 7; ++c)
      list.push_back(b("grid", "UC_Row" + std::to_string(r) + "_Col" + std::to_string(c), std::string(1, "QWERTYU"[c - 1])));
  // Sections are numbered in the order they first appear: the main bindings' empty section is 0,
  // "Abilities" 1, "Replays" 2, and the grid bindings reuse 0.
  return hotkeys_answer(list, true);
}

// Looks at the screen as it is now and answers one line per control that cannot be reached.
// Controls in a scrolling list are first scrolled into its view, as the player would; controls
// moved out of a clipping box by a transform (the events slider's other cards) are not shown.
const char* const kReach = R"JS(
  // Notices pass; one that stays until it is closed is a screen of its own.
  const toast = document.getElementById('toast');
  if (toast && arguments[0] !== '#toast') toast.className = '';
  const W = window.innerWidth, H = window.innerHeight;
  const label = (e) => {
    if (!e) return 'nothing';
    let s = e.tagName.toLowerCase();
    if (e.id) s += '#' + e.id;
    else if (typeof e.className === 'string' && e.className.trim()) s += '.' + e.className.trim().split(/\s+/).join('.');
    const text = (e.textContent || e.placeholder || e.title || e.getAttribute('aria-label') || '').trim();
    return text ? s + ' "' + text.slice(0, 40) + '"' : s;
  };
  const shown = (e) => {
    if (!e.getClientRects().length) return false;
    const r = e.getBoundingClientRect();
    const cs = getComputedStyle(e);
    return r.width >= 1 && r.height >= 1 && cs.visibility !== 'hidden' && Number(cs.opacity) > 0;
  };
  const clips = (cs) => cs.overflowX !== 'visible' || cs.overflowY !== 'visible';
  const scrolls = (v) => v === 'auto' || v === 'scroll';
  const into = (e) => {
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      const r = e.getBoundingClientRect();
      const s = a.getBoundingClientRect();
      if (scrolls(cs.overflowY) && a.scrollHeight > a.clientHeight) {
        const top = s.top + a.clientTop, bottom = top + a.clientHeight;
        if (r.top < top) a.scrollTop -= top - r.top;
        else if (r.bottom > bottom) a.scrollTop += Math.min(r.bottom - bottom, r.top - top);
      }
      if (scrolls(cs.overflowX) && a.scrollWidth > a.clientWidth) {
        const left = s.left + a.clientLeft, right = left + a.clientWidth;
        if (r.left < left) a.scrollLeft -= left - r.left;
        else if (r.right > right) a.scrollLeft += Math.min(r.right - right, r.left - left);
      }
    }
  };
  const slidAway = (e) => {
    const r = e.getBoundingClientRect();
    let moved = false;
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (clips(cs)) {
        const s = a.getBoundingClientRect();
        const apart = r.right <= s.left || r.left >= s.right || r.bottom <= s.top || r.top >= s.bottom;
        if (apart && moved) return true;
      }
      if (cs.transform !== 'none') moved = true;
    }
    return false;
  };
  // A closed <details> keeps boxes for what it hides; only its summary is on screen.
  const folded = (e) => {
    for (let d = e.closest('details'); d; d = d.parentElement && d.parentElement.closest('details')) {
      const summary = d.querySelector(':scope > summary');
      if (!d.open && !(summary && summary.contains(e))) return true;
    }
    return false;
  };
  const panels = '.panel, header, footer, .ver-list, .pop, .modal, .set-menu, .ann';
  const out = [];
  const controls = document.querySelector(arguments[0]).querySelectorAll(
    'button, a[href], input:not([type=hidden]), textarea, select, summary, [role=button]');
  for (const e of controls) {
    if (!shown(e) || folded(e) || slidAway(e)) continue;
    into(e);
    const r = e.getBoundingClientRect();
    const why = [];
    if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5) why.push('outside the window');
    const box = e.parentElement && e.parentElement.closest(panels);
    if (box) {
      const p = box.getBoundingClientRect();
      if (r.left < p.left - 0.5 || r.top < p.top - 0.5 || r.right > p.right + 0.5 || r.bottom > p.bottom + 0.5) {
        why.push('outside its panel ' + label(box).slice(0, 60) + ' by ' +
          Math.round(Math.max(p.left - r.left, p.top - r.top, r.right - p.right, r.bottom - p.bottom)) + ' px');
      }
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!(hit && (hit === e || e.contains(hit)))) why.push('its centre hits ' + label(hit));
    // A label that does not fit and is not cut off is drawn over its neighbours.
    const cs = getComputedStyle(e);
    if (e.tagName === 'BUTTON' && !clips(cs) &&
        (e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1)) {
      why.push('its label spills out (' + e.scrollWidth + 'x' + e.scrollHeight + ' in ' + e.clientWidth + 'x' + e.clientHeight + ')');
    }
    if (why.length) out.push(label(e) + ': ' + why.join('; '));
  }
  return out;
)JS";

// One step of the walk through the page: how to bring it up, when it is drawn, and where its
// controls are looked for.
struct Screen {
  // Named in each failure and in the screenshot's file name.
  const char* name;
  // An empty script runs nothing, for the screen the page loads on; the script gets the long name
  // as its first argument.
  const char* show;   // script that brings the screen up
  // Waited on before measuring; when it never turns true, the test stops, since the later steps
  // start from this one.
  const char* ready;  // true once it is drawn
  // Passed to the reach check as its first argument; "#toast" also keeps the notice up instead of
  // clearing it.
  const char* scope = "body";  // where its controls are: an open list covers what lies under it
};

// In this order: each step starts from the one before.
const std::vector<Screen> screens = {
    {"home-not-found", "", "return document.querySelectorAll('#onGroups .on-grp').length > 0 && "
                            "document.querySelectorAll('#chMsgs .ch-msg').length > 0 && !document.getElementById('evBox').hidden;"},
    {"home-signed-in",
     "S = Object.assign({}, S, { game_found: true, steam_found: true }); render();"
     "CH.me = { signed_in: true, steam: '76561190000000042', name: arguments[0], avatar: '', configured: true };"
     "CH.prof = { ok: true, rating: 1543, stats: { games: 312, wins: 170, losses: 142 } }; chMe();",
     "return !!document.getElementById('chOut') && !document.getElementById('updBox').hidden;"},
    {"home-versions", "document.getElementById('verBtn').click();", "return !document.getElementById('verList').hidden;",
     "#verList"},
    {"home-developers", "document.getElementById('verBtn').click(); document.querySelector('.ch-tab[data-room=dev]').click();",
     "return document.querySelectorAll('#fbMsgs .fb-msg').length > 0;"},
    {"addons", "document.querySelector('.tab[data-view=addons]').click();",
     "return document.querySelectorAll('#allCompList .comp').length > 0;"},
    {"lobbies", "document.querySelector('.tab[data-view=rooms]').click();",
     "return document.querySelectorAll('#roomsList .room').length === 5;"},
    {"settings-general",
     "document.querySelector('.tab[data-view=settings]').click(); document.querySelector('.set-tab[data-set=setMain]').click();",
     "return !!document.getElementById('about').textContent;"},
    {"settings-servers", "document.querySelector('.set-tab[data-set=setNet]').click();",
     "return document.getElementById('netList').children.length > 0;"},
    {"settings-online", "document.querySelector('.set-tab[data-set=setGame]').click();",
     "return document.getElementById('gnList').children.length > 0;"},
    {"settings-hotkeys", "document.querySelector('.set-tab[data-set=hotkeys]').click();",
     "return !!document.querySelector('#hkMain .hk-key');"},
    {"settings-hotkeys-all",
     "document.querySelector('details.hk-all').open = true; document.querySelector('.hk-group[data-group=orks] .hk-ghead').click();",
     "return !!document.querySelector('.hk-group[data-group=orks] .hk-key');"},
    // When things fail: a build without game servers, a first start without the update server,
    // a game start that came to nothing with its details open.
    {"settings-online-no-servers",
     "document.querySelector('.set-tab[data-set=setGame]').click();"
     "GN = Object.assign({}, GN, { nodes: [], lobby: { servers: [], pick: null }, relic: { configured: false, problem: false },"
     " unconfigured: ['nodes', 'lobby', 'relic'] }); renderGameNet();",
     "return document.getElementById('gnCheck').disabled && document.querySelectorAll('#gnList .note').length === 1;"},
    {"home-offline",
     "document.querySelector('.tab[data-view=home]').click();"
     "S = Object.assign({}, S, { config: null, config_loaded: false, installed_version: '', components: [],"
     " last_error: 'offline: Network: m1.obryn.example: Could not resolve hostname' }); render();",
     "return !!document.getElementById('retryNow');"},
    {"home-launch-failed",
     "const line = 'err:module:import_dll Library MSVCR80.dll (which is needed by L\"Z:\\\\games\\\\Obryn.exe\") not found';"
     "launchNotice({ secs: 15, code: 3, signal: null, tail: Array(8).fill(line + ' ' + '.'.repeat(80)) });"
     "document.getElementById('launchDetails').click();",
     "return !document.querySelector('#toast .toast-more').hidden;", "#toast"},
};

// For each language and window, the page is loaded once and the screens are brought up in their
// order; each screen's unreachable controls become one failure apiece, and screenshots are kept
// where needed.
TEST_F(PageTest, EveryControlCanBeReachedOnEveryScreenInEveryLanguage) {
  // Events around the page's own clock: one on now, one later today.
  const json events = page().run(R"JS(
    const at = (min) => new Date(Date.now() + min * 60000).toISOString();
    return [
      { title: 'Weekly ladder night with the casters of the community', start: at(-180), end: at(1440),
        url: 'https://example.org/weekly', info: ['Every Friday on the European server from eight until late'] },
      { title: 'Cup final', start: at(90), info: { en: ['Casted live with commentary in three languages'] } },
    ];
  )JS");
  // Held and never released here, so a refresh never replaces the status that get_status loaded.
  page().set_answer("refresh", nullptr, {.hold = true});
  // Not signed in, with a local player found under the long name, so the chat offers the sign-in.
  page().set_answer("c_status", {{"signed_in", false}, {"configured", true}, {"local_found", true},
                                 {"local_name", long_name}});
  // Answers for each service the screens read: the community stream and API, live matches,
  // lobbies, mirrors and relays.
  page().set_answer("c_stream_up", true);
  page().set_answer("c_api", community());
  page().set_answer("mm_live", live_pair());
  page().set_answer("rooms_live", lobbies());
  page().set_answer("net_status", long_net_status());
  page().set_answer("game_net_check", long_game_net());
  // The hotkeys answer holds the "orks" group that the settings-hotkeys-all step opens.
  page().set_answer("hotkeys_get", hotkeys());
  // The developers' tab: the player's identity, then a thread with one message from the player and
  // one from the developer without a name.
  page().set_answer("fb_info", {{"uid", "0123456789abcdef"}, {"name", long_name}, {"configured", true}});
  page().set_answer("fb_thread",
                    {{"messages", {{{"id", 1}, {"author", "me"}, {"name", long_name}, {"ts", 1700000000},
                                    {"text", "The game stops at the loading screen when the relay is on."}},
                                   {{"id", 2}, {"author", "dev"}, {"ts", 1700000600}, {"text", "Fixed in 1.3.1"}}}},
                     {"img_base", "https://127.0.0.1:1/i/"},
                     {"uid", "0123456789abcdef"}});

  // The language comes from the status, so get_status is answered anew for each language before
  // its loads.
  for (const char* language : {"en", "ru", "es", "fr", "de"}) {
    page().set_answer("get_status", long_status(language, events));
    // The two smallest windows the page is tested at.
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1120, 700}}) {
      // Prefixes every failure, so it tells which pass failed.
      const std::string where = std::string(language) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
      page().resize(size.width, size.height);
      // Clears what the previous pass stored in the page, so each pass starts the same; the try
      // keeps the script from throwing where storage is refused. The reload then comes at the new
      // size.
      page().run("try { localStorage.clear(); } catch (e) {} return true;");
      page().reload();
      // In order: the reload puts the page back on home, and each screen's script relies on the
      // state the one before left.
      for (const auto& screen : screens) {
        // Tests the first character, so an empty script is skipped.
        if (*screen.show) page().run(screen.show, {long_name});
        // ASSERT rather than EXPECT: a screen that does not come up leaves the rest of the walk
        // meaningless.
        ASSERT_TRUE(page().wait_until(screen.ready)) << where << ": " << screen.name << " did not come up";
        page().settle_paint();
        // The check returns an array of text lines, one per control that cannot be reached.
        const json faults = page().run(kReach, {screen.scope});
        // Each fault is its own failure, so every fault on a screen is reported, not only the
        // first.
        for (const auto& f : faults) ADD_FAILURE() << where << ", " << screen.name << ": " << f.get<std::string>();
        // French has the longest labels: its screens are kept to look at, the others when they fail.
        if (!faults.empty() || std::string(language) == "fr")
          page().screenshot(std::string("reach-") + screen.name + "-" + language);
      }
    }
  }
}

// Texts the player has to read whole: the events card's title and lines at the default size,
// the chat's sign-in hint and the ladder link in the narrowest window, in every language.
TEST_F(PageTest, EventCardSignInHintAndLadderLinkShowTheirWholeText) {
  // Shorter event texts than in the reach test: here every word has to show.
  const json events = page().run(R"JS(
    const at = (min) => new Date(Date.now() + min * 60000).toISOString();
    return [
      { title: 'Weekly ladder night', start: at(-180), end: at(1440), url: 'https://example.org/weekly',
        info: ['Every Friday on the EU server at 20:00 CET'] },
      { title: 'Cup final', start: at(90), info: ['Casted live'] },
    ];
  )JS");
  // Held and never released, so the loaded status stays.
  page().set_answer("refresh", nullptr, {.hold = true});
  // Not signed in, so the chat shows its sign-in row.
  page().set_answer("c_status", {{"signed_in", false}, {"configured", true}});
  // Nobody searching and no matches.
  page().set_answer("mm_live", {{"host", "http://127.0.0.1:9"}, {"searching", json::array()}, {"matches", json::array()}});
  // A language with its window: English also at the default size for the events card, every
  // language in the narrowest window.
  struct Row {
    const char* language;
    WindowSize size;
  };
  const Row rows[] = {{"en", {1120, 700}}, {"en", {900, 600}}, {"ru", {900, 600}},
                      {"es", {900, 600}},  {"fr", {900, 600}}, {"de", {900, 600}}};
  for (const auto& row : rows) {
    const std::string where = std::string(row.language) + " " + std::to_string(row.size.width) + "x" +
                              std::to_string(row.size.height);
    // The shared sample with the row's language and the events put into its catalogue.
    json status = sample_status();
    status["lang"] = row.language;
    status["config"]["events"] = events;
    page().set_answer("get_status", status);
    page().resize(row.size.width, row.size.height);
    page().reload();
    // Waits until all three boxes are shown, or their sizes would be zero.
    ASSERT_TRUE(page().wait_until("return S !== null && !document.getElementById('evBox').hidden && "
                                  "!document.getElementById('chLoginRow').hidden && !document.getElementById('onLadder').hidden;"))
        << where;
    page().settle_paint();
    // An element whose content is more than 1 px larger than its box in either direction is cut;
    // its text is reported.
    const json cut = page().run(R"JS(
      const out = [];
      for (const e of document.querySelectorAll('#evBox .ev-title, #evBox .ev-info li, #chLoginRow > span, #onLadder')) {
        if (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1) out.push(e.textContent);
      }
      // The ladder link takes one line: on two it sits on the list's cut last row.
      const range = document.createRange();
      range.selectNodeContents(document.getElementById('onLadder'));
      if (range.getClientRects().length > 1) out.push('two lines: ' + document.getElementById('onLadder').textContent);
      return out;
    )JS");
    // Compared with an empty array, so a failure prints the texts that were cut.
    EXPECT_EQ(cut, json::array()) << where << ": cut";
    page().screenshot(std::string("whole-texts-") + row.language);
  }
}

// In the narrowest window, in every language, the developers' message field is wide enough for
// its hint to be read whole, and the header's launcher update button keeps one line of its
// usual size.
TEST_F(PageTest, DevelopersHintAndLauncherButtonReadWholeInTheNarrowWindow) {
  // Held and never released, so the loaded status stays.
  page().set_answer("refresh", nullptr, {.hold = true});
  // Answers the launcher check with a version, so the header's update button is shown.
  page().set_answer("launcher_check", {{"version", "1.5.0"}, {"notes", ""}});
  // The developers' tab with an empty thread: only the message field and its hint are measured.
  page().set_answer("fb_info", {{"uid", "0123456789abcdef"}, {"name", "Vex"}, {"configured", true}});
  page().set_answer("fb_thread", {{"messages", json::array()}, {"uid", "0123456789abcdef"}});
  // Only the narrowest window, set once for all languages.
  page().resize(900, 600);
  for (const char* language : {"en", "ru", "es", "fr", "de"}) {
    json status = sample_status();
    status["lang"] = language;
    page().set_answer("get_status", status);
    page().reload();
    ASSERT_TRUE(page().wait_until("return S !== null;")) << language;
    // Calls the launcher check at once and opens the developers' tab, rather than waiting for them
    // to happen.
    page().run("launcherCheck(); document.querySelector('.ch-tab[data-room=dev]').click();");
    ASSERT_TRUE(page().wait_until("return !$('launcherBtn').hidden && !$('devPane').hidden;")) << language;
    page().settle_paint();
    // A hidden twin of the field, laid out with its font, spacing, padding, width and wrapping,
    // holds the hint; its scroll height is the height the hint needs, compared with the field's
    // inner height.
    const json got = page().run(R"JS(
      const area = document.getElementById('fbText');
      const cs = getComputedStyle(area);
      // The hint as the field lays it out: same width, font and padding, in a box that grows.
      const twin = document.createElement('div');
      for (const k of ['font', 'letterSpacing', 'lineHeight', 'paddingLeft', 'paddingRight', 'paddingTop',
                       'paddingBottom'])
        twin.style[k] = cs[k];
      twin.style.boxSizing = 'border-box';
      twin.style.width = area.clientWidth + 'px';
      twin.style.whiteSpace = 'pre-wrap';
      twin.style.overflowWrap = 'break-word';
      twin.style.position = 'absolute';
      twin.style.visibility = 'hidden';
      twin.textContent = area.placeholder;
      document.body.appendChild(twin);
      const needs = twin.scrollHeight;
      twin.remove();
      const btn = document.getElementById('launcherBtn');
      const range = document.createRange();
      range.selectNodeContents(btn);
      return { hint: area.placeholder, needs, has: area.clientHeight,
               width: Math.round(area.getBoundingClientRect().width),
               lines: range.getClientRects().length, font: parseFloat(getComputedStyle(btn).fontSize),
               spills: btn.scrollWidth > btn.clientWidth + 1 };
    )JS");
    // Half a pixel of slack for rounding: needs 40.3 against has 40 passes, 40.6 fails.
    EXPECT_LE(got["needs"].get<double>(), got["has"].get<double>() + 0.5)
        << language << ": the hint \"" << got["hint"].get<std::string>() << "\" is cut in a field "
        << got["width"] << " px wide";
    // A label on one line lies in one client rectangle; two mean it wraps.
    EXPECT_EQ(got["lines"], 1) << language << ": the update button wraps";
    // At least 10.5 px, so shrinking the label until it fits also fails.
    EXPECT_GE(got["font"].get<double>(), 10.5) << language << ": the update button's label is tiny";
    // True when the label is more than 1 px wider than its button.
    EXPECT_FALSE(got["spills"]) << language;
    page().screenshot(std::string("narrow-dev-hint-") + language);
  }
}

// A notice breaks a word longer than its box (a mirror's address with a blob's digest in it)
// inside the box: read whole without scrolling sideways, in the longest language and the
// narrowest window as in the largest.
TEST_F(PageTest, ANoticeBreaksAWordLongerThanItsBox) {
  // 45 characters of address plus 155 letters with no place to break; the assertion keeps the
  // total at 200.
  const std::string word = "https://mirror.obryn.localhost:1/obryn/blobs/" + std::string(155, 'a');
  ASSERT_EQ(word.size(), 200u);
  // The German failure text with the long word inside it.
  const std::string failure = "Netzwerk: " + word + ": Verbindung abgebrochen";
  // Sideways scrolling must be zero or less, the notice must lie in the window, and its text must
  // hold the word whole, unshortened.
  const char* const measure = R"JS(
    const box = document.getElementById('toast');
    const r = box.getBoundingClientRect();
    return { sideways: box.scrollWidth - box.clientWidth,
             inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight,
             whole: box.textContent.includes(arguments[0]) };
  )JS";
  struct Row {
    const char* what;
    const char* show;  // the script that puts the notice up, given the failure text
  };
  // A plain error notice, and one held with its details opened.
  const Row rows[] = {
      {"an error notice", "toast(arguments[0], true);"},
      {"a notice held with its details", "toastDetails(arguments[0], [arguments[0]], 'launchDetails'); "
                                         "document.getElementById('launchDetails').click();"},
  };
  // German for its long texts; refresh gets the same status, so it does not change the language.
  json status = sample_status();
  status["lang"] = "de";
  page().set_answer("get_status", status);
  page().set_answer("refresh", status);
  page().reload();
  ASSERT_TRUE(page().wait_until("return S !== null;"));
  page().run("CLOCK.later = () => 0;");  // the notice stays while it is measured
  // The narrowest window and a large one.
  for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
    page().resize(size.width, size.height);
    for (const auto& row : rows) {
      const std::string where = std::string(row.what) + " at " + std::to_string(size.width);
      // The failure text is the script's first argument.
      page().run(row.show, {failure});
      page().settle_paint();
      // The word is passed to look for it whole in the notice.
      const json got = page().run(measure, {word});
      EXPECT_LE(got["sideways"].get<double>(), 0) << where;
      EXPECT_TRUE(got["inside"]) << where;
      EXPECT_TRUE(got["whole"]) << where;
    }
    // One picture per window size, showing the last notice put up.
    page().screenshot("notice-long-word-de");
  }
}

// Headings draw in the text font what the display font cannot show as it is meant: Cyrillic,
// which it lacks ("ВОЙТИ ЧЕРЕЗ STEAM" would fall to a system serif), and digits, which it draws
// as small capitals that read as letters ("1v1" as "IVI", "11 декабря" as "II ДЕКАБРЯ").
TEST_F(PageTest, CyrillicAndDigitsInHeadingsUseTheTextFont) {
  // Loads the fonts, then measures each sample at the same size in the heading's full font list
  // and in the text font alone; equal widths mean the heading draws those characters in the text
  // font. The result is written to a global that stays null until the fonts have loaded.
  page().run(R"JS(
    window.__widths = null;
    const samples = ['ВОЙТИ ЧЕРЕЗ', '0123456789'];
    Promise.all([document.fonts.load('700 12px Cinzel', 'STEAM'),
                 ...samples.map((s) => document.fonts.load('700 12px Spectral', s))]).then(() => {
      const c = document.createElement('canvas').getContext('2d');
      const heading = getComputedStyle(document.querySelector('.tab')).fontFamily;
      const width = (family, text) => { c.font = '700 12px ' + family; return c.measureText(text).width; };
      window.__widths = samples.map((s) => ({ sample: s, heading: width(heading, s), text: width('Spectral', s) }));
    });
  )JS");
  // Waits for the font loading to finish.
  ASSERT_TRUE(page().wait_until("return window.__widths !== null;"));
  // Each sample on its own, with its widths printed on failure.
  for (const json& w : page().run("return window.__widths;")) EXPECT_EQ(w["heading"], w["text"]) << w.dump();
}

}  // namespace
}  // namespace obryn::test
