/*
 * Reads and writes the sound data of pool sounds: "OC31" run-length streams, the chunk envelope
 * around them, the 16-byte sound header, and the layer or slot records that follow it at offset lo
 * + i * step. A reader first unwraps a source chunk with chunk_payload, then reads the header with
 * sound_header; the kit scans, the oscillator slot finder and the pack walker all step through the
 * records from that header. The builders write the same layout through header(), so their output
 * reads back through sound_header and chunk_payload.
 */
#include "vantor/formats/pool_sound.h"

#include <algorithm>
#include <stdexcept>

namespace vantor::formats::pool_sound {

namespace {

using bytes::fits;
using bytes::slice;
using bytes::u16be_at;
using bytes::u32be_at;
using bytes::u8_at;

// Unpacked streams larger than this are refused as damaged.
constexpr int64_t kMaxUnpacked = int64_t{256} << 20;

// The hash is kept as a string so that it can key a HashIndex or a std::set directly.
Hash hash_at(View data, int64_t offset) {
  const View h = slice(data, offset, 8);
  return Hash(h.begin(), h.end());
}

// `out` must already hold the record; only the hash's bytes are written, so a hash shorter than 8
// leaves the rest as it was (zero in a fresh record).
void put_hash(Bytes& out, int64_t at, const Hash& h) {
  for (std::size_t i = 0; i < 8 && i < h.size(); ++i) out[static_cast<std::size_t>(at) + i] = static_cast<std::uint8_t>(h[i]);
}

// Big-endian into bytes already present; only the low 16 bits of `v` are kept, so 0x0123 writes 01
// 23.
void put_u16_at(Bytes& out, int64_t at, int v) {
  out[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v >> 8);
  out[static_cast<std::size_t>(at) + 1] = static_cast<std::uint8_t>(v);
}

// Layout: magic (4), type, flags, lo (u16 BE), n (u16 BE), step, back, then 4 zero bytes, 16 in
// all. `back` must stay below NO_BACK because that value is what marks "no group hash".
Bytes header(std::uint8_t type, std::uint8_t flags, int64_t lo, int64_t n, int64_t step, std::optional<int64_t> back) {
  if (lo > 0xFFFF || n > 0xFFFF || step > 0xFF || (back && *back >= NO_BACK))
    throw std::invalid_argument("sound data field out of range");
  Bytes h;
  bytes::put_text(h, SOUND_MAGIC);
  bytes::put_u8(h, type);
  bytes::put_u8(h, flags);
  bytes::put_u16be(h, static_cast<std::uint16_t>(lo));
  bytes::put_u16be(h, static_cast<std::uint16_t>(n));
  bytes::put_u8(h, static_cast<std::uint8_t>(step));
  bytes::put_u8(h, back ? static_cast<std::uint8_t>(*back) : NO_BACK);
  bytes::put_u32be(h, 0);
  return h;
}

// A layer counts as live when its first byte is 1; records that run past the end of `data` are
// passed over rather than read.
bool any_live(View data, const SoundHeader& h) {
  for (int64_t i = 0; i < h.n; ++i)
    if (fits(data, h.lo + i * h.step, 1) && u8_at(data, h.lo + i * h.step) == 1) return true;
  return false;
}

std::optional<SoundHeader> kit_header(View data) {
  auto h = sound_header(data);
  // A step of 0 would put every layer record at the same offset, so such a kit is refused here for
  // all the kit scans.
  if (!h || h->type != TYPE_DRUM_KIT || h->step <= 0) return std::nullopt;
  return h;
}

std::vector<int64_t> osc_slots(View data) {
  std::vector<int64_t> out;
  const auto h = sound_header(data);
  if (!h || h->type != TYPE_INSTRUMENT) return out;
  for (int64_t i = 0; i < h->n; ++i) out.push_back(h->lo + i * h->step);
  return out;
}

}  // namespace

// After "OC31" and the big-endian unpacked size, each control byte c below 128 copies the next c +
// 1 bytes; c of 128 or more repeats the next byte c - 125 times (3 to 130). Bytes 81 41 give
// "AAAA". Running out of input or overshooting the size gives none.
std::optional<Bytes> oc31_unpack_at(View data, int64_t offset) {
  if (!fits(data, offset, 8) || bytes::text_at(data, offset, 4) != "OC31") return std::nullopt;
  const int64_t size = u32be_at(data, offset + 4);
  if (size > kMaxUnpacked) return std::nullopt;
  Bytes out;
  // A two-byte run yields at most 130 bytes, so 130 times the remaining input bounds the output;
  // this keeps a damaged size field from reserving far more than the stream can fill.
  out.reserve(static_cast<std::size_t>(std::min<int64_t>(size, (static_cast<int64_t>(data.size()) - offset) * 130)));
  int64_t p = offset + 8;
  while (static_cast<int64_t>(out.size()) < size) {
    if (!fits(data, p, 1)) return std::nullopt;
    const int c = u8_at(data, p++);
    if (c < 128) {
      const int64_t n = c + 1;
      if (!fits(data, p, n) || static_cast<int64_t>(out.size()) + n > size) return std::nullopt;
      const View lit = bytes::bytes_at(data, p, n);
      out.insert(out.end(), lit.begin(), lit.end());
      p += n;
    } else {
      const int64_t n = c - 125;
      if (!fits(data, p, 1) || static_cast<int64_t>(out.size()) + n > size) return std::nullopt;
      out.insert(out.end(), static_cast<std::size_t>(n), u8_at(data, p++));
    }
  }
  return out;
}

// Runs of 3 to 130 equal bytes become a run pair; anything shorter collects in `lit` and is
// flushed as literal blocks of at most 128 bytes. "AAAAB" packs to 81 41 00 42.
Bytes oc31_pack(View data) {
  Bytes out;
  bytes::put_text(out, "OC31");
  bytes::put_u32be(out, static_cast<std::uint32_t>(data.size()));
  std::size_t i = 0;
  Bytes lit;
  auto flush = [&] {
    for (std::size_t s = 0; s < lit.size(); s += 128) {
      const std::size_t n = std::min<std::size_t>(128, lit.size() - s);
      out.push_back(static_cast<std::uint8_t>(n - 1));
      out.insert(out.end(), lit.begin() + static_cast<std::ptrdiff_t>(s), lit.begin() + static_cast<std::ptrdiff_t>(s + n));
    }
    lit.clear();
  };
  while (i < data.size()) {
    std::size_t run = 1;
    while (i + run < data.size() && run < 130 && data[i + run] == data[i]) ++run;
    if (run >= 3) {
      flush();
      out.push_back(static_cast<std::uint8_t>(run + 125));
      out.push_back(data[i]);
      i += run;
    } else {
      lit.push_back(data[i++]);
    }
  }
  flush();
  return out;
}

std::optional<Bytes> chunk_payload(View ch) {
  if (ch.size() >= 12) {
    const std::string magic = bytes::text_at(ch, 8, 4);
    // Tested before the stored form because a compressed_chunk also begins 10 00; without this
    // order its stream would come back still packed.
    if (magic == "OC31" || magic == "OC32") {
      Bytes copy(ch.begin(), ch.end());
      // The copy is needed because the view is read-only; patching the magic lets one decoder
      // serve both variants.
      copy[11] = '1';  // an "OC32" stream is read as "OC31"
      return oc31_unpack_at(bytes::view(copy), 8);
    }
  }
  if (ch.size() >= 9 && (ch[0] == 0x07 || ch[0] == 0x10) && ch[1] == 0x00) {
    const int64_t n = u32be_at(ch, 4);
    const View p = slice(ch, 8, n);
    return Bytes(p.begin(), p.end());
  }
  return Bytes(ch.begin(), ch.end());
}

Bytes stored_chunk(View payload) {
  Bytes out{0x10, 0x00, 0x00, 0x00};
  bytes::put_u32be(out, static_cast<std::uint32_t>(payload.size()));
  bytes::put_bytes(out, payload);
  return out;
}

// The length field holds the unpacked size; the stream's own magic is replaced by `magic` (say
// "OC32"), which chunk_payload accepts back.
Bytes compressed_chunk(View payload, std::string_view magic) {
  Bytes out{0x10, 0x00, 0x00, 0x00};
  bytes::put_u32be(out, static_cast<std::uint32_t>(payload.size()));
  Bytes stream = oc31_pack(payload);
  for (std::size_t i = 0; i < 4 && i < magic.size(); ++i) stream[i] = static_cast<std::uint8_t>(magic[i]);
  bytes::put_bytes(out, bytes::view(stream));
  return out;
}

// Only the magic and the length are checked; lo, n and step are taken as stored, so callers must
// bound their own reads.
std::optional<SoundHeader> sound_header(View data) {
  if (!fits(data, 0, SOUND_HEADER) || bytes::text_at(data, 0, 4) != SOUND_MAGIC) return std::nullopt;
  SoundHeader h;
  h.type = u8_at(data, 4);
  h.flags = u8_at(data, 5);
  h.lo = u16be_at(data, 6);
  h.n = u16be_at(data, 8);
  h.step = u8_at(data, 10);
  if (u8_at(data, 11) != NO_BACK) h.back = u8_at(data, 11);
  return h;
}

bool pa3x_entry_is_userdk(View data) {
  const auto h = sound_header(data);
  return h && h->type == TYPE_DRUM_KIT;
}

std::optional<KitLayout> pa2x_kit_scan(View data) {
  const auto h = kit_header(data);
  // The layout reports exactly 128 records of 32 bytes even when the header counts more.
  if (!h || h->step != 32 || h->n < 128 || h->back || (h->flags & FLAG_TESSAL)) return std::nullopt;
  return KitLayout{h->lo, 32, 128, std::nullopt, any_live(data, *h)};
}

std::optional<KitLayout> tessal_kit_scan(View data, const std::set<Hash>& group_hashes) {
  const auto h = kit_header(data);
  if (!h || !(h->flags & FLAG_TESSAL) || !h->back) return std::nullopt;
  // The first live layer whose group hash is in `group_hashes` decides the match, so a match
  // always reports a live kit.
  for (int64_t i = 0; i < h->n; ++i) {
    const int64_t q = h->lo + i * h->step;
    if (fits(data, q, 1) && u8_at(data, q) == 1 && group_hashes.contains(hash_at(data, q + *h->back)))
      return KitLayout{h->lo, h->step, h->n, h->back, true};
  }
  return std::nullopt;
}

std::optional<KitLayout> pa3x_kit_scan(View data) {
  const auto h = kit_header(data);
  if (!h) return std::nullopt;
  return KitLayout{h->lo, h->step, h->n, h->back, any_live(data, *h)};
}

std::vector<int64_t> pa2x_sound_osc_slots(View data, const HashIndex&) { return osc_slots(data); }
std::vector<int64_t> pa3x_sound_osc_slots(View data, const HashIndex&) { return osc_slots(data); }

Bytes pa3x_entry_src_chunk(set_store::Entry& entry) {
  // The KORF main chunk wins over the leaf file when an entry has both.
  if (entry.korf && entry.korf->chunk_main) return *entry.korf->chunk_main;
  if (const auto raw = entry.load_tree_raw()) return *raw;
  return {};
}

Bytes entry_sound_data(set_store::Entry& entry) {
  const Bytes chunk = pa3x_entry_src_chunk(entry);
  if (chunk.empty()) return {};
  // A compressed chunk that cannot be unpacked gives empty data, the same as an entry with no
  // chunk.
  return chunk_payload(bytes::view(chunk)).value_or(Bytes{});
}

std::pair<std::vector<PackItem>, int> g1_pack_items(const std::vector<G1Entry>& entries, const std::vector<View>& groups,
                                                    const std::vector<View>&, const HashIndex& msh,
                                                    const HashIndex& grp) {
  std::vector<PackItem> items;
  int unresolved = 0;
  for (const auto& g : entries) {
    if (g.src_chunk.empty()) continue;
    auto body = chunk_payload(bytes::view(g.src_chunk));
    if (!body) continue;
    const View data = bytes::view(*body);
    const auto h = sound_header(data);
    if (!h) continue;
    PackItem item{.name = g.name, .cat = "PCG"};
    // Instrument slots are active when byte 10 is 1 and resolve by their hash at byte 0 through
    // `msh`; kit layers are live when byte 0 is 1 and resolve by their group hash through `grp`,
    // falling back to the group index at byte 2 when it is below groups.size(). A kit ref's hash
    // stays empty when the kit has no `back`. Each reference left unresolved adds one to the count
    // and is skipped, but the item itself is still kept.
    for (int64_t i = 0; i < h->n; ++i) {
      const int64_t q = h->lo + i * h->step;
      if (h->type == TYPE_INSTRUMENT) {
        if (u8_at(data, q + 10) != 1) continue;
        const Hash hash = hash_at(data, q);
        const auto it = msh.find(hash);
        if (it == msh.end()) {
          ++unresolved;
          continue;
        }
        item.refs.push_back({"m", q, it->second, hash});
      } else {
        if (u8_at(data, q) != 1) continue;
        Hash hash;
        std::optional<int64_t> group;
        if (h->back) {
          hash = hash_at(data, q + *h->back);
          if (const auto it = grp.find(hash); it != grp.end()) group = it->second;
        }
        if (!group) {
          const int64_t gi = u16be_at(data, q + 2);
          if (gi < static_cast<int64_t>(groups.size())) group = gi;
        }
        if (!group) {
          ++unresolved;
          continue;
        }
        item.refs.push_back({"g", q, *group, hash});
      }
    }
    item.body = std::move(*body);
    items.push_back(std::move(item));
  }
  return {std::move(items), unresolved};
}

std::pair<int64_t, int64_t> g1_kit_layers(View body) {
  const auto h = sound_header(body);
  // Unlike sound_header, a body that is not sound data throws instead of giving none.
  if (!h) throw std::runtime_error("not first-generation sound data");
  return {h->lo, h->n};
}

Bytes make_instrument(const std::vector<Hash>& slot_hashes, const std::vector<bool>& active) {
  // Slots start right after the header, 16 bytes each, with the hash at 0 and the active flag at
  // 10, which are the offsets g1_pack_items reads. Two hashes give 16 + 32 = 48 bytes.
  Bytes out = header(TYPE_INSTRUMENT, 0, SOUND_HEADER, static_cast<int64_t>(slot_hashes.size()), SLOT_SIZE, std::nullopt);
  for (std::size_t i = 0; i < slot_hashes.size(); ++i) {
    Bytes slot(SLOT_SIZE, 0);
    put_hash(slot, 0, slot_hashes[i]);
    slot[10] = (active.empty() || (i < active.size() && active[i])) ? 1 : 0;
    bytes::put_bytes(out, bytes::view(slot));
  }
  return out;
}

Bytes make_kit(const KitSpec& spec) {
  // With the defaults (rec 20, gap 2), the key table takes 128 * 20 = 2560 bytes and the first
  // layer starts at 16 + 2560 + 2 = 2578.
  const int64_t table = spec.key_table ? 128 * spec.rec : 0;
  const int64_t lo = SOUND_HEADER + table + spec.gap;
  Bytes out = header(TYPE_DRUM_KIT, spec.tessal ? FLAG_TESSAL : 0, lo, static_cast<int64_t>(spec.layers.size()),
                     spec.step, spec.back);
  // Zero-fills the key table and the gap so that keys not in `spec.keys` read as empty.
  out.resize(static_cast<std::size_t>(lo), 0);
  if (spec.key_table)
    for (const auto& [key, fc] : spec.keys) {
      const int64_t at = SOUND_HEADER + key * spec.rec;
      put_u16_at(out, at + spec.f_off, fc.first);
      out[static_cast<std::size_t>(at + spec.c_off)] = static_cast<std::uint8_t>(fc.second);
    }
  for (const auto& layer : spec.layers) {
    Bytes rec(static_cast<std::size_t>(spec.step), 0);
    rec[0] = layer.live ? 1 : 0;
    put_u16_at(rec, 2, layer.group);
    if (spec.back) put_hash(rec, *spec.back, layer.group_hash);
    bytes::put_bytes(out, bytes::view(rec));
  }
  return out;
}

Hash hash_of(std::string_view name) {
  // Names longer than 8 bytes are cut, and shorter ones are padded: "KICK" becomes "KICK" followed
  // by four zero bytes.
  Hash h(8, '\0');
  std::copy_n(name.begin(), std::min<std::size_t>(8, name.size()), h.begin());
  return h;
}

}  // namespace vantor::formats::pool_sound
