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
  if (spec.runs == Runs::Staged) {
    // The body settles the reply itself, now or later; a reply settles once, so this refusal
    // reaches the page only when the body threw before settling.
    try {
      spec.staged(app, Args(spec.name, call.args), call.reply);
    } catch (const std::exception& e) {
      call.reply->reject(std::string(spec.name) + ": " + e.what());
    }
    return;
  }
  settle_with(*call.reply, spec.name, [&] { return spec.body(app, Args(spec.name, call.args)); });
}

}  // namespace

bool invoke_dispatch(const std::shared_ptr<App>& app, Invocation& call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  if (spec->runs != Runs::Task || !app->services.tasks) {
    run_command(*spec, app, call);
  } else {
    app->services.tasks->spawn(
        [spec, app, moved = std::move(call)]() { run_command(*spec, app, moved); });
  }
  return true;
}

}  // namespace obryn
