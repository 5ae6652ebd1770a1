#!/usr/bin/env bash
# Installs what is missing, builds a Debug tree with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test with CTest (GUI tests under Xvfb).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages
source scripts/build.sh
build_tree build/test Debug -DVANTOR_SANITIZE=ON
cd build/test
jobs=$(nproc)
xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j "$jobs" --timeout 300
