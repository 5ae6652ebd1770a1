#!/usr/bin/env bash
# jack_e2e.sh PROGRAM: starts a private JACK server with the dummy driver
# (no realtime, its own server name), runs PROGRAM against it and stops the
# server again, whatever happens.
set -euo pipefail
program=$1
if ! command -v jackd >/dev/null; then
  echo "jackd is not installed"; exit 1
fi
# The JACK servers of one user share a registry in shared memory, and servers
# started at the same moment (other runs of this suite on the machine) trip
# over it and refuse their clients: one run at a time holds this lock from
# its server's start to its stop.
exec 9>"${TMPDIR:-/tmp}/brimlow-jack-e2e-$(id -u).lock"
if ! flock -w 45 9; then
  echo "FAIL: another JACK test run held the lock for 45 s"; exit 1
fi
export JACK_DEFAULT_SERVER="brimlow-test-$$"
log=$(mktemp)
jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy >"$log" 2>&1 &
jack_pid=$!
stop_jack() {
  kill "$jack_pid" 2>/dev/null || true
  wait "$jack_pid" 2>/dev/null || true
  rm -f "$log"
}
trap stop_jack EXIT
if ! jack_wait -w -t 10 >/dev/null; then
  cat "$log"; echo "FAIL: the JACK server did not start"; exit 1
fi
"$program"
