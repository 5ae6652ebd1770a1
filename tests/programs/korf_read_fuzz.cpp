// libFuzzer target for the KORF reader: any input either reads or gives
// KorfError, and a file that reads is written back to exactly its own bytes
// (the form is canonical). Built with clang by CMakeLists.txt next to it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vantor/formats/korf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace korf = vantor::formats::korf;
  const std::span<const std::uint8_t> input(data, size);
  try {
    const korf::KorfFile file = korf::korf_parse(input);
    const korf::Bytes again = korf::korf_write(file);
    if (again.size() != size || !std::equal(again.begin(), again.end(), input.begin())) std::abort();
    if (korf::korf_read(input).size() != file.items.size()) std::abort();
  } catch (const korf::KorfError&) {
  }
  return 0;
}
