#!/usr/bin/env bash
# Runs one screen test on an X display and a session bus of its own, in a network namespace
# that holds loopback alone and a process namespace of its own (ctest starts every test of the
# e2e label through this), so that tests can run side by side: no window, focus, grabbed key,
# bus name, fixed port (the LAN port every program binds) or process (the fake game another
# test starts, which the program would take for the game running) of one test is seen by
# another, nor by anything else on the machine.
# Listing a program's tests needs none of it.
set -euo pipefail
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac

if [ "${1:-}" != --in-namespace ]; then
  userns=()
  if [ "$(id -u)" -ne 0 ]; then userns=(-r); fi
  exec unshare "${userns[@]}" -n -p -f --mount-proc bash "$0" --in-namespace "$@"
fi
shift
ip link set lo up

dir=$(mktemp -d)
xvfb=""
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi; rm -rf "$dir"' EXIT
# The server picks a free display number itself and writes it once it accepts connections;
# xvfb-run -a guesses a number from lock files, which two tests starting together can both take.
# The server runs in the namespace, whose abstract sockets are its own. Servers starting in the
# same instant can still trip over each other's keymap files (shared /tmp): such a start fails at
# once, and a second try a moment later starts.
# A server that wrote its number can still leave a client's first connection unanswered (seen
# once among servers starting side by side): a client asks it first, with a ceiling, and a
# server that does not answer is replaced. -noreset keeps the server from starting over when
# that client, the only one yet, goes.
for attempt in 1 2 3 4 5; do
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  # Until it has written its number or ended; the ceiling only stops a server that hangs, and is
  # long enough for one starting beside other tests on a busy machine.
  deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if grep -q . "$dir/display" 2>/dev/null || ! kill -0 "$xvfb" 2>/dev/null; then break; fi
    sleep 0.05
  done
  if grep -q . "$dir/display" && timeout 60 xdpyinfo -display ":$(head -n1 "$dir/display")" >/dev/null 2>&1; then
    break
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
  sleep "0.$((RANDOM % 9 + 1))"
done
if [ -z "$xvfb" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
# The session's runtime folder is the test's own too: the accessibility bus and other session
# services keep their sockets there, and under the shared home folder (their fallback) tests side
# by side would find each other's, or a stale one, and a program's start would wait on them.
mkdir -m 700 "$dir/run"
export XDG_RUNTIME_DIR="$dir/run"
# WebDriver keeps the web view's GL compositor on (its screenshots wait for a compositor frame),
# and under Xvfb that GL is software: painting the page through it as well cost more processor
# time than anything a test checks. The page is painted by the processor, as the program does
# outside automation; the compositor, layout and screenshots are still there.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
DISPLAY=":$(head -n1 "$dir/display")" dbus-run-session -- "$@"
