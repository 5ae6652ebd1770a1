#!/usr/bin/env bash
# own_display.sh COMMAND [ARGS...]: runs COMMAND under an X server of its own.
# For tests that ask the X server which window is on top at a point or that
# need the keyboard focus: on the display that all other GUI tests share, any
# other test's window could lie over theirs or take the focus away.
# Xvfb picks a free display number itself (-displayfd), so that two servers
# started at once never race for one number.
set -euo pipefail
work=$(mktemp -d)
xvfb=""
cleanup() {
  if [[ -n "$xvfb" ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
# Blocks until the server is ready and names its display (or ends without).
read -r number <"$work/display" || true
if [[ -z "${number:-}" ]]; then
  echo "own_display.sh: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
