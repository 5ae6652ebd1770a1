#pragma once
// KORF bank files of the G1 to G4 keyboards: the item type.
//
// A KORF item is one style, performance, pad or sound as stored in a bank
// file: its name, the bank byte it carries, its own program slot where it has
// one, and its stored chunks. Items are plain values; copying one gives an
// independent item.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor::formats::korf {

using Bytes = std::vector<std::uint8_t>;

struct KorfStyle {
  std::string name;                 // the item's name as stored
  int bank = 0;                     // the bank byte stored with the item
  std::optional<int> slot;          // the item's own program slot, counted from 0
  std::optional<Bytes> chunk_main;  // the stored main chunk
  std::optional<Bytes> chunk_alt;   // the stored settings chunk

  // The item's size in bytes: its stored chunks together.
  int64_t chunk_size() const;

  // An independent item with the same fields.
  KorfStyle copy() const { return *this; }

  bool operator==(const KorfStyle&) const = default;
};

}  // namespace vantor::formats::korf
