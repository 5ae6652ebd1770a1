#!/usr/bin/env bash
# pad_preview_check.sh MAKE_DEMO_SET PREVIEW_SOUND: writes the demo SETs and
# plays demo pads with preview_sound through SDL's "disk" audio driver. The
# pad of USER01.PAD slot 1 plays A4 quarter notes on the first USER sound
# (the pool's 440 Hz sample at its own pitch): sox must hear 440 Hz. (How
# long the recording lasts is the disk driver's own timing, slower under
# load, and is not judged.) Slot 2 plays the USER drum kit: not silent. The
# PA5X pads decode with the tempo, meter and sound of their MIDI files and
# play too.
set -euo pipefail
demo_tool=$1 preview=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$demo_tool" "$work" >/dev/null

fail() { echo "$1"; echo "FAIL: $2"; exit 1; }
expect_lines() {  # OUTPUT LINE...
  local out=$1; shift
  for line in "$@"; do grep -qxF "$line" <<<"$out" || fail "$out" "missing \"$line\""; done
}
record() {  # NAME ARGS...: plays into NAME.raw, prints sox's stat of the left channel
  local name=$1; shift
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/$name.raw" "$preview" "$@" >"$work/$name.txt" 2>"$work/$name.err" ||
    fail "$(cat "$work/$name.txt" "$work/$name.err")" "preview_sound $* failed"
  sox -t raw -r 44100 -e floating-point -b 32 -c 2 -L "$work/$name.raw" "$work/$name.wav"
  sox "$work/$name.wav" -n remix 1 stat 2>&1
}
value() { awk -v k="$1" '$0 ~ k {print $NF}' <<<"$2"; }

stats=$(record tone "$work/DEMO.SET" PAD USER01.PAD 1)
expect_lines "$(cat "$work/tone.txt")" "meter: 4/4" "bars: 1" "notes: 4" "sound: 121 64 0" "tempo: 0 (plays at 95)" \
  "source: samples"
rms=$(value "RMS +amplitude" "$stats") hz=$(value "Rough +frequency" "$stats")
awk -v r="$rms" 'BEGIN { exit !(r > 0.05) }' || fail "$stats" "the melodic pad is silent (RMS $rms)"
awk -v f="$hz" 'BEGIN { d = f - 440; if (d < 0) d = -d; exit !(d <= 440 * 0.03) }' ||
  fail "$stats" "the melodic pad sounds at $hz Hz, not 440 Hz"
echo "USER01.PAD 1: RMS $rms, $hz Hz"

stats=$(record kit "$work/DEMO.SET" PAD USER01.PAD 2)
expect_lines "$(cat "$work/kit.txt")" "sound: 120 64 0 (drum kit)" "notes: 8"
rms=$(value "RMS +amplitude" "$stats")
awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || fail "$stats" "the drum pad is silent (RMS $rms)"
echo "USER01.PAD 2: RMS $rms"

# The PA5X pads: tempo, meter and sound from their MIDI files, played on the
# SET's first USER drum kit and sound.
stats=$(record kit5x "$work/DEMO5X.KST" PAD USER01.PDC 1)
expect_lines "$(cat "$work/kit5x.txt")" "meter: 4/4" "bars: 2" "notes: 16" "sound: 120 64 0 (drum kit)" \
  "tempo: 124 (plays at 124)" "source: samples"
rms=$(value "RMS +amplitude" "$stats")
awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || fail "$stats" "the PA5X drum pad is silent (RMS $rms)"
stats=$(record tone5x "$work/DEMO5X.KST" PAD USER01.PDC 2)
expect_lines "$(cat "$work/tone5x.txt")" "meter: 3/4" "bars: 2" "notes: 8" "sound: 121 64 0" \
  "tempo: 131 (plays at 131)" "source: samples"
rms=$(value "RMS +amplitude" "$stats")
awk -v r="$rms" 'BEGIN { exit !(r > 0.05) }' || fail "$stats" "the PA5X melodic pad is silent (RMS $rms)"
echo "USER01.PDC: tempo, meter and sound from the MIDI file, and they play"

# Refusals name their reason.
out=$("$preview" "$work/DEMO.SET" PAD NOPE.PAD 1 2>&1) && fail "$out" "a missing bank was accepted"
grep -q 'no PAD bank "NOPE.PAD"' <<<"$out" || fail "$out" "no reason for a missing bank"
out=$("$preview" "$work/DEMO.SET" XYZ USER01.PAD 1 2>&1) && fail "$out" "an unknown category was accepted"
grep -q "no preview for category XYZ" <<<"$out" || fail "$out" "no reason for an unknown category"
echo "refusals: ok"
