// The chat bench's busy-room modes: a room at 20 messages a second at the newest and scrolled
// up, the return to the newest while its read is late, and a held list at its bound.
#include <functional>

#include "bench/chat/chat_modes.hpp"
#include "bench/chat/chat_rig.hpp"

namespace obryn::bench::chat {
// Pokes the page every 250 ms for `seconds`, printing a line every `every` seconds; answers the
// slowest call and fills `mem` with (minutes, web PSS in MB) samples.
double watch(Rig& rig, int seconds, int every, std::vector<std::pair<double, double>>& mem) {
  rig.run(kLateTimer);
  double late = 0;
  double script = 0;
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  auto next_line = t0 + std::chrono::seconds(every);
  double worst = 0;
  while (Clock::now() < end) {
    const double took = rig.poke();
    worst = std::max(worst, took);
    if (Clock::now() >= next_line) {
      const double mb = rollup_kb(rig.procs_.web, "Pss") / 1024.0;
      mem.push_back({ms_since(t0) / 60000, mb});
      const json in_page = rig.run(kLateTimer);
      const bool got = in_page.is_array() && in_page.size() == 2;
      const double l = got ? in_page[0].get<double>() : -1;
      const double sc = got ? in_page[1].get<double>() : -1;
      late = std::max(late, l);
      script = std::max(script, sc);
      std::printf("  %4.0f s: slowest call so far %6.0f ms, page timer late %5.0f ms, chat script %5.1f ms, rows %5d, "
                  "web pss %6.0f MB\n", ms_since(t0) / 1000, worst, l, sc, rig.rows(), mb);
      std::fflush(stdout);
      next_line += std::chrono::seconds(every);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::printf("  the page's own timer ran at most %.0f ms late; the slowest chat handling of a message took %.1f ms\n",
              late, script);
  return worst;
}

void busy_summary(const char* what, double worst, Rig& rig, const std::vector<std::pair<double, double>>& mem) {
  std::printf("  %s: longest stall %.0f ms (target under 100), rows drawn %d\n", what, worst, rig.rows());
  // Memory once the list is full: the second half of the samples.
  std::vector<std::pair<double, double>> late(mem.begin() + static_cast<long>(mem.size() / 2), mem.end());
  if (!mem.empty())
    std::printf("  web pss first %.0f MB, last %.0f MB, slope over the second half %+.1f MB per 10 min\n",
                mem.front().second, mem.back().second, slope_per_10min(late));
  print_memory(rig.procs_);
  std::fflush(stdout);
}

int busy(const std::string& program) {
  std::printf("busy room: 20 messages a second from 300 authors; program %s\n", program.c_str());
  {
    Rig rig(program);
    if (!rig.start()) return 1;
    std::printf("at the newest, 60 s:\n");
    std::fflush(stdout);
    Pusher pusher(rig, 1);
    std::vector<std::pair<double, double>> mem;
    const double worst = watch(rig, 60, 10, mem);
    pusher.halt();
    busy_summary("at the newest", worst, rig, mem);
  }
  Rig rig(program);
  if (!rig.start()) return 1;
  std::printf("scrolled up to read, 5 minutes (after 30 s at the newest):\n");
  std::fflush(stdout);
  Pusher pusher(rig, 1);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = Math.round(box.scrollHeight / 2); return 1;");
  std::vector<std::pair<double, double>> mem;
  const double worst = watch(rig, 300, 30, mem);
  busy_summary("scrolled up", worst, rig, mem);
  // Back to the newest while the room goes on, as a player who keeps scrolling down: the rows
  // below the view are drawn a step at a time, so one jump to the end reaches only those drawn.
  // Until the newest row is one pushed after the scroll and the list is back within its bound.
  const int sent = pusher.halt();
  json newest_100 = json::array();
  for (int id = std::max(1, sent - 99); id <= sent; ++id) newest_100.push_back(busy_message(id));
  rig.service_.answer("GET", "/ladder/api/c/msgs", Answer::ok(json{{"msgs", newest_100}}.dump()));
  const auto t0 = Clock::now();
  const std::string newest = "message " + std::to_string(sent) + " ";
  double back = -1;
  while (ms_since(t0) < 300000) {
    const json last = rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; "
                              "const r = box.querySelectorAll('.ch-msg .ch-text'); "
                              "return r.length ? r[r.length - 1].textContent : '';");
    if (last.is_string() && last.get<std::string>().rfind(newest, 0) == 0 && rig.rows() <= kRowBound) {
      back = ms_since(t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (back < 0) std::printf("  back at the newest: not within 5 minutes (rows %d)\n", rig.rows());
  else std::printf("  back at the newest: %.0f ms, rows %d\n", back, rig.rows());
  return 0;
}

// A return to the newest in a busy room while the newest read is answered late: `rate`
// messages a second; 20 s at the newest, 40 s scrolled up to read (long enough for the held
// list to reach its bound), then the player scrolls to the end and, 0.3 s later, a little up
// again: onto the rows that came live, or onto the old rows above them. Then 10 s watched: the
// longest stall of the page, the ids missing between the rows shown, and how far the row being
// read moved.
int back_to_newest(const std::string& program, int rate, int late_ms) {
  std::printf("back to the newest at %d messages a second, the newest read answered %d ms late; program %s\n", rate,
              late_ms, program.c_str());
  const std::pair<const char*, bool> ways[] = {{"onto the rows that came live", true},
                                               {"onto the old rows above them", false}};
  for (const auto& [where, live] : ways) {
    Rig rig(program);
    History history;
    history.serve(rig.service_);
    if (!rig.start()) return 1;
    Pusher pusher(rig, 1, rate);
    auto follow = [&](int seconds) {
      const auto end = Clock::now() + std::chrono::seconds(seconds);
      while (Clock::now() < end) {
        history.newest = pusher.pushed();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
    std::thread keep([&] { follow(75); });
    std::this_thread::sleep_for(std::chrono::seconds(20));
    rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = Math.round(box.scrollHeight / 2); return 1;");
    std::this_thread::sleep_for(std::chrono::seconds(40));
    history.late = late_ms;
    rig.run(kLateTimer);
    const int at_return = pusher.pushed();
    rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return 1;");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (live) {
      rig.run("document.getElementById('chMsgs').scrollTop -= 150; return 1;");
    } else {
      // Twelve rows above the first row that came after the return, or the top of the list.
      rig.run(R"JS(
        const box = document.getElementById('chMsgs');
        const rows = Array.from(box.querySelectorAll('.ch-msg'));
        const ids = rows.map((r) => Number((r.querySelector('.ch-text').textContent.match(/^message (\d+)/) || [])[1]));
        const i = Math.max(0, ids.findIndex((id) => id > arguments[0]) - 12);
        box.scrollTop += rows[i].getBoundingClientRect().top - box.getBoundingClientRect().top;
        return 1;)JS", json::array({at_return}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const json before = rig.run(kShownRows);
    const auto t0 = Clock::now();
    double worst = 0;
    while (ms_since(t0) < late_ms + 7000) {
      worst = std::max(worst, rig.poke());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const json in_page = rig.run(kLateTimer);
    const json after = rig.run(kShownRows);
    const json moved = rig.run(kRowTop, json::array({before.value("read", 0)}));
    keep.join();
    pusher.halt();
    std::printf("  %s: before the answer %s\n", where, before.dump().c_str());
    std::printf("    after it: rows %d (#%d-#%d), ids missing between them %d %s\n", after.value("rows", 0),
                after.value("first", 0), after.value("last", 0), after.value("missing", 0),
                after.value("holes", std::string()).c_str());
    if (moved.is_number())
      std::printf("    row read #%d: %.0f px -> %.0f px\n", before.value("read", 0), before.value("top", 0.0),
                  moved.get<double>());
    else
      std::printf("    row read #%d: %.0f px -> gone from the list\n", before.value("read", 0), before.value("top", 0.0));
    std::printf("    longest stall: slowest trivial call %.0f ms, page timer late %.0f ms\n", worst,
                in_page.is_array() ? in_page[0].get<double>() : -1);
    std::fflush(stdout);
  }
  return 0;
}

// A held list at its bound in a busy room: `rate` messages a second; 15 s at the newest, then
// the view scrolled halfway up and held until the list holds 1,500 messages. Then, each while
// the room goes on: older pages (the view taken to the list's top five times), the read down to
// the newest (the view taken to the end of the rows every half second, 40 s) and tab switches
// (another room and back, six times). For each, the longest
// stall of the page (the slowest trivial call, and how late the page's own 20 ms timer ran).
int held(const std::string& program, int rate) {
  std::printf("a held list of 1500 messages at %d messages a second; program %s\n", rate, program.c_str());
  Rig rig(program);
  History history;
  if (!rig.start()) return 1;
  // After the start, whose own answer to a history read would stand otherwise.
  history.serve(rig.service_);
  Pusher pusher(rig, 1, rate);
  HistoryFollows follows(history, pusher);
  std::this_thread::sleep_for(std::chrono::seconds(15));
  rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = Math.round(box.scrollHeight / 2); return 1;");
  const auto t0 = Clock::now();
  while (ms_since(t0) < 90000 && rig.held() < 1500) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("  messages held: %d, rows drawn of them: %d\n", rig.held(), rig.rows());
  auto watch_for = [&](int ms) {
    double worst = 0;
    const auto s0 = Clock::now();
    while (ms_since(s0) < ms) {
      worst = std::max(worst, rig.poke());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return worst;
  };
  double worst_all = 0, late_all = 0;
  // The slowest single run of the chat's drawing, in the page's own time.
  rig.run(R"JS(
    window.__draw = 0;
    for (const name of ['chRender', 'chDrawNew', 'chShowRoom']) {
      const fn = window[name];
      window[name] = function (...args) {
        const t0 = performance.now();
        try { return fn.apply(this, args); } finally {
          const took = performance.now() - t0;
          if (took > window.__draw) { window.__draw = took; window.__drawName = name; }
        }
      };
    }
    return 1;)JS");
  auto phase = [&](const char* what, const std::function<void(int)>& step, int steps, int ms) {
    rig.run(kLateTimer);
    rig.run("window.__draw = 0; window.__drawName = ''; return 1;");
    double worst = 0;
    for (int i = 0; i < steps; ++i) {
      step(i);
      worst = std::max(worst, watch_for(ms));
    }
    const json in_page = rig.run(kLateTimer);
    const double late = in_page.is_array() ? in_page[0].get<double>() : -1;
    worst_all = std::max(worst_all, worst);
    late_all = std::max(late_all, late);
    const json first = rig.run("const m = (CH.msgs.all || [])[0]; return m ? m.id : 0;");
    const json draw = rig.run("return [Math.round(window.__draw), window.__drawName || ''];");
    std::printf("    %-22s slowest trivial call %6.0f ms, page timer late %6.0f ms, slowest drawing call %s ms, rows %d "
                "from #%s\n", what, worst, late, draw.dump().c_str(), rig.rows(), first.dump().c_str());
    std::fflush(stdout);
  };
  phase("older pages:", [&](int) { rig.run("document.getElementById('chMsgs').scrollTop = 0; return 1;"); }, 5, 3000);
  // Read down: the view taken to the end of the rows held every half second until it follows
  // the newest again.
  const auto d0 = Clock::now();
  phase("read down to the newest:", [&](int) {
    rig.run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return 1;");
  }, 80, 450);
  std::printf("    read down: %s after %.0f s\n",
              rig.run("return CH.held;").is_null() ? "following the newest" : "still held", ms_since(d0) / 1000);
  phase("tab switches:", [&](int i) {
    rig.run("document.querySelector('.ch-tab[data-room=\"' + arguments[0] + '\"]').click(); return 1;",
            json::array({i % 2 ? "all" : "ru"}));
  }, 6, 1500);
  follows.halt();
  pusher.halt();
  std::printf("  longest stall: slowest trivial call %.0f ms, page timer late %.0f ms\n", worst_all, late_all);
  return 0;
}
}  // namespace obryn::bench::chat
