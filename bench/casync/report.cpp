/*
 * Prints one table row per round and a median row. It then compares the medians of wall time and
 * fetched bytes, and the largest round's peak RSS, with the thresholds from targets_for. It prints
 * a verdict for each and returns whether all three held.
 */
#include "bench/casync/report.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace obryn::bench {

namespace {

// Sorts the picked values and takes the middle one, or the mean of the two middle ones: {3, 1, 2}
// gives 2 and {4, 1, 3, 2} gives 2.5; no rounds give 0.
template <typename Field>
double median(const std::vector<Round>& rounds, Field field) {
  std::vector<double> values;
  for (const auto& r : rounds) values.push_back(static_cast<double>(field(r)));
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mib(double bytes) { return bytes / 1048576.0; }
// Treats kb as 1024-byte units and gives 10^6-byte megabytes, the unit of max_rss_mb: 200,000 kB
// is 204.8 MB.
double mb_of_kb(double kb) { return kb * 1024.0 / 1e6; }

void print_row(const char* label, const char* first, double cs, double os, double cbytes, double obytes, double creq,
               double oreq, double crss, double orss) {
  // The ratio column shows 0 when casync's time is 0 rather than dividing by it.
  std::printf("%-7s %-7s %9.2f %8.2f %6.3f %11.2f %9.2f %8.0f %8.0f %9.1f %8.1f\n", label, first, cs, os,
              cs > 0 ? os / cs : 0.0, mib(cbytes), mib(obytes), creq, oreq, mb_of_kb(crss), mb_of_kb(orss));
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

Targets targets_for(int cpus) {
  Targets t;
  // More than two CPUs keep the default ratio of 0.3.
  if (cpus <= 2) t.max_ratio = 0.6;
  return t;
}

bool print_report(const std::vector<Round>& rounds, int cpus) {
  std::printf("\n%-7s %-7s %9s %8s %6s %11s %9s %8s %8s %9s %8s\n", "round", "first", "casync s", "ours s", "ratio",
              "casync MiB", "ours MiB", "cas req", "our req", "cas RSS", "our RSS");
  std::printf("%-7s %-7s %9s %8s %6s %11s %9s %8s %8s %9s %8s\n", "", "", "(wall)", "(wall)", "o/c", "fetched",
              "fetched", "", "", "MB peak", "MB peak");
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const Round& r = rounds[i];
    const std::string label = std::to_string(i + 1);
    print_row(label.c_str(), r.casync_first ? "casync" : "ours", r.casync.s, r.ours.s, double(r.casync.bytes),
              double(r.ours.bytes), double(r.casync.requests), double(r.ours.requests), double(r.casync.rss_kb),
              double(r.ours.rss_kb));
  }
  const double cs = median(rounds, [](const Round& r) { return r.casync.s; });
  const double os = median(rounds, [](const Round& r) { return r.ours.s; });
  const double cb = median(rounds, [](const Round& r) { return r.casync.bytes; });
  const double ob = median(rounds, [](const Round& r) { return r.ours.bytes; });
  print_row("median", "", cs, os, cb, ob, median(rounds, [](const Round& r) { return r.casync.requests; }),
            median(rounds, [](const Round& r) { return r.ours.requests; }),
            median(rounds, [](const Round& r) { return r.casync.rss_kb; }),
            median(rounds, [](const Round& r) { return r.ours.rss_kb; }));

  const Targets t = targets_for(cpus);
  std::uint64_t worst_rss_kb = 0;
  // RSS is judged on the largest round, not the median, so one heavy round fails the target.
  for (const auto& r : rounds) worst_rss_kb = std::max(worst_rss_kb, r.ours.rss_kb);
  const double ratio = cs > 0 ? os / cs : 0;
  // The ratio is of the medians, not a median of per-round ratios; with no rounds or a zero casync
  // median the time target counts as not met.
  const bool time_met = cs > 0 && ratio <= t.max_ratio;
  const bool bytes_met = ob <= cb;
  const bool rss_met = mb_of_kb(double(worst_rss_kb)) < t.max_rss_mb;
  std::printf("\nCPUs usable: %d\n", cpus);
  std::printf("wall time ours/casync (medians) %.3f <= %.1f: %s\n", ratio, t.max_ratio, verdict(time_met));
  std::printf("bytes fetched (medians) ours %.2f MiB <= casync %.2f MiB: %s\n", mib(ob), mib(cb), verdict(bytes_met));
  std::printf("peak RSS of ours (largest round) %.1f MB < %.0f MB: %s\n", mb_of_kb(double(worst_rss_kb)),
              t.max_rss_mb, verdict(rss_met));
  return time_met && bytes_met && rss_met;
}

}  // namespace obryn::bench
