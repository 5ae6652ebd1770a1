#!/usr/bin/env bash
# build_tree <folder> <build type> [cmake options...]: configures (once) and builds.
build_tree() {
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
