#!/usr/bin/env bash
# The Debian packages Brimlow builds, runs and tests with. One package per line;
# run.sh and test.sh both source this file and call ensure_packages.
VANTOR_PACKAGES=(
  build-essential
  cmake
  pkg-config
  tcl8.6-dev
  tk8.6-dev
  libfmt-dev
  libspdlog-dev
  nlohmann-json3-dev
  libxlsxwriter-dev
  libsdl2-dev
  libicu-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  xvfb
  xauth
  x11-utils
  imagemagick
  unzip
  libxml2-utils
  sox
  clang
  libclang-rt-14-dev
)

# MIDI output: RtMidi over ALSA and JACK2, and the JACK server for the
# end-to-end test. These go in one apt-get command, always together: jackd2
# installed after librtmidi-dev removes it, and with JACK1's library RtMidi
# crashes when no server runs.
VANTOR_MIDI_PACKAGES=(
  jackd2
  libjack-jackd2-dev
  librtmidi-dev
)

# Installs whatever of VANTOR_PACKAGES is missing; runs apt-get update once, and
# only when something has to be installed.
ensure_packages() {
  local missing=()
  local p
  for p in "${VANTOR_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  for p in "${VANTOR_MIDI_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("${VANTOR_MIDI_PACKAGES[@]}")
      break
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks whether to allow realtime priority; answer no beforehand so
  # that nothing waits for a person.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo[@]}" debconf-set-selections
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
