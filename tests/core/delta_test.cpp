/*
 * Tests delta updates: planning which byte ranges to copy or download, and downloading one range
 * across mirrors. plan_delta takes the new file's chunks in order and a map from old chunk ids to
 * their offset and length. It returns Copy ops (length, new offset, old offset) and Fetch ops (new
 * start, new end). Fetches are joined across reusable stretches of at most 512 KiB. fetch_range
 * downloads one range from a mirror list into a RebuildWriter. It moves to the next mirror after a
 * bad answer, restarts at the range start, flags mirrors that are unfit, logs try and fail lines,
 * and stops on the cancel flag. Loopback servers give scripted answers.
 */
#include "core/update/delta.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using namespace std::chrono_literals;
using chunk_op::Copy;
using chunk_op::Fetch;
using test::Answer;
using test::LoopbackServer;

constexpr std::uint32_t K = 1024;

// Chunks of the new file by id and length; the old file holds `old_ids` in that order.
struct PlanRow {
  // chunks is the new file in order, and old_chunks is the old file in order. With old_open false,
  // nothing can be copied.
  std::string name;
  std::vector<ChunkRef> chunks;
  std::vector<ChunkRef> old_chunks;
  bool old_open = true;
  std::vector<ChunkOp> expected;
};

// Old chunks are laid end to end to get their offsets. try_emplace keeps the first offset of a
// repeated id, so old {9,K},{7,4K},{7,4K} maps 7 to offset K.
OldChunkMap map_of(const std::vector<ChunkRef>& old) {
  OldChunkMap map;
  std::uint64_t off = 0;
  for (const auto& c : old) {
    map.try_emplace(c.id, OldChunk{off, c.len});
    off += c.len;
  }
  return map;
}

TEST(PlanDelta, Table) {
  const std::uint32_t L = 64 * K;  // 8 such chunks are exactly 512 KiB
  auto same = [&](std::uint64_t n) {
    std::vector<ChunkRef> v;
    for (std::uint64_t i = 0; i < n; ++i) v.push_back({100 + i, L});
    return v;
  };
  std::vector<PlanRow> rows;
  rows.push_back({"unchanged", same(3), same(3), true, {Copy{L, 0, 0}, Copy{L, L, L}, Copy{L, 2ull * L, 2ull * L}}});
  {
    auto n = same(3);
    // Id 1 is not in the old file, so the middle range [L, 2L) is fetched, and its neighbours are
    // copied from the same offsets.
    n[1].id = 1;
    rows.push_back({"one chunk changed in the middle", n, same(3), true,
                    {Copy{L, 0, 0}, Fetch{L, 2ull * L}, Copy{L, 2ull * L, 2ull * L}}});
  }
  {
    auto n = same(3);
    // With the old file closed, the whole file is one fetch from 0 to 3L.
    rows.push_back({"old file not open", n, same(3), false, {Fetch{0, 3ull * L}}});
  }
  {
    // The two new chunks (5000 and 7000 bytes) touch, so they form one fetch [0, 12000). Chunk 100
    // is then copied from old offset 0 to new offset 12000.
    std::vector<ChunkRef> n = {{1, 5000}, {2, 7000}, {100, L}};
    rows.push_back({"neighbouring fetched chunks form one fetch", n, same(1), true,
                    {Fetch{0, 12000}, Copy{L, 12000, 0}}});
  }
  {
    // Two changes with exactly 512 KiB of reusable data between: one request.
    auto n = same(10);
    // Chunks 1 to 8 are reusable, and 8 × 64 KiB is exactly 512 KiB between the two fetches. The
    // two fetches and the copies between them become a single fetch [0, 10L).
    n[0].id = 1;
    n[9].id = 2;
    rows.push_back({"join at exactly 512 KiB", n, same(10), true, {Fetch{0, 10ull * L}}});
  }
  {
    // One byte more between them: two requests and the copies between.
    auto old = same(10);
    // The stretch between the fetches is 8L plus a one-byte chunk, 512 KiB + 1. After the loop dst
    // is 9L. The one-byte chunk sits at old offset 10L because it is appended after same(10), so
    // the last fetch starts at 9L + 1.
    std::vector<ChunkRef> n = {{1, L}};
    for (int i = 1; i <= 8; ++i) n.push_back(old[static_cast<std::size_t>(i)]);
    n.push_back({200, 1});  // a one-byte chunk the old file has too
    old.push_back({200, 1});
    n.push_back({2, L});
    std::vector<ChunkOp> expect = {Fetch{0, L}};
    std::uint64_t dst = L;
    for (int i = 1; i <= 8; ++i, dst += L) expect.push_back(Copy{L, dst, std::uint64_t(i) * L});
    expect.push_back(Copy{1, dst, 10ull * L});
    expect.push_back(Fetch{dst + 1, dst + 1 + L});
    rows.push_back({"no join above 512 KiB", n, old, true, expect});
  }
  {
    // Reusable data after the last change is copied whatever its size.
    auto n = same(12);
    n[0].id = 1;
    std::vector<ChunkOp> expect = {Fetch{0, L}};
    for (std::uint64_t i = 1; i < 12; ++i) expect.push_back(Copy{L, i * L, i * L});
    rows.push_back({"tail copied", n, same(12), true, expect});
  }
  {
    // The ids match but the lengths differ, so the chunk is fetched rather than copied.
    std::vector<ChunkRef> n = {{100, 4 * K}};
    std::vector<ChunkRef> old = {{100, 5 * K}};
    rows.push_back({"same id, other length", n, old, true, {Fetch{0, 4 * K}}});
  }
  {
    // A chunk that repeats in the old file is copied from its first place.
    std::vector<ChunkRef> n = {{7, 4 * K}, {7, 4 * K}};
    std::vector<ChunkRef> old = {{9, K}, {7, 4 * K}, {7, 4 * K}};
    rows.push_back({"first occurrence", n, old, true, {Copy{4 * K, 0, K}, Copy{4 * K, 4 * K, K}}});
  }
  rows.push_back({"empty file", {}, {}, true, {}});
  for (const auto& row : rows) EXPECT_EQ(plan_delta(row.chunks, map_of(row.old_chunks), row.old_open), row.expected) << row.name;
}

// A temporary file with a rebuild writer on it.
struct Sink {
  // Members are built in declaration order, so fd is open before the writer takes it.
  test::TempDir dir;
  int fd = ::open((dir.path() / "t").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  RebuildWriter writer{real_disk(), fd};
  ~Sink() { ::close(fd); }
  // contents flushes the writer first so buffered bytes reach the file; the flush result is
  // ignored.
  std::string contents() {
    (void)writer.flush();
    return test::read_file(dir.path() / "t");
  }
};

// Each byte is computed from its index, so the expected bytes of any range are known and a range
// taken from the wrong place shows up.
const std::string kBlob = [] {
  std::string s(300000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return s;
}();

// In each row the first mirror answers badly and the second well. The download must restart at
// 1000 on the second mirror, so the sink ends with "head" plus exactly bytes 1000 to 2999. The
// first mirror is flagged only as the flagged column says; a 404 fails the try but leaves the
// mirror unflagged.
TEST(FetchRange, FailoverCasesRestartAtTheRangeStart) {
  struct Row {
    std::string name;
    Answer first;
    std::string failure;  // the first mirror's fail line text
    bool flagged;
  };
  // This answer ignores the Range header and sends 3000 bytes while claiming 1000-2999, so the
  // body runs past the 2000 bytes asked.
  Answer long_answer = Answer::status_only(206, kBlob.substr(1000, 3000));
  long_answer.honour_range = false;
  long_answer.with_header("Content-Range", "bytes 1000-2999/300000");
  // A 206 for bytes 0-1999 answers a request for 1000-2999.
  Answer other_range = Answer::status_only(206, kBlob.substr(0, 2000));
  other_range.honour_range = false;
  other_range.with_header("Content-Range", "bytes 0-1999/300000");
  std::vector<Row> rows = {
      {"whole file with 200", Answer::ok(kBlob).ignore_range(), "no range support (HTTP 200)", true},
      {"404", Answer::status_only(404), "", false},
      {"ends early", Answer::ok(kBlob).cut_after(700), "", true},  // the client's own text
      {"longer than asked", long_answer, "long read", true},
      {"other range", other_range, "range answer does not match the request (bytes 0-1999/300000)", true},
  };
  for (const auto& row : rows) {
    LoopbackServer a, b;
    a.route("/blobs/x", row.first);
    b.route("/blobs/x", Answer::ok(kBlob));
    auto list = net::make_mirror_list(std::vector<std::string>{a.base_url(), b.base_url()});
    std::vector<std::string> lines;
    list.logger = [&](const std::string& l) { lines.push_back(l); };
    Sink sink;
    // write gives an empty result on success. The range is appended after "head", and the restart
    // must not rewind over bytes written before the call.
    ASSERT_FALSE(sink.writer.write(std::string_view("head")));
    auto got = fetch_range(list, "blobs/x", 1000, 3000, sink.writer);
    ASSERT_TRUE(got) << row.name << ": " << got.error().display();
    EXPECT_EQ(sink.contents(), "head" + kBlob.substr(1000, 2000)) << row.name;
    EXPECT_EQ(list.current, 1u) << row.name;
    EXPECT_EQ(list.failed[0], row.flagged) << row.name;
    // The log has three lines: the try of the first mirror, its failure, and the try of the
    // second.
    ASSERT_EQ(lines.size(), 3u) << row.name;
    EXPECT_EQ(lines[0], net::mirror_try_line(net::mirror_host(a.base_url()), 1, 2));
    EXPECT_TRUE(lines[1].starts_with("fail\t" + net::mirror_host(a.base_url()) + "\t" + row.failure)) << lines[1];
    EXPECT_EQ(lines[2], net::mirror_try_line(net::mirror_host(b.base_url()), 2, 2));
    ASSERT_EQ(a.requests().size(), 1u);
    EXPECT_EQ(a.requests()[0].range(), "bytes=1000-2999");
    // The check asks for at least the 2000 bytes kept; bytes from the failed answer may be counted
    // as well.
    EXPECT_GE(list.downloaded_bytes->load(), 2000u) << row.name;
  }
}

// A server that answers a range with the whole file (as `python3 -m http.server` does) is what
// the failed download names, even when the mirrors after it fail too.
TEST(FetchRange, AServerWithoutRangesIsNamedAsSuch) {
  // The error names the first mirror's missing range support rather than the second mirror's 503,
  // and it counts the other mirror tried.
  LoopbackServer a, b;
  a.route("/blobs/x", Answer::ok(kBlob).ignore_range());
  b.route("/blobs/x", Answer::status_only(503));
  auto list = net::make_mirror_list(std::vector<std::string>{a.base_url(), b.base_url()});
  Sink sink;
  auto got = fetch_range(list, "blobs/x", 1000, 3000, sink.writer);
  ASSERT_FALSE(got);
  const std::string host = net::mirror_host(a.base_url());
  EXPECT_EQ(got.error().display(), "Network: " + host + ": no range support (HTTP 200) (1 other mirror tried too)");
  EXPECT_EQ(got.error().facts, (nlohmann::json{{"kind", "no_ranges"}, {"http", 200}, {"mirror", host},
                                                {"tried", 1}, {"answered", true}}));
}

// Flagged mirrors are passed over while an unflagged one remains. When all are flagged, only the
// last (m2) is still tried, so its count goes from 1 to 2.
TEST(FetchRange, FlaggedMirrorsAreSkippedUnlessLast) {
  LoopbackServer m0, m1, m2;
  for (auto* m : {&m0, &m1, &m2}) m->route("/blobs/x", Answer::status_only(500));
  auto list = net::make_mirror_list(std::vector<std::string>{m0.base_url(), m1.base_url(), m2.base_url()});
  list.failed = {true, true, false};
  Sink sink;
  auto got = fetch_range(list, "blobs/x", 0, 10, sink.writer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, UpdateError::Kind::Network);
  EXPECT_TRUE(got.error().text.starts_with(net::mirror_host(m2.base_url()) + ": ")) << got.error().text;
  EXPECT_EQ(m0.request_count() + m1.request_count(), 0u);
  EXPECT_EQ(m2.request_count(), 1u);

  list.failed = {true, true, true};
  got = fetch_range(list, "blobs/x", 0, 10, sink.writer);
  EXPECT_EQ(m0.request_count() + m1.request_count(), 0u);
  EXPECT_EQ(m2.request_count(), 2u);
}

TEST(FetchRange, NoMirrorsAndCancel) {
  Sink sink;
  auto empty = net::make_mirror_list(std::vector<std::string>{});
  EXPECT_EQ(fetch_range(empty, "blobs/x", 0, 1, sink.writer).error(), UpdateError::network("no mirrors configured"));
  // After the flag is set, the cancel error is reported instead of the empty-list error.
  empty.cancel->store(true);
  EXPECT_EQ(fetch_range(empty, "blobs/x", 0, 1, sink.writer).error(), UpdateError::cancelled());

  // Cancel in the middle of a stalled answer: Cancelled, and the mirror keeps its good name.
  LoopbackServer slow;
  slow.route("/blobs/x", Answer::ok(kBlob).stall_after_head(5s));
  auto list = net::make_mirror_list(std::vector<std::string>{slow.base_url()});
  // The canceller waits until the request has arrived, plus 100 ms, so the flag is set while
  // fetch_range is inside the 5 s stall. The fetch must therefore stop on the flag and not wait
  // out the stall.
  std::thread canceller([&] {
    slow.wait_for_requests(1, 60s);
    std::this_thread::sleep_for(100ms);
    list.cancel->store(true);
  });
  auto got = fetch_range(list, "blobs/x", 0, 100, sink.writer);
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), UpdateError::cancelled());
  // A cancel does not count against the mirror.
  EXPECT_FALSE(list.failed[0]);
}

}  // namespace
}  // namespace obryn
