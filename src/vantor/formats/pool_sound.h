#pragma once
// The sound data of a USER sound or USER drum kit as the pool walks read it
// (the layout is written up in docs/ram-kmp.md): the source chunk envelope and
// its "OC31" compression, the drum-kit test, the kit scans and the oscillator
// slot finder of the Pa3X-layout pools, the first-generation pack walker, and
// the builders that tools and tests use to write such data.
//
// Everything here is a pure function of its arguments. Reads of outside bytes
// go through vantor::bytes and throw bytes::RangeError when they do not fit.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/bytes.h"
#include "vantor/formats/korf.h"
#include "vantor/set_store.h"

namespace vantor::formats::pool_sound {

using bytes::Bytes;
using bytes::View;

// An 8-byte record hash (fewer bytes when a record ends before its hash).
using Hash = std::string;
using HashIndex = std::map<Hash, int64_t>;

// ---- Chunk envelope -------------------------------------------------------

// Unpacks the "OC31" stream that starts at `offset` of `data`: none when the
// stream is not an "OC31" stream or is damaged. Never throws.
std::optional<Bytes> oc31_unpack_at(View data, int64_t offset);
// An "OC31" stream (magic included) that oc31_unpack_at gives back as `data`.
Bytes oc31_pack(View data);

// The sound data inside a source chunk:
//   - compressed: at least 12 bytes and bytes 8..11 "OC31" or "OC32": the
//     stream from byte 8, unpacked ("OC32" is read as "OC31"); none when it
//     cannot be unpacked;
//   - stored: at least 9 bytes beginning 07 00 or 10 00: the n bytes from
//     byte 8, n the big-endian u32 at 4, cut short at the end of the chunk;
//   - plain: the whole chunk.
std::optional<Bytes> chunk_payload(View chunk);

// A stored chunk (10 00 00 00, length, payload) and a compressed one (8
// header bytes, then the "OC31" stream).
Bytes stored_chunk(View payload);
Bytes compressed_chunk(View payload, std::string_view magic = "OC31");

// ---- Sound data -----------------------------------------------------------

inline constexpr std::string_view SOUND_MAGIC = "VSND";
inline constexpr int64_t SOUND_HEADER = 16;
inline constexpr std::uint8_t TYPE_INSTRUMENT = 0;
inline constexpr std::uint8_t TYPE_DRUM_KIT = 1;
inline constexpr std::uint8_t FLAG_TESSAL = 0x01;  // kit layers carry tessal group hashes
inline constexpr std::uint8_t NO_BACK = 0xFF;
inline constexpr int64_t SLOT_SIZE = 16;
// Sample-record kind of the Pa2X and Pa800 pools.
inline constexpr int KORG_PA2X_SMP_REC = 94;

// The header fields of sound data; none when `data` is not sound data.
struct SoundHeader {
  std::uint8_t type = TYPE_INSTRUMENT;
  std::uint8_t flags = 0;
  int64_t lo = 0;    // first slot or layer record
  int64_t n = 0;     // number of slots or layer records
  int64_t step = 0;  // record size
  std::optional<int64_t> back;  // group hash offset inside a layer record
};
std::optional<SoundHeader> sound_header(View data);

// What a kit scan finds: first layer record, record size, record count,
// group hash offset (none: the records carry none) and whether the kit has a
// live layer.
struct KitLayout {
  int64_t lo = 0;
  int64_t step = 0;
  int64_t n = 0;
  std::optional<int64_t> back;
  bool live = false;

  bool operator==(const KitLayout&) const = default;
};

// True when the sound data are those of a drum kit.
bool pa3x_entry_is_userdk(View data);
// The Pa2X kit scan: a kit of 128 layer records of 32 bytes without group
// hashes; none otherwise.
std::optional<KitLayout> pa2x_kit_scan(View data);
// The kit scan of the Pa5X "tessal" pools: a kit whose layers carry tessal
// group hashes, at least one of them in `group_hashes`; none otherwise.
std::optional<KitLayout> tessal_kit_scan(View data, const std::set<Hash>& group_hashes);
// The Pa3X kit scan: any drum kit; none otherwise.
std::optional<KitLayout> pa3x_kit_scan(View data);
// Byte offsets of the oscillator slots of an instrument, in order (empty for
// anything else). `msh` is not needed by this layout.
std::vector<int64_t> pa2x_sound_osc_slots(View data, const HashIndex& msh);
std::vector<int64_t> pa3x_sound_osc_slots(View data, const HashIndex& msh);

// The sound data of a SET entry: its KORF item's main chunk (else its leaf
// file), unwrapped; empty when it has none.
Bytes entry_sound_data(set_store::Entry& entry);
// The source chunk of a Pa5X related entry: the KORF main chunk when there
// is one, else the leaf file's bytes; empty when it has neither.
Bytes pa3x_entry_src_chunk(set_store::Entry& entry);

// ---- First-generation pack walker ----------------------------------------

// The minimal entry that the pack walker reads.
struct G1Entry {
  std::shared_ptr<set_store::Entry> e;
  Bytes src_chunk;
  std::string name;
  std::string source_file;
};

// One reference of a pack item: kind "m" (index into the multisamples) or
// "g" (number = offset of the kit layer record in the body, index = group).
struct PackRef {
  std::string kind;
  int64_t number = 0;
  int64_t index = 0;
  Hash hash;

  bool operator==(const PackRef&) const = default;
};

struct PackItem {
  std::string name;
  int slot = 0;
  std::string cat;
  Bytes body;
  std::vector<PackRef> refs;
};

// Decodes each entry's sound item and resolves its references against the
// pool's group and multisample records. Entries that hold no sound data give
// no item. The second member counts the references that found no record.
std::pair<std::vector<PackItem>, int> g1_pack_items(const std::vector<G1Entry>& entries, const std::vector<View>& groups,
                                                    const std::vector<View>& ms, const HashIndex& msh,
                                                    const HashIndex& grp);
// (first layer record, layer count) of a first-generation kit body; layer
// records are 20 bytes long.
std::pair<int64_t, int64_t> g1_kit_layers(View body);

// ---- Builders (tools and tests) ------------------------------------------

// An instrument with one oscillator slot per hash (`active` per slot, all
// active when empty).
Bytes make_instrument(const std::vector<Hash>& slot_hashes, const std::vector<bool>& active = {});

struct KitLayer {
  bool live = true;
  int group = 0;       // u16 at byte 2
  Hash group_hash;     // written at `back` when the kit has one
};

struct KitSpec {
  int64_t rec = 20;    // key record size
  int64_t gap = 2;     // bytes between the key table and the first layer
  int64_t f_off = 0;   // first-layer field in a key record
  int64_t c_off = 4;   // layer-count field in a key record
  int64_t step = 32;   // layer record size
  std::optional<int64_t> back;  // group hash offset in a layer record
  bool tessal = false;
  bool key_table = true;        // false: no key table (layers only)
  std::map<int, std::pair<int, int>> keys;  // key -> (first layer, count)
  std::vector<KitLayer> layers;
};
Bytes make_kit(const KitSpec& spec);

// An 8-byte hash from a short name (padded with zero bytes).
Hash hash_of(std::string_view name);

}  // namespace vantor::formats::pool_sound
