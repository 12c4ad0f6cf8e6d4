#pragma once
// The logs button: one diagnostic report to the statistics service, a notice in the player's
// feedback thread, the record of what was sent and, unless the game runs, the clean-ups.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/community/api_request.hpp"
#include "app/logs/log_sources.hpp"

namespace obryn {

// Everything the upload needs, copied out before any file or network work.
struct UploadJob {
  std::string version;
  std::string channel;
  std::vector<std::string> addon_lines;
  std::string who;
  std::string uid;
  std::string name;
  std::optional<std::filesystem::path> game;
  bool game_was_running = false;
  std::vector<std::string> secrets;  // values that must never appear in the report
};

// Builds the report, sends it and does the work after a successful upload; the command's answer.
// `after_listing` runs between choosing the files and reading them (tests change the folders
// there).
Answer run_upload(const UploadJob& job, const LogEnv& env, const ApiEnv& api, const ApiSender& send,
                  const std::function<void()>& after_listing = {});

// Empties `name` in the folder `dir` (AT_FDCWD for a path) only while it holds the regular file
// open as `read` and that file has no other name; never through a link, never creating it.
void empty_log(int dir, const std::string& name, int read);

Answer cmd_send_logs(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
