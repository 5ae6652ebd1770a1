// Stands in for the program after a preview has played: opens a sampler on
// the SDL audio output (the driver named by SDL_AUDIODRIVER), closes it,
// prints "closed" and then waits to be ended by a signal. If nothing ends it
// within 30 s it exits with status 3.
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "vantor/pad_sampler.h"

int main() {
  namespace ps = vantor::pad_sampler;
  try {
    ps::Sampler s(ps::SampleMap{}, ps::sdl_output());
    s.open();
    s.send({0x90, 60, 100});
    s.close();
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 2;
  }
  std::printf("closed\n");
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 3;
}
