#pragma once
// Starting other programs: always an argv list (never a shell), standard input from
// /dev/null, standard output captured or discarded, every descriptor of ours close-on-exec.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obryn {

struct ProcessSpec {
  // argv[0] without a slash is looked up on the runner's search path.
  std::vector<std::string> argv;
  // The child's whole environment as NAME=value entries; none keeps the launcher's own.
  std::optional<std::vector<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  bool capture_stdout = true;  // false: /dev/null
  bool inherit_stderr = false;  // false: /dev/null
  // Output past this many bytes is read and dropped, so a chatty child never blocks.
  std::size_t max_output = 1u << 20;
};

struct ProcessExit {
  std::optional<int> exit_code;  // set when the child ended normally
  std::optional<int> signal;     // set when a signal ended it
  bool core_dumped = false;      // the signal left a core dump
  std::string output;            // captured standard output (up to max_output bytes)

  bool success() const { return exit_code == 0; }
};

// The seam between the launcher and the operating system's processes; tests replace it.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program, collects its output and waits for it to end. Fails with a text
  // when the program cannot be started.
  virtual std::expected<ProcessExit, std::string> run(const ProcessSpec& spec) = 0;
};

class PosixProcessRunner final : public ProcessRunner {
 public:
  // Looks programs up on PATH as it is when the runner is made.
  PosixProcessRunner();
  // Looks programs up on `search_path` (colon-separated folders).
  explicit PosixProcessRunner(std::string search_path);

  std::expected<ProcessExit, std::string> run(const ProcessSpec& spec) override;

 private:
  std::string search_path_;
};

// The first executable regular file called `name` in the absolute folders of
// `search_path`. Empty and relative entries are skipped: they would make the program found
// depend on the folder the launcher was started from.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);

// The file started for `name` (argv[0]): a name with a slash as it stands, else what
// `find_program` finds. None when there is nothing to start; the starters then fail with the
// system's text for ENOENT, as they do when the file of a name with a slash is missing.
std::optional<std::filesystem::path> program_to_start(const std::string& name, std::string_view search_path);

// The launcher's PATH as it was at start, or the usual system folders without one.
std::string launcher_search_path();

}  // namespace obryn
