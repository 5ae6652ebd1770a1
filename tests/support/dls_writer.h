#pragma once
// Writes small DLS sound banks for tests: instruments with their region
// lists and a wave pool, each chunk optional so that a test can leave one
// out. Numbers are little-endian, as in the files Windows ships.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::testing {

using DlsBytes = std::vector<std::uint8_t>;

struct DlsLoop {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

struct DlsWsmp {
  int unity = 60;
  int fine = 0;
  std::int32_t attenuation = 0;  // 1/655360 dB
  std::optional<DlsLoop> loop;
};

struct DlsRegion {
  std::optional<std::pair<int, int>> keys;  // rgnh low and high key; none: no rgnh
  std::optional<DlsWsmp> wsmp;
  std::optional<std::uint32_t> wave;        // wlnk table index; none: no wlnk
  bool rgn2 = false;
};

struct DlsInstrument {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> insh;  // bank field, program; none: no insh
  std::vector<DlsRegion> regions;
};

struct DlsWave {
  int channels = 1;
  int rate = 44100;
  int bits = 16;
  DlsBytes data;                 // as stored
  std::optional<DlsWsmp> wsmp;   // the wave's own loop
};

// One chunk: identifier, u32 size, data, and a pad byte after odd data.
DlsBytes riff_chunk(const std::string& id, const DlsBytes& data);
// A LIST chunk of `type` holding `children`.
DlsBytes riff_list(const std::string& type, const DlsBytes& children);

// A whole bank file: RIFF "DLS ", the instrument list, the pool table and the wave pool.
DlsBytes write_dls(const std::vector<DlsInstrument>& instruments, const std::vector<DlsWave>& waves);

// Little-endian 16-bit data of `values`.
DlsBytes pcm16_le(const std::vector<std::int16_t>& values);

}  // namespace vantor::testing
