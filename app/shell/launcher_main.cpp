#include "app/shell/launcher_main.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/app.hpp"
#include "app/commands/dispatch.hpp"
#include "app/commands/event_kinds.hpp"
#include "app/game/key_file_writes.hpp"
#include "app/shell/event_sink.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/folder_picker.hpp"
#include "app/shell/opener.hpp"
#include "app/shell/page/app_context.hpp"
#include "app/shell/program_end.hpp"
#include "app/shell/setup_app.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/single_instance.hpp"
#include "app/process_state.hpp"
#include "app/runtime/task_pool.hpp"
#include "app/shell/window_events.hpp"
#include "app/startup/start_state.hpp"

namespace obryn {

namespace {

constexpr size_t context_stack_size = 8 * 1024 * 1024;
constexpr std::chrono::seconds kKeyWritesAtExit{20};

[[noreturn]] void exit_now(int code) {
  std::fflush(nullptr);
  // Background threads keep running to the end; static destructors must not race them.
  _exit(code);
}

// The shell context is built on a thread of its own with a large stack, and waited for.
AppContext build_context_on_big_stack() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, context_stack_size);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          static_cast<Job*>(data)->context = make_app_context(page_assets());
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n",
                 std::strerror(rc), rc);
    exit_now(EXIT_FAILURE);
  }
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

void launcher_main(LaunchOptions options) {
  g_set_prgname("obryn-launcher");
  g_set_application_name("Obryn Launcher");

  StartState start = load_start_state();

  auto loop = std::make_shared<GlibMainLoop>();
  auto events = std::make_shared<PageEventSink>(loop, app_event_kind);
  AppServices services;
  services.events = events;
  services.main_loop = loop;
  services.tasks = std::make_shared<ThreadTaskPool>();
  services.process = std::make_shared<ProcessState>();
  services.opener = std::make_shared<DesktopOpener>();
  auto folder_picker = std::make_shared<GtkFolderPicker>(loop);
  services.folder_picker = folder_picker;
  services.steam = SteamEnv::from_process();
  auto app = std::make_shared<App>(std::move(start.settings), std::move(start.config),
                                   std::move(start.release_news), start.game_running,
                                   std::move(services));

  // One launcher per session: a second start hands over to the running one and ends here,
  // before any window exists. Without a session bus the program runs on its own.
  static std::unique_ptr<SingleInstance> instance =
      SingleInstance::claim(own_arguments(), own_working_folder());
  if (instance->role() == SingleInstance::Role::Secondary) exit_now(EXIT_SUCCESS);

  // Build the context before touching the toolkit: it is plain data.
  static const AppContext context = build_context_on_big_stack();

  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "error while running Obryn Launcher: %s\n",
                 error ? error->message : "cannot open display");
    exit_now(EXIT_FAILURE);
  }

  static Shell shell(context, loop,
                     [app](Invocation& call) { return invoke_dispatch(app, call); },
                     ShellOptions{options.automation});
  // A key write the player pressed lands before the program goes, however it is asked to end;
  // a write that hangs does not hold the exit for ever, and the file it was replacing stays
  // whole.
  const auto let_key_writes_land = [app] {
    (void)app->services.process->key_file_writes->wait_idle(kKeyWritesAtExit);
  };
  quit_on_signals(shell);
  end_after_display_loss(let_key_writes_land);
  shell.set_close_handler([app](Shell& s) { on_close_requested(app, s); });
  instance->set_callback([](const std::vector<std::string>& args, const std::string& cwd) {
    on_second_instance(shell, args, cwd);
  });
  events->attach(shell.bridge());
  folder_picker->set_parent([] { return shell.main_window(); });

  if (auto ready = setup_app(app, shell); !ready) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
    exit_now(EXIT_FAILURE);
  }

  shell.load_page();
  shell.show_main_window();
  const int code = shell.run();
  // The window goes first: while the writes land it would stand there, answering nothing.
  shell.hide_main_window();
  gdk_display_flush(gdk_display_get_default());
  let_key_writes_land();
  exit_now(code);
}

}  // namespace obryn
