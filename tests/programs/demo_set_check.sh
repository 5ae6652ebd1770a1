#!/usr/bin/env bash
# demo_set_check.sh MAKE_DEMO_SET SET_LS: writes the demo SETs and checks
# that set_ls lists every bank of both, with no read error and no warning.
set -euo pipefail
demo_tool=$1 set_ls=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$demo_tool" "$work" >/dev/null
check() {
  local folder=$1 model=$2 banks=$3 listing
  listing=$("$set_ls" "$work/$folder")
  grep -q "^SET $folder  model $model  $banks banks" <<<"$listing" || { echo "$listing"; echo "FAIL: $folder header"; exit 1; }
  local listed
  listed=$(grep -cE '^(STY|PRF|PAD|PCG)  ' <<<"$listing")
  [[ $listed == "$banks" ]] || { echo "$listing"; echo "FAIL: $folder lists $listed banks, not $banks"; exit 1; }
  if grep -qE 'ERROR|^warnings' <<<"$listing"; then echo "$listing"; echo "FAIL: $folder has errors or warnings"; exit 1; fi
  echo "$folder: $listed banks listed"
}
check DEMO.SET PA4X 14
check GIG.SET PA4X 6
check DEMO5X.KST PA5X 8

# A warning is listed once, in the listing, not a second time by the log.
mkdir -p "$work/WARN.SET/STYLE"
echo notes >"$work/WARN.SET/STYLE/readme.txt"
both=$("$set_ls" "$work/WARN.SET" 2>&1)
count=$(grep -c "readme.txt" <<<"$both")
[[ $count == 1 ]] || { echo "$both"; echo "FAIL: the warning is printed $count times"; exit 1; }
echo "WARN.SET: the warning is printed once"
