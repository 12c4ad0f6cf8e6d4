#!/usr/bin/env bash
# Runs one screen test on an X display and a session bus of its own (ctest starts every test of
# the e2e label through this), so that tests can run side by side: no window, focus, grabbed key
# or bus name of one test is seen by another. Listing a program's tests needs neither.
set -euo pipefail
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac

dir=$(mktemp -d)
# The server picks a free display number itself and writes it once it accepts connections;
# xvfb-run -a guesses a number from lock files, which two tests starting together can both take.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 200); do
  if grep -q . "$dir/display" 2>/dev/null || ! kill -0 "$xvfb" 2>/dev/null; then break; fi
  sleep 0.05
done
if ! grep -q . "$dir/display"; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(head -n1 "$dir/display")" dbus-run-session -- "$@"
