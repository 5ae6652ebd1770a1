// preview_sound SET MSB LSB PROGRAM KEY [SECONDS]: plays one key of a USER
// sound of a SET through the pool sampler on the default audio output for
// SECONDS (default 1), and prints the sound's sample map. With
// SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE=FILE the mix goes to FILE as
// raw 32-bit float stereo at 44100 Hz.

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vantor/formats/set_reader.h"
#include "vantor/pad_sampler.h"
#include "vantor/pad_samples.h"

namespace {

bool to_int(const char* s, int lo, int hi, int& out) {
  try {
    std::size_t used = 0;
    const int v = std::stoi(s, &used);
    if (s[used] != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  int msb = 0, lsb = 0, program = 0, key = 0, seconds = 1;
  if ((argc != 6 && argc != 7) || !to_int(argv[2], 0, 127, msb) || !to_int(argv[3], 0, 127, lsb) ||
      !to_int(argv[4], 0, 127, program) || !to_int(argv[5], 0, 127, key) || (argc == 7 && !to_int(argv[6], 1, 60, seconds))) {
    std::fprintf(stderr, "usage: %s SET MSB LSB PROGRAM KEY [SECONDS]\n", argc > 0 ? argv[0] : "preview_sound");
    return 2;
  }
  try {
    const auto set = vantor::formats::set_reader::load_set(argv[1]);
    const auto m = vantor::pad_samples::sample_map(set.get(), vantor::pad_sampler::SoundRef{msb, lsb, program});
    if (!m.ok()) {
      std::fprintf(stderr, "preview_sound: %s\n", m.reason.c_str());
      return 1;
    }
    std::puts(fmt::format("{} ({}), {} zones, {} samples loaded", m.name, m.kind, m.zones.size(),
                          vantor::pad_samples::preload(m))
                  .c_str());
    vantor::pad_samples::AnySampler s(m);
    s.open();
    s.send({0x90, key, 127});
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    s.send({0x80, key, 0});
    s.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "preview_sound: %s\n", e.what());
    return 1;
  }
  return 0;
}
