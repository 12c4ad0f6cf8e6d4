/*
 * Runs the lua5.4 interpreter on the lua_reading.lua fixture with one temporary file per text, and
 * splits its output into one list of lines per text.
 */
#include "tests/support/lua_oracle.hpp"

#include <gtest/gtest.h>

#include "core/proc/process_runner.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {

std::vector<std::vector<std::string>> lua_reads(std::string_view mode,
                                                const std::vector<std::string>& texts) {
  const std::string search_path = launcher_search_path();
  // A missing interpreter is recorded as a test failure and yields no readings.
  if (!find_program("lua5.4", search_path)) {
    ADD_FAILURE() << "lua5.4 is not installed: the Lua files' tests need it (scripts/deps.sh)";
    return {};
  }
  TempDir dir;
  ProcessSpec spec;
  spec.argv = {"lua5.4", hotkeys_fixture_path("lua_reading.lua").string(),
               std::string(mode)};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto path = dir / ("file" + std::to_string(i) + ".lua");
    write_file(path, texts[i]);
    spec.argv.push_back(path.string());
  }
  spec.inherit_stderr = true;
  spec.max_output = 64u << 20;
  auto exit = PosixProcessRunner(search_path).run(spec);
  if (!exit || !exit->success()) {
    ADD_FAILURE() << "lua5.4 failed: " << (exit ? exit->output : exit.error());
    return {};
  }
  std::vector<std::vector<std::string>> readings;
  std::string_view out = exit->output;
  while (!out.empty()) {
    const std::size_t lf = out.find('\n');
    const std::string_view line = out.substr(0, lf);
    // Each "==" line starts the next text's reading; lines before the first one are dropped.
    if (line == "==") {
      readings.emplace_back();
    } else if (!readings.empty()) {
      readings.back().emplace_back(line);
    }
    // A last line without a line feed is taken up to the end, which empties the view.
    out.remove_prefix(lf == std::string_view::npos ? out.size() : lf + 1);
  }
  EXPECT_EQ(readings.size(), texts.size()) << "lua5.4 read every file";
  // Pads with empty readings or cuts extras, so indexes match the texts even after a count
  // mismatch.
  readings.resize(texts.size());
  return readings;
}

std::string hex_bytes(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // High nibble first: byte 0x4A gives "4a".
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace obryn::test
