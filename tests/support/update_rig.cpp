/*
 * Builds the file sets that the update tests publish, and checks what an update run left behind.
 * The sets are function-local statics, built once on first call and shared by reference, while
 * sub_folder_v2 returns a fresh copy each call. UpdateRig::run clears the progress records and
 * runs one update through the rig's target, mirrors, disk and before-sources. It keeps every
 * record so that count_phase and the tests can read them afterwards.
 */
#include "tests/support/update_rig.hpp"

#include <gtest/gtest.h>

namespace obryn::test {

const FileSet& update_v1() {
  static const FileSet files = {
      {"Obryn/Obryn.module", "[module]\nname=Obryn\n"},
      {"Obryn/data/big.sga", noise(2u << 20, 1)},
      {"Obryn/data/mid.sga", noise(300000, 2)},
      {"Obryn/locale/english.ucs", noise(5000, 3)},
  };
  return files;
}

const std::string kSubFile = "Obryn/sub/a.dat";

const FileSet& sub_folder_v1() {
  static const FileSet files = {
      {"Obryn/Obryn.module", "[module]\nname=Obryn\n"},
      {kSubFile, noise(600000, 7)},
      {"Obryn/sub/b.txt", "beside it"},
  };
  return files;
}

FileSet sub_folder_v2() {
  FileSet v2 = sub_folder_v1();
  std::string& a = v2[kSubFile];
  // XORs 64 bytes with 0x5A starting at the middle, byte 300,000 of 600,000. Every other byte
  // stays equal to v1.
  for (std::size_t k = 0; k < 64; ++k) a[a.size() / 2 + k] ^= 0x5A;
  return v2;
}

std::uint64_t total_size(const FileSet& files) {
  std::uint64_t n = 0;
  for (const auto& [p, b] : files) n += b.size();
  return n;
}

// Only paths under /blobs/ are kept. A request with no Range header shows as "{path} whole".
std::vector<std::string> blob_requests(const LoopbackServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests())
    if (r.path.starts_with("/blobs/")) out.push_back(r.path + " " + r.range().value_or("whole"));
  return out;
}

std::string cut_record(const std::string& before, const std::vector<std::string>& written) {
  // A `before` text that does not parse starts from an empty State, so every written file is
  // appended in the order given.
  State state = parsed_state(before).value_or(State{});
  for (const auto& path : written) {
    // Files are matched by path alone. A path listed twice in `written` is appended once and then
    // reset in place, so it is recorded only once.
    auto at = std::find_if(state.files.begin(), state.files.end(), [&](const StateFile& f) { return f.path == path; });
    if (at == state.files.end()) {
      state.files.push_back(StateFile{path, 0, 0, ""});
    } else {
      *at = StateFile{path, 0, 0, ""};
    }
  }
  return state_json(state);
}

std::expected<UpdateSummary, UpdateError> UpdateRig::run(const Manifest& m, bool repair, const LanSource& lan,
                                                         std::uint64_t cache_limit) {
  reports.clear();
  UpdateOptions options{"stable", cache_limit, repair};
  // The progress callback keeps each record in arrival order, forwards it to on_report when one is
  // set, and answers true.
  return run_update(target(), mirrors, m, options,
                    [&](const ProgressRecord& r) {
                      reports.push_back(r);
                      if (on_report) on_report(r);
                      return true;
                    },
                    lan, *disk, before_sources);
}

void UpdateRig::expect_installed(const Manifest& m, const FileSet& files) const {
  State state = read_state_checked(target()).value();
  EXPECT_EQ(state.version, m.version);
  EXPECT_EQ(state.channel, "stable");
  // ASSERT returns from the function when the counts differ. Without it, the loop below would
  // index state.files past its end.
  ASSERT_EQ(state.files.size(), files.size());
  // Records are paired with `files` in the FileSet's iteration order, so the state must list its
  // files in that same order.
  std::size_t i = 0;
  for (const auto& [path, bytes] : files) {
    EXPECT_EQ(game.read(path), bytes) << path;
    const auto& rec = state.files[i++];
    EXPECT_EQ(rec.path, path);
    EXPECT_EQ(rec.sha, hex_lower(sha256(bytes)));
    auto meta = file_size_mtime(game / path);
    ASSERT_TRUE(meta);
    EXPECT_EQ(rec.size, meta->size);
    EXPECT_EQ(rec.mtime, meta->mtime);
    EXPECT_FALSE(game.has(path + ".obrynupd"));
  }
}

// Counts only the last run's records, since run clears `reports` before it starts.
std::size_t UpdateRig::count_phase(std::string_view phase) const {
  return static_cast<std::size_t>(
      std::count_if(reports.begin(), reports.end(), [&](const ProgressRecord& r) { return r.phase == phase; }));
}

}  // namespace obryn::test
