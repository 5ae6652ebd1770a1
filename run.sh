#!/usr/bin/env bash
# Installs what is missing, builds a Release tree and opens Brimlow on the given
# SET folder, or on the bundled demo SET; a second folder opens beside it as the
# source SET on the merge page (./run.sh build/demo/DEMO.SET build/demo/GIG.SET).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages
source scripts/build.sh
build_tree build/release Release -DVANTOR_TESTS=OFF -DVANTOR_BENCH=OFF
set_folder="${1:-}"
if [[ -z "$set_folder" ]]; then
  if [[ -x build/release/tools/make_demo_set ]]; then
    demo=build/demo/DEMO.SET
    [[ -d "$demo" ]] || build/release/tools/make_demo_set build/demo
    set_folder="$demo"
  fi
fi
if [[ -n "$set_folder" ]]; then
  exec build/release/app/vantor "$set_folder" "${@:2}"
fi
exec build/release/app/vantor
