#pragma once
// KORF bank files of the G1 to G4 keyboards: the item type, the reader and
// the writer (the file layout is written up in docs/set-folder.md).
//
// A KORF item is one style, performance, pad or sound as stored in a bank
// file: its name, the bank byte it carries, its own program slot where it has
// one, and its stored chunks. Items are plain values; copying one gives an
// independent item.
//
// The reader takes a whole file as bytes and checks every size against the
// file's length before it uses it; damaged input gives KorfError, never a
// read outside the bytes. Everything here is a pure function.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/bytes.h"

namespace vantor::formats::korf {

using Bytes = std::vector<std::uint8_t>;
// A stored chunk: a view into the bytes of the bank file it was read from,
// or bytes of its own once it was made or changed (see bytes::Block).
using Chunk = bytes::Block;

struct KorfStyle {
  std::string name;                 // the item's name as stored
  int bank = 0;                     // the bank byte stored with the item
  std::optional<int> slot;          // the item's own program slot, counted from 0
  std::optional<Chunk> chunk_main;  // the stored main chunk
  std::optional<Chunk> chunk_alt;   // the stored settings chunk

  // The item's size in bytes: its stored chunks together.
  int64_t chunk_size() const;

  // An independent item with the same fields.
  KorfStyle copy() const { return *this; }

  bool operator==(const KorfStyle&) const = default;
};

// The format version this program writes and the only one it reads.
inline constexpr std::uint16_t KORF_VERSION = 1;

// Byte layout of a KORF file; all numbers unsigned and big-endian.
struct KorfHeader {
  static constexpr std::string_view MAGIC = "KORF";
  static constexpr int64_t MAGIC_AT = 0;      // 4 bytes "KORF"
  static constexpr int64_t VERSION_AT = 4;    // u16
  static constexpr int64_t MODEL_LEN_AT = 6;  // u8: length of the model id
  static constexpr int64_t MODEL_AT = 7;      // the model id (ASCII), then the u32 item count
  static constexpr int64_t MAX_MODEL_LEN = 255;
};

// One item of the table that follows the header, field by field:
// u16 slot (1-based), u16 name length, the name (UTF-8), u8 bank byte,
// u16 program slot (NO_PROGRAM: none), u8 flags, u32 main chunk length, the
// main chunk, u32 settings chunk length, the settings chunk.
struct KorfItemLayout {
  static constexpr int64_t MIN_SIZE = 2 + 2 + 1 + 2 + 1 + 4 + 4;  // with an empty name and chunks
  static constexpr std::uint16_t NO_PROGRAM = 0xFFFF;
  static constexpr std::uint8_t HAS_MAIN = 0x01;  // flag: the main chunk is stored (maybe empty)
  static constexpr std::uint8_t HAS_ALT = 0x02;   // flag: the settings chunk is stored
  static constexpr std::uint8_t KNOWN_FLAGS = HAS_MAIN | HAS_ALT;
  static constexpr int64_t MAX_NAME_LEN = 0xFFFF;
  static constexpr int64_t MAX_CHUNK_LEN = 0xFFFFFFFF;
};

// A KORF file that cannot be read, or an item that cannot be written. The
// message says what and where ("item 2, main chunk: need 1000 bytes at offset
// 60, have 90").
class KorfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~KorfError() override;
};

// An item with the slot that the bank file gives it.
struct KorfSlotItem {
  int slot = 0;  // 1-based slot in the bank
  KorfStyle item;

  bool operator==(const KorfSlotItem&) const = default;
};

// The whole content of a KORF file.
struct KorfFile {
  std::string model;  // model id the file names; "" for none
  std::vector<KorfSlotItem> items;  // in stored order

  bool operator==(const KorfFile&) const = default;
};

// Reads a whole KORF file. Throws KorfError when it is not one (wrong magic
// or version), is truncated anywhere, a size points past its end, a flag is
// unknown or bytes follow the last item.
KorfFile korf_parse(std::span<const std::uint8_t> data);
// The same, with every chunk a view into `data` (which the chunks keep
// alive), so the file's bytes are stored once.
KorfFile korf_parse(std::shared_ptr<const Bytes> data);
// The same, with every chunk a part of `file` sharing its storage (see
// bytes::Block::sub).
KorfFile korf_parse_shared(const bytes::Block& file);

// The items of a whole KORF file, in stored order; throws as korf_parse.
std::vector<KorfStyle> korf_read(std::span<const std::uint8_t> data);

// The bytes of a KORF file; korf_parse of them gives `file` back. Throws
// KorfError when a value does not fit its field (a slot outside 1 to 65535,
// a bank byte outside 0 to 255, a program slot outside 0 to 65534, a name or
// model too long, a chunk of 4 GiB or more).
Bytes korf_write(const KorfFile& file);

}  // namespace vantor::formats::korf
