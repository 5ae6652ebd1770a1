#pragma once
// PCM sample usage of a SET: how much of a keyboard's sample memory and
// pre-load buffer the SET's samples take, as the format readers measure it.
// The memory figures read this record; the computation that fills it lives
// with the format readers.

#include <cstdint>

namespace vantor::formats::pcm {

// Exact sample usage of one SET. `used` is greater than 0 once the figures
// are ready; a record whose `used` is 0 or less counts as not ready.
struct Usage {
  int64_t used = 0;          // bytes of sample memory the SET takes on the keyboard
  int64_t sample_count = 0;  // samples counted
  int64_t noref = 0;         // samples that no sound refers to
  int64_t preload = 0;       // bytes of the pre-load buffer the SET takes

  bool operator==(const Usage&) const = default;
};

}  // namespace vantor::formats::pcm
