#!/usr/bin/env bash
# style_fuzz_run.sh FUZZER MAKE_DEMO_SET SECONDS ARTIFACT_DIR: a short fuzz
# run of the style decoder and renderer, seeded with the demo SETs' style
# banks and Pa5X style leaves. Fails when the fuzzer finds a crash, a leak or
# a broken rule (the input that did it is left in ARTIFACT_DIR).
set -euo pipefail
fuzzer=$1 demo_tool=$2 seconds=$3 artifacts=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$demo_tool" "$work/demo" >/dev/null
mkdir -p "$work/corpus" "$artifacts"
cp "$work/demo/DEMO.SET/STYLE"/* "$work/corpus/"
i=0
for leaf in "$work/demo/DEMO5X.KST/STYLE"/*/*; do
  cp "$leaf" "$work/corpus/leaf$i"
  i=$((i + 1))
done
"$fuzzer" -max_total_time="$seconds" -max_len=24000 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$work/corpus"
