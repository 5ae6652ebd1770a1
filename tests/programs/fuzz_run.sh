#!/usr/bin/env bash
# fuzz_run.sh FUZZER MAKE_DEMO_SET SECONDS ARTIFACT_DIR [SEEDS [MAX_LEN]]: a
# short fuzz run seeded from the demo SETs. SEEDS "banks" (the default) takes
# the bank files of the demo SET (the KORF reader's run); "styles" takes its
# style banks and the Pa5X style leaves (the style decoder's run). Fails when
# the fuzzer finds a crash, a leak or a wrong result (the input that did it is
# left in ARTIFACT_DIR).
set -euo pipefail
fuzzer=$1 demo_tool=$2 seconds=$3 artifacts=$4 seeds=${5:-banks} max_len=${6:-4096}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$demo_tool" "$work/demo" >/dev/null
mkdir -p "$work/corpus" "$artifacts"
if [ "$seeds" = styles ]; then
  cp "$work/demo/DEMO.SET/STYLE"/* "$work/corpus/"
  i=0
  for leaf in "$work/demo/DEMO5X.KST/STYLE"/*/*; do
    cp "$leaf" "$work/corpus/leaf$i"
    i=$((i + 1))
  done
else
  for folder in STYLE PERFORM PAD SOUND; do
    cp "$work/demo/DEMO.SET/$folder"/* "$work/corpus/"
  done
fi
"$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$work/corpus"
