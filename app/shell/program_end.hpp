#pragma once
// The ways the program is asked to end from outside, led to its own exit: a signal quits as the
// tray's "quit" does, and a lost display still lets the key writes the player pressed land.
#include <functional>

#include "app/shell/shell.hpp"

namespace obryn {

// SIGTERM, SIGINT and SIGHUP quit the shell's loop with exit code 0. GLib catches them and runs
// the quit on the loop, so nothing runs inside a signal handler. Main thread, before run().
void quit_on_signals(Shell& shell);

// On an X display, losing it runs `before_exit` (on the loop's thread, which then never returns
// to the toolkit) and ends the program with exit code 1, where the toolkit would end it at once.
// Other displays keep the toolkit's own end. Once, after the toolkit is initialised.
void end_after_display_loss(std::function<void()> before_exit);

}  // namespace obryn
