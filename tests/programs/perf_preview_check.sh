#!/usr/bin/env bash
# perf_preview_check.sh MAKE_DEMO_SET PREVIEW_SOUND: writes the demo SETs and
# previews a performance and a sound of DEMO.SET with SDL's "disk" audio
# driver. Both play the first USER sound (the pool's multisample) on key 60,
# which sounds the 440 Hz sample rooted at A4 nine semitones down (261.6 Hz):
# sox checks that the recording is not silent and has that pitch. A sound
# without SET samples, on a machine without the GM sound bank, prints its
# reason and plays nothing. The first USER drum kit maps only key 36 (the
# pool's noise burst): it plays that key and is heard; with that sample's data
# zeroed it would sound nothing, and is refused with a reason.
set -euo pipefail
demo_tool=$1 preview=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$demo_tool" "$work" >/dev/null
want_hz=261.6
check() {
  local name=$1 expect=$2 raw="$work/$1.raw" wav="$work/$1.wav" out stats rms hz
  shift 2
  out=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$raw" "$preview" "$work/DEMO.SET" "$@" 1)
  grep -qF -- "$expect" <<<"$out" || { echo "$out"; echo "FAIL: $name does not print \"$expect\""; exit 1; }
  sox -t raw -r 44100 -e floating-point -b 32 -c 2 -L "$raw" "$wav"
  stats=$(sox "$wav" -n remix 1 stat 2>&1)
  rms=$(awk '/RMS +amplitude/ {print $3}' <<<"$stats")
  hz=$(awk '/Rough +frequency/ {print $3}' <<<"$stats")
  awk -v r="$rms" 'BEGIN { exit !(r > 0.02) }' || { echo "$out"; echo "$stats"; echo "FAIL: $name is silent (RMS $rms)"; exit 1; }
  awk -v f="$hz" -v w="$want_hz" 'BEGIN { d = f - w; if (d < 0) d = -d; exit !(d <= w * 0.03) }' ||
    { echo "$out"; echo "$stats"; echo "FAIL: $name sounds at $hz Hz, not $want_hz Hz"; exit 1; }
  echo "$name: RMS $rms, $hz Hz (want $want_hz)"
}
check performance "mode: samples (Guitar {Nylon}, instrument)" PRF USER01.PRF 1
check sound "mode: samples (Guitar {Nylon}, instrument)" PCG USER01.PCG 1

# The performance names its lead track and reference.
out=$(SDL_AUDIODRIVER=dummy "$preview" "$work/DEMO.SET" PRF USER01.PRF 1 1)
grep -q "^track: UPPER1$" <<<"$out" && grep -q "^reference: 121 64 0$" <<<"$out" ||
  { echo "$out"; echo "FAIL: performance track or reference"; exit 1; }

# No SET samples and no sound bank (WINDIR points at an empty folder): the reason.
set +e
out=$(WINDIR="$work/nowin" SDL_AUDIODRIVER=dummy "$preview" "$work/DEMO.SET" PCG USER02.PCG 17 1 2>&1)
rc=$?
set -e
grep -q "^reason: No factory preview engine (gm.dls not found).$" <<<"$out" && [[ $rc == 1 ]] ||
  { echo "$out"; echo "FAIL: a sound without samples prints its reason (exit $rc)"; exit 1; }
echo "sound without samples: reason printed"

# The drum kit plays the key it maps, and the recording is not silent.
raw="$work/kit.raw"
out=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$raw" "$preview" "$work/DEMO.SET" PCG USERDK01.PCG 1 1)
grep -qF "mode: samples (Studio Kit, drum kit)" <<<"$out" && grep -q "^key: 36$" <<<"$out" ||
  { echo "$out"; echo "FAIL: the drum kit does not play its key 36"; exit 1; }
sox -t raw -r 44100 -e floating-point -b 32 -c 2 -L "$raw" "$work/kit.wav"
stats=$(sox "$work/kit.wav" -n remix 1 stat 2>&1)
rms=$(awk '/RMS +amplitude/ {print $3}' <<<"$stats")
awk -v r="$rms" 'BEGIN { exit !(r > 0.005) }' || { echo "$out"; echo "$stats"; echo "FAIL: the drum kit is silent (RMS $rms)"; exit 1; }
echo "drum kit: key 36, RMS $rms"

# The kit's one sample (the pool's third) with its data zeroed: exit 1 and the reason.
pool="$work/DEMO.SET/MULTISMP/RAM.KMP"
at=25  # the first sample record: its length, its rate, channels, a pad byte, then the data
for _ in 1 2; do
  len=$(od -An -tu4 --endian=big -j "$at" -N4 "$pool" | tr -d ' ')
  at=$((at + 4 + len))
done
len=$(od -An -tu4 --endian=big -j "$at" -N4 "$pool" | tr -d ' ')
head -c $((len - 6)) /dev/zero | dd of="$pool" bs=1 seek=$((at + 10)) conv=notrunc status=none
set +e
out=$(SDL_AUDIODRIVER=dummy "$preview" "$work/DEMO.SET" PCG USERDK01.PCG 1 1 2>&1)
rc=$?
set -e
grep -q "^reason: key 36 would sound nothing: its samples hold only silence.$" <<<"$out" && [[ $rc == 1 ]] ||
  { echo "$out"; echo "FAIL: a kit that would sound nothing is not refused with its reason (exit $rc)"; exit 1; }
echo "silent drum kit: refused"
