#!/bin/sh
# Runs an end-to-end test on an X display of its own. Suites run side by side
# on one display would share its keyboard focus: with no window manager, the
# window shown last takes it from the others, and a page whose window is not
# the active one matches no :focus-visible (no focus ring, no whole name on a
# focused row). Without Xvfb, runs on the display it was given.
command -v Xvfb >/dev/null 2>&1 || exec "$@"
dir=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' INT TERM
# Xvfb writes the display's number once it takes clients; 10 s at most.
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "own_display: Xvfb did not start" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(cat "$dir/display")" "$@"
