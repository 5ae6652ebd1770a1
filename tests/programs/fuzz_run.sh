#!/usr/bin/env bash
# fuzz_run.sh FUZZER MAKE_DEMO_SET SECONDS ARTIFACT_DIR: a short fuzz run of
# the KORF reader, seeded with the bank files of the demo SET. Fails when the
# fuzzer finds a crash, a leak or a wrong round trip (the input that did it is
# left in ARTIFACT_DIR).
set -euo pipefail
fuzzer=$1 demo_tool=$2 seconds=$3 artifacts=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$demo_tool" "$work/demo" >/dev/null
mkdir -p "$work/corpus" "$artifacts"
for folder in STYLE PERFORM PAD SOUND; do
  cp "$work/demo/DEMO.SET/$folder"/* "$work/corpus/"
done
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$work/corpus"
