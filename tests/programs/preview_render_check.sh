#!/usr/bin/env bash
# preview_render_check.sh MAKE_DEMO_SET PREVIEW_SOUND: writes the demo SETs,
# plays the first USER sound of DEMO.SET through the pool sampler with SDL's
# "disk" audio driver, and checks with sox that the recording is not silent
# and sounds at the pitch of the key: A4 (69) plays the 440 Hz sample at its
# own pitch, A5 (81) the same an octave up, A3 (57) the 220 Hz sample; then
# that a pool whose samples claim a rate of 1 Hz is refused with a reason.
set -euo pipefail
demo_tool=$1 preview=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$demo_tool" "$work" >/dev/null
check() {
  local key=$1 want_hz=$2 raw="$work/key$1.raw" wav="$work/key$1.wav" stats rms hz
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$raw" "$preview" "$work/DEMO.SET" 121 64 0 "$key" 1 >/dev/null
  sox -t raw -r 44100 -e floating-point -b 32 -c 2 -L "$raw" "$wav"
  stats=$(sox "$wav" -n remix 1 stat 2>&1)
  rms=$(awk '/RMS +amplitude/ {print $3}' <<<"$stats")
  hz=$(awk '/Rough +frequency/ {print $3}' <<<"$stats")
  awk -v r="$rms" 'BEGIN { exit !(r > 0.05) }' || { echo "$stats"; echo "FAIL: key $key is silent (RMS $rms)"; exit 1; }
  awk -v f="$hz" -v w="$want_hz" 'BEGIN { d = f - w; if (d < 0) d = -d; exit !(d <= w * 0.03) }' ||
    { echo "$stats"; echo "FAIL: key $key sounds at $hz Hz, not $want_hz Hz"; exit 1; }
  echo "key $key: RMS $rms, $hz Hz (want $want_hz)"
}
check 69 440
check 81 880
check 57 220

# A pool whose samples claim a rate of 1 Hz: the preview refuses them with a
# reason naming the sample instead of resampling them 44,100-fold.
pool="$work/DEMO.SET/MULTISMP/RAM.KMP"
at=25  # the first sample record: its length, then its rate
for _ in 1 2; do
  printf '\x00\x00\x00\x01' | dd of="$pool" bs=1 seek=$((at + 4)) conv=notrunc status=none
  len=$(od -An -tu4 --endian=big -j "$at" -N4 "$pool" | tr -d ' ')
  at=$((at + 4 + len))
done
set +e
out=$(SDL_AUDIODRIVER=dummy timeout 60 "$preview" "$work/DEMO.SET" 121 64 0 69 1 2>&1)
rc=$?
set -e
[ "$rc" -eq 1 ] || { echo "$out"; echo "FAIL: preview of a 1 Hz pool ended with $rc, not 1"; exit 1; }
grep -qE "sample [12] of the SET's pool \(RAM.KMP\) has a sample rate of 1 Hz" <<<"$out" ||
  { echo "$out"; echo "FAIL: no reason naming the 1 Hz sample"; exit 1; }
echo "1 Hz pool: $out"
