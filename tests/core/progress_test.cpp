// Which file a download report names while several are under way.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/update/progress.hpp"

namespace obryn {
namespace {

// One scripted call on ArrivingFiles. Begin announces a file and its size, Arrived reports how far
// its bytes reach, End finishes it, and Sent calls sent() with the index.
struct Step {
  enum Op { Begin, Arrived, End, Sent } op;
  std::size_t index = 0;
  std::uint64_t value = 0;  // the size for Begin, the end for Arrived
};

TEST(ArrivingFiles, NamesTheFileWhoseBytesAreComing) {
  using enum Step::Op;
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::size_t> named;
  };
  // Worked case "the most still to come counts what is in": file 0 has 300 of 1000 bytes left and
  // file 1 has all 600 left. sent(9) names an index never begun, so file 1 is picked. In "starting
  // over", file 0 dropping from 50 to 40 moves nothing, so the 5 bytes of file 1 decide.
  const std::vector<Row> rows = {
      {"nothing under way", {}, std::nullopt},
      {"most bytes since the last report", {{Begin, 0, 1000}, {Begin, 1, 10}, {Arrived, 1, 10}, {Arrived, 0, 64}}, 0},
      {"bytes before the last report count no more",
       {{Begin, 0, 1000}, {Begin, 1, 10}, {Arrived, 0, 500}, {Sent, 0}, {Arrived, 1, 5}},
       1},
      {"a file that ended is never named", {{Begin, 0, 1000}, {Begin, 1, 10}, {Arrived, 1, 10}, {End, 1}}, 0},
      {"the last file queued is not named for being queued",
       {{Begin, 0, 1000}, {Arrived, 0, 64}, {Sent, 0}, {Begin, 1, 10}, {Begin, 2, 20}},
       0},
      {"nothing moved: the file named before, while still coming",
       {{Begin, 0, 1000}, {Begin, 1, 2000}, {Arrived, 0, 10}, {Sent, 0}},
       0},
      {"nothing moved and the file named before ended: the most still to come",
       {{Begin, 0, 1000}, {Arrived, 0, 900}, {Sent, 0}, {Begin, 1, 500}, {Begin, 2, 50}, {End, 0}},
       1},
      {"the most still to come counts what is in",
       {{Begin, 0, 1000}, {Begin, 1, 600}, {Arrived, 0, 700}, {Sent, std::size_t(9)}},
       1},
      {"a source starting over moves nothing until it passes what was in",
       {{Begin, 0, 100}, {Begin, 1, 100}, {Arrived, 0, 50}, {Sent, 0}, {Arrived, 0, 40}, {Arrived, 1, 5}},
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh object, so no state carries over between rows.
    ArrivingFiles files(10);
    for (const auto& s : row.steps) {
      switch (s.op) {
        case Begin: files.begin(s.index, s.value); break;
        case Arrived: files.arrived(s.index, s.value); break;
        case End: files.end(s.index); break;
        case Sent: files.sent(s.index); break;
      }
    }
    // pick() gives the index to name in the report, or nothing when no file qualifies.
    EXPECT_EQ(files.pick(), row.named);
  }
}

}  // namespace
}  // namespace obryn
