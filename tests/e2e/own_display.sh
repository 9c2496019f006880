#!/bin/sh
# Runs an end-to-end test on an X display of its own. Suites run side by side
# on one display would share its keyboard focus: with no window manager, the
# window shown last takes it from the others, and a page whose window is not
# the active one matches no :focus-visible (no focus ring, no whole name on a
# focused row). Without Xvfb, runs on the display it was given.
command -v Xvfb >/dev/null 2>&1 || exec "$@"
dir=$(mktemp -d) || exit 1
xvfb=
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi; rm -rf "$dir"' EXIT
trap 'exit 143' INT TERM
# The display's number comes from this shell's process id, so that suites
# started together take different numbers (and keymap files); one taken by
# another server is passed over. Xvfb writes the number once it takes clients.
for attempt in 1 2 3 4 5; do
  : >"$dir/display"
  Xvfb ":$((1000 + ($$ * 5 + attempt) % 50000))" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp \
    3>"$dir/display" >"$dir/log" 2>&1 &
  xvfb=$!
  tries=0
  while ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
    tries=$((tries + 1))
    if ! kill -0 "$xvfb" 2>/dev/null; then
      wait "$xvfb" 2>/dev/null
      xvfb=
      break
    fi
    if [ "$tries" -gt 300 ]; then
      kill "$xvfb" 2>/dev/null
      wait "$xvfb" 2>/dev/null
      xvfb=
      break
    fi
    sleep 0.1
  done
  [ -n "$xvfb" ] && break
  sleep "0.$attempt"
done
if [ -z "$xvfb" ]; then
  echo "own_display: Xvfb did not start" >&2
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=":$(cat "$dir/display")" "$@"
