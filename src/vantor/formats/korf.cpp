#include "vantor/formats/korf.h"

namespace vantor::formats::korf {

int64_t KorfStyle::chunk_size() const {
  int64_t size = 0;
  if (chunk_main) size += static_cast<int64_t>(chunk_main->size());
  if (chunk_alt) size += static_cast<int64_t>(chunk_alt->size());
  return size;
}

}  // namespace vantor::formats::korf
