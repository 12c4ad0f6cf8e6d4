#include "app/logs/send_logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "app/community/live_lists.hpp"
#include "app/feedback/feedback.hpp"
#include "app/game/game_dir.hpp"
#include "app/logs/report_header.hpp"
#include "app/logs/report_sections.hpp"
#include "app/process_state.hpp"
#include "core/fs/file_id.hpp"
#include "core/fs/pinned_path.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/catalogue/records.hpp"
#include "core/json/reader.hpp"
#include "core/update/state.hpp"
#include "core/util/file_io.hpp"

namespace obryn {
namespace {

constexpr char kNothingToSend[] = "no log files found yet — play once with the add-ons on, then send";
constexpr char kNotConfigured[] = "log upload is not configured in this build";

FileTime file_time_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

void empty_log(int dir, const std::string& name, int read) {
  if (!holds_opened(dir, name, read)) return;
  // Opened for writing through the descriptor that was read, never by the name again.
  UniqueFd fd(::open(pinned_path(read).c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd && holds_opened(dir, name, fd.get())) (void)::ftruncate(fd.get(), 0);
}

namespace {

// Where a file the report read is reached again: the folder it was read through, by its file
// name; a file outside the game folder by its path.
int folder_of(const LogFile& file) { return file.folder ? file.folder->get() : AT_FDCWD; }
std::string name_in_folder(const LogFile& file) {
  return file.folder ? file.path.filename().string() : file.path.string();
}

// Empties the sent add-on logs, then deletes the sent crash dumps; errors are passed over. A
// file of the game folder is reached through the folder it was read from, never by its path
// again: had a folder on the way been swapped for a link since, the path would lead to files
// that were never sent. Files elsewhere are protected only at their own name. Either way a
// name acts only on the file that was read: one that now holds a link, a FIFO or another file
// (a second name of a file elsewhere) is left as it is.
void clean_up_sent(const SectionsResult& sections) {
  for (const ReadLog& log : sections.logs_to_empty)
    empty_log(folder_of(log.file), name_in_folder(log.file), log.read->get());
  for (const ReadLog& dump : sections.dumps_to_delete) {
    const int dir = folder_of(dump.file);
    const std::string name = name_in_folder(dump.file);
    const auto read = fd_status(dump.read->get());
    if (read && name_holds(dir, name, file_id_of(*read))) (void)::unlinkat(dir, name.c_str(), 0);
  }
}

}  // namespace

Answer run_upload(const UploadJob& job, const LogEnv& env, const ApiEnv& api, const ApiSender& send,
                  const std::function<void()>& after_listing) {
  std::string report = report_header(job.version, job.channel, job.addon_lines, job.game);
  const auto files = select_log_files(job.game, env);
  if (after_listing) after_listing();
  const SentRecord previous = read_sent_record(env.config_folder);
  const SectionsResult sections = append_file_sections(files, previous, report, Redactions{job.secrets});
  if (sections.count == 0) return std::unexpected(kNothingToSend);

  const std::string nickname = clean_nickname(job.who);
  ApiCall call;
  call.path = "/stats/api/logs?who=" + nickname + "&uid=" + job.uid;
  call.method = "POST";
  call.body = std::move(report);
  call.content_type = "text/plain; charset=utf-8";
  call.not_configured = kNotConfigured;
  auto answer = api_request(call, send, api);
  if (!answer) {
    if (answer.error() == kNotConfigured) return std::unexpected(answer.error());
    return std::unexpected("could not send logs: " + answer.error());
  }
  auto parsed = json::parse_service_json(answer->response.body);
  std::optional<std::string> id;
  if (parsed && parsed->is_object())
    if (auto it = parsed->find("id"); it != parsed->end() && it->is_string()) id = it->get<std::string>();
  const std::string count = std::to_string(sections.count);

  const nlohmann::json notice =
      feedback_message(job.name.empty() ? nickname : job.name, job.version,
                       "📋 Отправил логи · sent logs: " + id.value_or("?") + " (" + count +
                           " files). Ответ придёт сюда · the answer comes here.",
                       job.uid);
  ApiCall post = feedback_send_call(notice, std::chrono::seconds(20));
  post.report_lost = false;
  (void)api_attempt(answer->base, post, send);

  (void)write_file_atomic(env.config_folder, kSentRecordName, sent_record_json(sections.record));
  if (!job.game_was_running) clean_up_sent(sections);
  return nlohmann::json(id.value_or("ok") + " (" + count + " files)");
}

Answer cmd_send_logs(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(who, args.text("who"));
  UploadJob job;
  job.who = who;
  job.game_was_running = app->game_running.load();
  job.game = resolve_game_dir(*app);
  if (job.game) {
    // The report shows what it can: a record that cannot be read shows as none.
    const State state = read_state_checked(game_target(*job.game)).value_or(State{});
    job.version = state.version;
    job.channel = state.channel;
  }
  job.uid = feedback_uid(*app);
  const Settings settings = app->settings.copy();
  job.name = settings.fb_name;
  for (const auto* secret : {&settings.c_token, &settings.ping_secret})
    if (!secret->empty()) job.secrets.push_back(*secret);
  const auto config = app->config.copy();
  if (config) job.addon_lines = addon_lines(config->components, settings.components, job.game);
  const LogEnv env = LogEnv::from_process(app->services.steam, file_time_now());
  return run_upload(job, env,
                    *app->services.process->api_env, app_api_sender(*app));
}

}  // namespace obryn
