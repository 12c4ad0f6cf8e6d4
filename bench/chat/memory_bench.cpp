// The chat bench's memory and answer modes: a burst of messages, a long soak, and language
// switches with a long chat open.
#include <map>

#include "bench/chat/chat_modes.hpp"
#include "bench/chat/chat_rig.hpp"

namespace obryn::bench::chat {
int burst() {
  Rig rig;
  if (!rig.start()) return 1;
  std::printf("burst: 1200 messages at 10 a second, then 15 s\n");
  std::fflush(stdout);
  // Runs one burst: 1200 messages at 10 a second (about 120 s) while the page is poked every 500
  // ms, then 15 s to settle. It returns 1 only when the rig fails to start; the answer and memory
  // targets are printed, never enforced.
  std::atomic<bool> pushing{true};
  // The pusher runs on its own thread so the loop below can keep poking the page while messages
  // arrive.
  std::thread pusher([&] {
    auto next = Clock::now();
    for (int id = 1; id <= 1200; ++id) {
      rig.service_.event("msg", message(id, std::time(nullptr)));
      // Deadlines step by a fixed 100 ms from the first one rather than from each wake, so time
      // spent in event() does not slow the rate.
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
    pushing = false;
  });
  double worst = 0;
  const auto t0 = Clock::now();
  // At 10 messages a second a progress line comes every 200 messages; rows() in it is one more
  // call through the page.
  auto next_line = t0 + std::chrono::seconds(20);
  // The loop ends only when the pusher clears this flag after its last message.
  while (pushing) {
    const double took = rig.poke();
    worst = std::max(worst, took);
    if (Clock::now() >= next_line) {
      std::printf("  %3.0f s: trivial call %.0f ms, rows %d, web pss %.0f MB\n", ms_since(t0) / 1000, took, rig.rows(),
                  rollup_kb(rig.procs_.web, "Pss") / 1024.0);
      std::fflush(stdout);
      next_line += std::chrono::seconds(20);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  pusher.join();
  std::this_thread::sleep_for(std::chrono::seconds(15));
  // One poke after the settle is the figure held against kAnswerTargetMs; the burst's slowest call
  // is reported apart.
  const double answer = rig.poke();
  const int rows = rig.rows();
  const double web_mb = rollup_kb(rig.procs_.web, "Pss") / 1024.0;
  std::printf("  trivial call after the burst: %.0f ms (target under %.0f)\n", answer, kAnswerTargetMs);
  std::printf("  slowest trivial call during the burst: %.0f ms\n", worst);
  std::printf("  rows drawn: %d (bound %d)\n", rows, kRowBound);
  // The first 13 characters of the newest row's text, e.g. "message 1200:", show whether the last
  // message pushed was drawn.
  std::printf("  newest row: %s\n", rig.run("const r = document.querySelectorAll('#chMsgs .ch-msg .ch-text'); "
                                            "return r.length ? r[r.length - 1].textContent.slice(0, 13) : '';").dump().c_str());
  print_memory(rig.procs_);
  std::printf("  web process %s %.0f MB\n", web_mb < kWebTargetMb ? "under" : "OVER", kWebTargetMb);
  return 0;
}

// Returns 1 when the rig fails to start, the chat never holds kRowBound messages, or any switch
// fails.
int lang_switch() {
  Rig rig;
  if (!rig.start()) return 1;
  // Five minutes apart, so that the list spans two days and draws its day headings; in bursts
  // small enough that the launcher hands the page every message.
  const std::time_t start = std::time(nullptr) - 600 * 300;
  for (int id = 1; id <= 600; ++id) {
    rig.service_.event("msg", message(id, start + id * 300));
    if (id % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const auto t0 = Clock::now();
  // This waits for exactly kRowBound of the 600 sent to be held, and gives up after 30 s.
  while (rig.held() != kRowBound) {
    if (ms_since(t0) > 30000) {
      std::fprintf(stderr, "the chat never held %d messages (%d)\n", kRowBound, rig.held());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("language switch with %d chat rows drawn: 3 rounds of ru, es, fr, de, en\n", rig.rows());
  const char* languages[] = {"ru", "es", "fr", "de", "en"};
  std::vector<double> in_page, answered;
  for (int round = 0; round < 3; ++round) {
    for (const char* language : languages) {
      const auto s0 = Clock::now();
      // Reading offsetHeight forces layout, so the in-page time covers layout as well as script;
      // -1 means the document's lang did not become the language asked for.
      const json took = rig.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        const t0 = performance.now();
        saveSetting('lang', arguments[0]).then(() => {
          void document.body.offsetHeight;
          done(document.documentElement.lang === arguments[0] ? performance.now() - t0 : -1);
        });
      )JS", json::array({language}));
      // The poke makes the wall time run until the page answers a second call, not just the
      // switch.
      rig.poke();
      const double wall = ms_since(s0);
      // An error string from run_async is not a number, so it aborts here just like a -1.
      if (!took.is_number() || took.get<double>() < 0) {
        std::fprintf(stderr, "the switch to %s failed: %s\n", language, took.dump().c_str());
        return 1;
      }
      in_page.push_back(took.get<double>());
      answered.push_back(wall);
    }
  }
  // The lambda takes a copy to sort; with 3 rounds of 5 languages v holds 15 times, and v[7] is
  // the median.
  auto line = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-34s median %6.0f ms  fastest %6.0f ms  slowest %6.0f ms\n", what, v[v.size() / 2], v.front(),
                v.back());
  };
  line("in the page (script and layout):", in_page);
  line("until the page answers again:", answered);
  std::printf("  rows drawn after the switches: %d\n", rig.rows());
  return 0;
}

// Returns 1 only when the rig fails to start; otherwise it runs for `minutes`, then prints the
// results.
int soak(int minutes) {
  Rig rig;
  if (!rig.start()) return 1;
  std::printf("soak: %d minutes, a message every 0.5 s, Online changes every 5 s, tab switch every 30 s\n", minutes);
  std::fflush(stdout);
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::minutes(minutes);
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    auto next = Clock::now();
    int id = 1;
    // The thread also stops on its own at `end`, so `stop` only matters if the main loop ends
    // first.
    while (!stop && Clock::now() < end) {
      rig.service_.event("msg", message(id, std::time(nullptr)));
      // Every tenth message (every 5 s) is one Online round numbered 1, 2, …; round n % 6 == 5
      // also sends a new snapshot, so one comes every 30 s.
      if (id % 10 == 0) rig.online_round(id / 10);
      ++id;
      next += std::chrono::milliseconds(500);
      std::this_thread::sleep_until(next);
    }
  });
  const char* tabs[] = {"ru", "en", "dev", "all"};
  int tab = 0;
  double worst_poke = 0, worst_switch = 0;
  int switches = 0, slow_switches = 0;
  std::map<std::string, std::vector<std::pair<double, double>>> mem;
  // The pids are read once after start; a process that is gone reads as 0 kB from then on.
  const std::pair<const char*, int> procs[] = {
      {"launcher", rig.procs_.launcher}, {"web", rig.procs_.web}, {"network", rig.procs_.network}};
  double cpu0 = cpu_seconds(rig.procs_.web);
  auto next_switch = t0 + std::chrono::seconds(30);
  // The first sample is taken at once, then one every 10 s. The loop sleeps 1 s per turn, so each
  // deadline is checked about once a second.
  auto next_sample = t0;
  auto next_line = t0 + std::chrono::minutes(5);
  double cpu_first_min = -1;
  while (Clock::now() < end) {
    worst_poke = std::max(worst_poke, rig.poke());
    const auto now = Clock::now();
    if (now >= next_switch) {
      const auto s0 = Clock::now();
      // tab++ % 4 cycles ru, en, dev, all, one click each 30 s.
      rig.run(std::string("document.querySelector('.ch-tab[data-room=") + tabs[tab++ % 4] + "]').click(); return 1;");
      const double took = ms_since(s0);
      worst_switch = std::max(worst_switch, took);
      ++switches;
      if (took > 2000) ++slow_switches;
      next_switch += std::chrono::seconds(30);
    }
    if (now >= next_sample) {
      const double at_min = std::chrono::duration<double>(now - t0).count() / 60;
      for (const auto& [name, pid] : procs) {
        if (pid) mem[std::string(name) + " pss"].push_back({at_min, rollup_kb(pid, "Pss") / 1024.0});
        if (pid) mem[std::string(name) + " anon"].push_back({at_min, rollup_kb(pid, "Anonymous") / 1024.0});
      }
      // This records the CPU time at the first sample from minute 1 on, for the figure that leaves
      // out the first minute.
      if (cpu_first_min < 0 && at_min >= 1) cpu_first_min = cpu_seconds(rig.procs_.web);
      next_sample += std::chrono::seconds(10);
    }
    if (now >= next_line) {
      std::printf("  %3.0f min: web pss %.0f MB, web cpu %.0f s, rows %d, worst call %.0f ms, worst switch %.0f ms\n",
                  std::chrono::duration<double>(now - t0).count() / 60, rollup_kb(rig.procs_.web, "Pss") / 1024.0,
                  cpu_seconds(rig.procs_.web) - cpu0, rig.rows(), worst_poke, worst_switch);
      std::fflush(stdout);
      next_line += std::chrono::minutes(5);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  stop = true;
  pusher.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds(rig.procs_.web) - cpu0;
  std::printf("results after %.1f minutes:\n", secs / 60);
  for (const auto& [name, pts] : mem) {
    // The first minute is the page settling in, not a trend.
    std::vector<std::pair<double, double>> later;
    // If fewer than two samples fall after minute 1, slope_per_10min returns 0.
    for (const auto& p : pts) if (p.first >= 1) later.push_back(p);
    std::printf("  %-13s start %7.1f MB  end %7.1f MB  slope %+7.2f MB per 10 min\n", name.c_str(),
                pts.front().second, pts.back().second, slope_per_10min(later));
  }
  std::printf("  web process CPU: %.1f%% of a core on average", 100 * cpu / secs);
  // The secs > 60 check keeps the divisor secs - 60 positive.
  if (cpu_first_min >= 0 && secs > 60)
    std::printf(" (%.1f%% after the first minute)", 100 * (cpu_seconds(rig.procs_.web) - cpu_first_min) / (secs - 60));
  std::printf("\n  longest stall: trivial call %.0f ms, tab switch %.0f ms; %d tab switches, %d over 2 s\n",
              worst_poke, worst_switch, switches, slow_switches);
  std::printf("  rows drawn at the end: %d (bound %d)\n", rig.rows(), kRowBound);
  print_memory(rig.procs_);
  return 0;
}
}  // namespace obryn::bench::chat
