// The chat bench's stall mode: the worst stall of the page (how late its own 20 ms timer ran)
// beside the idle baseline, for each thing a busy room asks of the page.
#include <functional>

#include "bench/chat/chat_modes.hpp"
#include "bench/chat/chat_rig.hpp"

namespace obryn::bench::chat {
namespace {

constexpr double kStallTargetMs = 50;

// How late the page's own 20 ms timer ran at worst while `act` ran and for `ms` after each of
// its `times` turns.
double late_during(Rig& rig, int times, int ms, const std::function<void(int)>& act) {
  rig.run(kLateTimer);
  for (int i = 0; i < times; ++i) {
    act(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  const json in_page = rig.run(kLateTimer);
  return in_page.is_array() && in_page.size() == 2 ? in_page[0].get<double>() : -1;
}

void line(const char* what, double late, double idle) {
  std::printf("  %-44s page timer late %6.0f ms  (idle %3.0f ms)  %s\n", what, late, idle,
              late >= 0 && late < kStallTargetMs ? "under 50 ms" : "OVER 50 ms");
  std::fflush(stdout);
}

// Scrolls the open list halfway up (the player's own scroll holds it) and waits until it holds
// `rows` messages; answers the messages it holds then.
int hold_until(Rig& rig, int rows) {
  rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = Math.round(box.scrollHeight / 2); return 1;");
  const auto t0 = Clock::now();
  while (ms_since(t0) < 120000 && rig.held() < rows) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return rig.held();
}

}  // namespace

int stalls(const std::string& program) {
  std::printf("page stalls in a busy room (worst lateness of a 20 ms page timer); program %s\n", program.c_str());
  Rig rig(program);
  History history;
  if (!rig.start()) return 1;
  history.serve(rig.service_);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double idle = late_during(rig, 1, 5000, [](int) {});
  std::printf("  idle baseline: page timer late %.0f ms\n", idle);
  std::fflush(stdout);
  // Two busy rooms, "all" at 50 a second and "ru" at 20, and a trivial call through the page
  // every 20 ms beside them: busier than a room at 20 and one at 5 with a test driving the page.
  Pusher all(rig, 1, 50);
  Pusher ru(rig, 1000000, 20, "ru");
  Poker poker(rig, 20);
  HistoryFollows follows(history, all);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  line("the 50/s stream at the newest (15 s):", late_during(rig, 1, 15000, [](int) {}), idle);
  std::printf("  rows held once scrolled up: %d\n", hold_until(rig, 1500));
  line("older pages with 1,500 rows held (5):", late_during(rig, 5, 3000, [&](int) {
    rig.run("document.getElementById('chMsgs').scrollTop = 0; return 1;");
  }), idle);
  double back = 0;
  for (int i = 0; i < 2; ++i) {
    std::printf("  rows held before return %d: %d\n", i + 1, hold_until(rig, 1500));
    back = std::max(back, late_during(rig, 1, 3000, [&](int) {
      rig.run("document.querySelector('.ch-tab[data-room=\"all\"]').click(); return 1;");
    }));
  }
  line("the return to the newest by the tab (2):", back, idle);
  line("tab switches between two busy rooms (6):", late_during(rig, 6, 1500, [&](int i) {
    rig.run("document.querySelector('.ch-tab[data-room=\"' + arguments[0] + '\"]').click(); return 1;",
            json::array({i % 2 ? "all" : "ru"}));
  }), idle);
  poker.halt();
  follows.halt();
  all.halt();
  ru.halt();
  return 0;
}

}  // namespace obryn::bench::chat
