#include "app/commands/dispatch.hpp"

#include <exception>

#include "app/commands/command_table.hpp"

namespace obryn {

namespace {

void run_command(const CommandSpec& spec, const std::shared_ptr<App>& app, const Invocation& call) {
  if (auto refusal = check_args(spec.name, spec.args, call.args)) {
    call.reply->reject(*refusal);
    return;
  }
  Answer answer = [&]() -> Answer {
    try {
      return spec.body(app, Args(spec.name, call.args));
    } catch (const std::exception& e) {
      // A body that throws breaks our own assumptions; the page still gets an answer.
      return std::unexpected(std::string(spec.name) + ": " + e.what());
    }
  }();
  if (answer) {
    call.reply->resolve(*answer);
  } else {
    call.reply->reject(answer.error());
  }
}

}  // namespace

bool invoke_dispatch(const std::shared_ptr<App>& app, Invocation& call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  if (spec->runs == Runs::Loop || !app->services.tasks) {
    run_command(*spec, app, call);
  } else {
    app->services.tasks->spawn(
        [spec, app, moved = std::move(call)]() { run_command(*spec, app, moved); });
  }
  return true;
}

}  // namespace obryn
