// Names the program reads from the game folder and the game's settings folder, holding what is
// no readable regular file: a FIFO (whose open() would wait for a writer for good), a link to a
// huge file, a folder, nothing at all, or a file the player may not read. Every reader gives up
// at once and takes the file as unreadable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/game/hotkeys_commands.hpp"
#include "app/logs/report_header.hpp"
#include "app/netgame/netgame_commands.hpp"
#include "core/hotkeys/keydefaults_writer.hpp"
#include "core/update/state.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/net_fakes.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long past any read that does not block, even on a loaded machine.
constexpr auto kBlocked = 10s;
constexpr std::uint64_t kHugeBytes = 256ull << 20;

class NoGame : public ProcessRunner {
 public:
  std::expected<ProcessExit, std::string> run(const ProcessSpec&) override {
    ProcessExit e;
    e.exit_code = 1;
    return e;
  }
};

enum class Kind { fifo, link_to_huge, folder, missing, unreadable };

struct Rig {
  test::GameFolder game;
  test::FakeHome home;
  fs::path settings = test::make_key_settings(home);
  test::FakeServices fakes;
  std::shared_ptr<App> app;

  Rig() {
    game.file("DOW2.exe");
    game.folder("Obryn_DLLs");
    game.file("Obryn_DLLs/Tweaks.dll");
    EXPECT_TRUE(write_state(*component_target(game.path(), "tweaks"), State{"1.2", "", {}}));
    test::write_file(settings / "_keydefaults.lua", test::hotkeys_fixture("_keydefaults.lua"));
    Settings s;
    s.game_dir = game.path().string();
    auto services = fakes.services();
    services.launch.queries = std::make_shared<NoGame>();
    services.steam = home.env();
    app = std::make_shared<App>(s, nullptr, std::vector<nlohmann::json>{}, false, services);
  }

  netgame::NetCheckEnv quick_env() const {
    auto env = test::quick_net_check_env();
    // Two default servers, whatever the build sets, so a file taken as unreadable shows.
    env.default_lobby_servers = "10.0.0.1:47443;lobby.example:47443";
    return env;
  }

  // Puts `kind` under `path`; `content` is what a readable file there would hold.
  void plant(Kind kind, const fs::path& path, const std::string& content) const {
    fs::remove_all(path);
    switch (kind) {
      case Kind::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
      case Kind::link_to_huge: {
        // Real settings at the start, then a sparse tail: costs no disk, but a reader without
        // a cap takes all of it in.
        const fs::path huge = game.outside() / (path.filename().string() + ".huge");
        test::write_file(huge, content);
        fs::resize_file(huge, kHugeBytes);
        fs::create_symlink(huge, path);
        break;
      }
      case Kind::folder:
        fs::create_directory(path);
        break;
      case Kind::missing:
        break;
      case Kind::unreadable:
        test::write_file(path, content);
        fs::permissions(path, fs::perms::none);
        break;
    }
  }
};

// Runs `observe`. When it has not returned after kBlocked, `meanwhile` is asked what it sees,
// then writers are opened on `path` until the blocked read lets go, so the suite goes on.
std::string unless_blocked(const std::function<std::string()>& observe, const fs::path& path,
                           const std::function<std::string()>& meanwhile) {
  auto running = std::async(std::launch::async, observe);
  if (running.wait_for(kBlocked) == std::future_status::ready) return running.get();
  const std::string seen = meanwhile ? meanwhile() : std::string();
  while (running.wait_for(50ms) != std::future_status::ready) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  (void)running.get();
  return "blocked; meanwhile " + seen;
}

struct Place {
  std::string name;
  std::function<fs::path(const Rig&)> path;
  std::string content;                          // a readable file's text
  std::function<std::string(Rig&)> observe;     // what the program makes of the name
  std::function<std::string(Rig&)> meanwhile;   // asked while `observe` is blocked
  std::string unreadable;                       // `observe` when the file is unreadable
};

std::string net_check_sees(Rig& r) {
  auto first = run_game_net_check(*r.app, r.quick_env());
  if (!first) return "failed: " + first.error().text;
  const auto again = run_game_net_check(*r.app, r.quick_env());
  return "port " + (*first)["port"].dump() + ", " + std::to_string((*first)["lobby"]["servers"].size()) +
         " lobby servers, Relay.ini " + std::to_string(read_relay_ini(*r.app).size()) + " bytes, HostLobby.ini " +
         std::to_string(read_hostlobby_ini(*r.app).size()) + " bytes; again: " +
         (again && again->contains("nodes") ? "ran" : again ? again->dump() : again.error().text);
}

std::string second_check(Rig& r) {
  const auto again = run_game_net_check(*r.app, r.quick_env());
  return again ? again->dump() : again.error().text;
}

const std::vector<Place>& places() {
  static const std::vector<Place> rows = {
      {"Relay.ini", [](const Rig& r) { return r.game / "Obryn_DLLs/Relay.ini"; }, "[relay]\nport=47300\n",
       net_check_sees, second_check, "port 47100, 2 lobby servers, Relay.ini 0 bytes, HostLobby.ini 0 bytes; again: ran"},
      {"HostLobby.ini", [](const Rig& r) { return r.game / "Obryn_DLLs/HostLobby.ini"; },
       "[hostlobby]\nservers=10.1.1.1:1\n", net_check_sees, second_check,
       "port 47100, 2 lobby servers, Relay.ini 0 bytes, HostLobby.ini 0 bytes; again: ran"},
      {"Obryn.launchconfig", [](const Rig& r) { return r.game / "Obryn.launchconfig"; },
       "InjectedFiles=Tweaks.dll\n",
       [](Rig& r) {
         Component tweaks;
         tweaks.id = "tweaks";
         tweaks.version = "1.3";
         tweaks.default_ = true;
         tweaks.inject = "Tweaks.dll";
         return addon_lines({tweaks}, {}, r.game.path()).at(0);
       },
       nullptr, "tweaks: ON (latest 1.3, installed 1.2, dll)"},
      {"configuration.lua", [](const Rig& r) { return r.settings / "configuration.lua"; },
       "Settings =\n{\n\t{\n\t\tsetting = \"gridkeys\",\n\t\tvalue = 1,\n\t},\n}\n",
       [](Rig& r) {
         // Off as shown is no change to write; on needs the file.
         const auto kept = write_gridkeys(r.settings, false);
         const auto switched = write_gridkeys(r.settings, true);
         const auto shown = hotkeys_json(r.home.env(), {});
         const std::string prefix = "configuration.lua: ";
         return std::string(kept ? "kept" : kept.error()) + ", " +
                (switched ? "written" : switched.error().starts_with(prefix) ? "refused" : switched.error()) +
                ", grid " + (shown ? (*shown)["grid"].dump() : shown.error());
       },
       nullptr, "kept, refused, grid false"},
  };
  return rows;
}

TEST(UnreadableFiles, EveryReaderGivesUpAtOnceAndTakesTheFileAsUnreadable) {
  const std::vector<std::pair<Kind, std::string>> kinds = {{Kind::fifo, "FIFO"},
                                                           {Kind::link_to_huge, "link to a huge file"},
                                                           {Kind::folder, "folder"},
                                                           {Kind::missing, "missing"},
                                                           {Kind::unreadable, "unreadable"}};
  for (const auto& place : places()) {
    for (const auto& [kind, kind_name] : kinds) {
      SCOPED_TRACE(place.name + " as " + kind_name);
      Rig rig;
      const fs::path path = place.path(rig);
      rig.plant(kind, path, place.content);
      auto observe = [&] {
        return unless_blocked([&] { return place.observe(rig); }, path,
                              [&] { return place.meanwhile ? place.meanwhile(rig) : std::string(); });
      };
      if (kind == Kind::unreadable) {
        // Permission bits bind a player, not root: the look is taken as an unprivileged user.
        for (fs::path p : {rig.game.path().parent_path(), rig.home.base()}) fs::permissions(p, fs::perms(0755));
        EXPECT_EQ(test::in_unprivileged_child(observe), place.unreadable);
      } else {
        EXPECT_EQ(observe(), place.unreadable);
      }
    }
  }
}

}  // namespace
}  // namespace obryn
