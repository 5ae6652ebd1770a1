/*
 * Reads and rewrites the sound references (MSB, LSB, program triples) stored in style, pad and
 * performance items, whether they sit in KORF chunks or in Pa5X tree leaves. Reading unpacks a
 * chunk through g1_decoded, scans it for settings track blocks, the first-generation track list,
 * track records or keyboard-track blocks, and collects labelled rows with duplicates dropped.
 * resolve_ref, where_used and unused_related map USER references onto entries of the SET's user
 * sound banks. Rewriting gathers Places, pointers to the same triples in plain chunks, then
 * patches them from a Repoint map. The decompressor is process-wide state, swapped under a mutex
 * and read by copying its shared_ptr.
 */
#include "vantor/formats/sound_refs.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantor/bytes.h"
#include "vantor/log.h"
#include "vantor/pa5x_style.h"

namespace vantor::formats::sound_refs {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.formats.sound_refs"); }

std::mutex& decompressor_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const Decompressor>& decompressor_slot() {
  static std::shared_ptr<const Decompressor> slot;
  return slot;
}
// Returns a copy of the shared_ptr taken under the lock, so a set_decompressor running at the same
// time cannot destroy the function a caller is still running.
std::shared_ptr<const Decompressor> current_decompressor() {
  std::lock_guard lock(decompressor_mutex());
  return decompressor_slot();
}

// Offsets of every occurrence of `want` in `d`, from `from` on.
int64_t find(View d, std::span<const std::uint8_t> want, int64_t from) {
  // Despite its name, returns only the first match at or after `from` (negative `from` counts as
  // 0), or -1 when there is none; callers step through all matches by calling again from the
  // offset plus one.
  const int64_t w = static_cast<int64_t>(want.size());
  for (int64_t i = std::max<int64_t>(from, 0); i + w <= static_cast<int64_t>(d.size()); ++i)
    if (std::equal(want.begin(), want.end(), d.begin() + i)) return i;
  return -1;
}

// The payload of a stored chunk, empty when it does not unpack.
Bytes payload_of(View chunk, bool main) {
  // An empty chunk skips the decoder, and a chunk that cannot be unpacked also gives an empty
  // buffer, so callers simply find nothing in it.
  if (chunk.empty()) return {};
  return g1_decoded(chunk, main).value_or(Bytes{});
}

// Settings track blocks: the header, then track, 0x00, kind.
constexpr std::array<std::uint8_t, 11> TRK_HDR = {0x09, 0x01, 0x01, 0x08, 0x00, 0x00, 0x01, 0x7E, 0x00, 0x00, 0x00};
// In a settings track block at offset i, the track is at i+11, a zero at i+12, this kind at i+13,
// the element at i+14 and the sound triple at i+15 to i+17.
constexpr int ELEMENT_BLOCK = 0x03;
constexpr int64_t TRK_BLOCK_SIZE = 25;
// Keyboard-track blocks of a performance's main payload.
constexpr std::array<std::uint8_t, 11> KBD_HDR = {0x09, 0x01, 0x04, 0x08, 0x00, 0x00, 0x01, 0x7E, 0x00, 0x00, 0x00};
// A keyboard-track block holds the track at offset 11 and the triple at 12 to 14.
constexpr int64_t KBD_BLOCK_SIZE = 15;
// First-generation settings: the layout mark and the track list.
constexpr std::array<std::uint8_t, 4> G1_MARK = {0x00, 0x00, 0x00, 0x45};
// After the mark, the byte at 40 counts the tracks, and track k is four bytes at 41+4k (MSB, LSB,
// program, track); for example, k=2 lies at 49 to 52.
constexpr int64_t G1_MARK_AT = 12;
constexpr int64_t G1_TRACKS_AT = 40;

constexpr std::array<std::uint8_t, 4> TRACK_RECORD_MARK = {0x08, 0x00, 0x00, 0x00};
// Row k of a record starts at offset+5+6k and holds four bytes, of which bytes 1 to 3 are the
// triple; row 7 ends at offset+51, inside the 53 bytes.
constexpr int64_t TRACK_RECORD_SIZE = 53;

std::string track_label(int track) {
  // Tracks 0 to 7 take the style labels; any other number gives, for example, "TRACK9" for 9.
  if (track >= 0 && track < 8) return std::string(STY_TRACK_LABELS[static_cast<size_t>(track)]);
  return fmt::format("TRACK{}", track);
}

// Adds a row unless the same reference with the same label is there.
void add(std::vector<LabelledRef>& rows, LabelledRef row) {
  // Equality covers the label too, so one sound used on two tracks gives two rows.
  if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(std::move(row));
}

// Every accepted track record of a main payload, as labelled rows.
void track_record_rows(View d, std::vector<LabelledRef>& rows) {
  int64_t from = 0;
  // Each search restarts past the whole record, so accepted records never overlap; row k is kept
  // only if its MSB is 120 or 121 and its LSB and program are below 128.
  while (auto rec = find_track_record(d, from, static_cast<int64_t>(d.size()))) {
    for (size_t k = 0; k < rec->rows.size(); ++k) {
      const auto& r = rec->rows[k];
      if ((r[1] == 120 || r[1] == 121) && r[2] < 128 && r[3] < 128)
        add(rows, {r[1], r[2], r[3], track_label(static_cast<int>(k))});
    }
    from = rec->offset + TRACK_RECORD_SIZE;
  }
}

using BankMap = std::map<set_store::SoundBankKey, std::shared_ptr<set_store::BankFile>>;

std::shared_ptr<set_store::Entry> resolve_in(const set_store::SetStore& set, const BankMap& banks,
                                             const LabelledRef& ref) {
  // Program 0 to 127 maps to slot program+1, so program 0 resolves to the entry in slot 1.
  if (!is_user_ref(ref.msb, ref.lsb) || ref.program < 0 || ref.program > 127) return nullptr;
  const auto it = banks.find(set.ref_key(ref.msb, ref.lsb, ref.label));
  if (it == banks.end() || !it->second) return nullptr;
  return it->second->entry_at(ref.program + 1);
}

// A stored reference: three bytes (MSB, LSB, program) at `at` of one of
// an item's buffers, with the label the reader gives it.
struct Place {
  // A raw pointer into a buffer owned by the caller; it stays valid because rewrite only
  // overwrites bytes and never resizes the buffer.
  Bytes* data = nullptr;
  int64_t at = 0;
  std::string label;
};

void add_place(std::vector<Place>& places, Bytes& d, int64_t at, std::string label) {
  // A place whose three bytes would not fit inside the buffer is dropped.
  if (at >= 0 && at + 3 <= static_cast<int64_t>(d.size())) places.push_back({&d, at, std::move(label)});
}

// The places of every accepted track record of a main payload (the rows the
// reader takes).
void track_record_places(Bytes& d, std::vector<Place>& places) {
  int64_t from = 0;
  while (auto rec = find_track_record(bytes::view(d), from, static_cast<int64_t>(d.size()))) {
    for (size_t k = 0; k < rec->rows.size(); ++k) {
      const auto& r = rec->rows[k];
      if ((r[1] == 120 || r[1] == 121) && r[2] < 128 && r[3] < 128)
        add_place(places, d, rec->offset + 5 + 6 * static_cast<int64_t>(k) + 1, track_label(static_cast<int>(k)));
    }
    from = rec->offset + TRACK_RECORD_SIZE;
  }
}

// The places of the style settings chunk `d`: its element table and its
// first-generation track list.
void style_settings_places(Bytes& d, std::vector<Place>& places) {
  const View v = bytes::view(d);
  const int64_t size = static_cast<int64_t>(d.size());
  // Uses the same filters as sty_vtr_elements but keeps every matching block, so repeated blocks
  // for one element and track are all patched.
  for (int64_t i = find(v, TRK_HDR, 0); i >= 0 && i + TRK_BLOCK_SIZE <= size; i = find(v, TRK_HDR, i + 1)) {
    const auto at = [&](int64_t k) { return int{d[static_cast<size_t>(i + k)]}; };
    if (at(11) >= 8 || at(12) != 0 || at(13) != ELEMENT_BLOCK || at(14) >= 16) continue;
    add_place(places, d, i + 15, track_label(at(11)));
  }
  if (!bytes::fits(v, G1_MARK_AT, 4) || !std::equal(G1_MARK.begin(), G1_MARK.end(), v.begin() + G1_MARK_AT) ||
      !bytes::fits(v, G1_TRACKS_AT, 1))
    return;
  // The loop also stops where a truncated list ends.
  const int count = d[static_cast<size_t>(G1_TRACKS_AT)];
  for (int k = 0; k < count && bytes::fits(v, G1_TRACKS_AT + 1 + 4 * int64_t{k}, 4); ++k) {
    const int64_t at = G1_TRACKS_AT + 1 + 4 * int64_t{k};
    add_place(places, d, at, track_label(d[static_cast<size_t>(at + 3)]));
  }
}

// The keyboard-track places of a performance's main payload.
void performance_places(Bytes& d, std::vector<Place>& places) {
  const View v = bytes::view(d);
  for (int64_t i = find(v, KBD_HDR, 0); i >= 0 && i + KBD_BLOCK_SIZE <= static_cast<int64_t>(d.size());
       i = find(v, KBD_HDR, i + 1)) {
    // A track past the end of PRF_TRACK_LABELS has no label and is skipped.
    const int track = d[static_cast<size_t>(i + 11)];
    if (track >= static_cast<int>(PRF_TRACK_LABELS.size())) continue;
    add_place(places, d, i + 12, std::string(PRF_TRACK_LABELS[static_cast<size_t>(track)]));
  }
}

// Writes the map into the places gathered before any of them changed.
int rewrite(const std::vector<Place>& places, const std::vector<Repoint>& map) {
  // Each place is matched once against the map, by its current triple and label, and the first
  // matching Repoint wins, so a map A to B plus B to C moves a place holding A only to B. The
  // count is the number of places changed.
  int changed = 0;
  for (const auto& p : places) {
    auto& d = *p.data;
    const auto byte = [&](int64_t k) -> std::uint8_t& { return d[static_cast<size_t>(p.at + k)]; };
    const LabelledRef now{byte(0), byte(1), byte(2), p.label};
    const auto it = std::find_if(map.begin(), map.end(), [&](const Repoint& r) { return r.from == now; });
    if (it == map.end()) continue;
    byte(0) = static_cast<std::uint8_t>(it->to.msb);
    byte(1) = static_cast<std::uint8_t>(it->to.lsb);
    byte(2) = static_cast<std::uint8_t>(it->to.program);
    ++changed;
  }
  return changed;
}

}  // namespace

void set_decompressor(Decompressor decompressor) {
  std::lock_guard lock(decompressor_mutex());
  // An empty function clears the slot; callers already holding the old shared_ptr keep using it.
  decompressor_slot() = decompressor ? std::make_shared<const Decompressor>(std::move(decompressor)) : nullptr;
}

bool is_compressed(View chunk) {
  // The magic sits at bytes 8 to 11; a chunk shorter than 12 bytes counts as plain.
  if (chunk.size() < 12) return false;
  const std::string_view magic(reinterpret_cast<const char*>(chunk.data()) + 8, 4);
  return magic == "OC31" || magic == "OC32";
}

std::optional<Bytes> g1_decoded(View chunk, bool main) {
  // A plain chunk is returned as a copy; a compressed one needs a decompressor, and without one,
  // or when it throws, the result is none.
  if (!is_compressed(chunk)) return Bytes(chunk.begin(), chunk.end());
  const auto unpack = current_decompressor();
  if (!unpack) return std::nullopt;
  try {
    return (*unpack)(chunk, main);
  } catch (const std::exception& e) {
    logger()->debug("compressed chunk not unpacked: {}", e.what());
    return std::nullopt;
  }
}

// The first parameter is not read. try_emplace keeps the first block found for each element and
// track. The table has one row per element up to the highest found, eight tracks each, with gaps
// filled with zeros; elements 0 and 3 give four rows, of which rows 1 and 2 are all zeros.
std::vector<std::vector<SoundRef>> sty_vtr_elements(View, View chunk_alt) {
  const Bytes raw = payload_of(chunk_alt, false);
  const View d = bytes::view(raw);
  const int64_t size = static_cast<int64_t>(d.size());
  std::map<int, std::map<int, SoundRef>> found;  // element -> track -> sound
  for (int64_t i = find(d, TRK_HDR, 0); i >= 0; i = find(d, TRK_HDR, i + 1)) {
    // Headers past this one cannot fit either, so the scan ends.
    if (i + TRK_BLOCK_SIZE > size) break;
    const auto at = [&](int64_t k) { return int{d[static_cast<size_t>(i + k)]}; };
    const int track = at(11);
    const int element = at(14);
    if (track >= 8 || at(12) != 0 || at(13) != ELEMENT_BLOCK || element >= 16) continue;
    found[element].try_emplace(track, SoundRef{at(15), at(16), at(17)});
  }
  std::vector<std::vector<SoundRef>> table;
  if (found.empty()) return table;
  table.assign(static_cast<size_t>(found.rbegin()->first) + 1, std::vector<SoundRef>(8, SoundRef{0, 0, 0}));
  for (const auto& [element, tracks] : found)
    for (const auto& [track, sound] : tracks) table[static_cast<size_t>(element)][static_cast<size_t>(track)] = sound;
  return table;
}

// Rows are taken as stored, without the MSB filter used for track records.
std::vector<LabelledRef> g1_sty_track_sounds(View chunk_alt) {
  const Bytes raw = payload_of(chunk_alt, false);
  const View d = bytes::view(raw);
  std::vector<LabelledRef> out;
  if (!bytes::fits(d, G1_MARK_AT, 4) || !std::equal(G1_MARK.begin(), G1_MARK.end(), d.begin() + G1_MARK_AT) ||
      !bytes::fits(d, G1_TRACKS_AT, 1))
    return out;
  const int count = d[static_cast<size_t>(G1_TRACKS_AT)];
  for (int k = 0; k < count && bytes::fits(d, G1_TRACKS_AT + 1 + 4 * int64_t{k}, 4); ++k) {
    const auto at = [&](int64_t j) { return int{d[static_cast<size_t>(G1_TRACKS_AT + 1 + 4 * k + j)]}; };
    out.push_back({at(0), at(1), at(2), track_label(at(3))});
  }
  return out;
}

// A candidate mark must fit within min(b, size), and its record must end by b. A record that runs
// past the data ends the search: in strict mode bytes::check judges the overrun first. A record is
// accepted when at least 6 of its 8 rows look like sounds, so two unused tracks do not reject it.
std::optional<TrackRecord> find_track_record(View d, int64_t a, int64_t b, bool strict) {
  const int64_t size = static_cast<int64_t>(d.size());
  const int64_t limit = std::min(b, size);
  auto next = [&](int64_t from) {
    const int64_t i = find(d, TRACK_RECORD_MARK, from);
    return i >= 0 && i + 4 <= limit ? i : -1;
  };
  // The next candidate starts one byte after the current one, so a rejected candidate does not
  // hide a record starting inside it.
  for (int64_t i = next(a); i >= 0 && i + TRACK_RECORD_SIZE <= b; i = next(i + 1)) {
    if (i + TRACK_RECORD_SIZE > size) {
      if (strict) bytes::check(d, i, TRACK_RECORD_SIZE);
      return std::nullopt;
    }
    TrackRecord rec{.offset = i};
    int plausible = 0;
    for (int k = 0; k < 8; ++k) {
      auto& row = rec.rows[static_cast<size_t>(k)];
      for (int j = 0; j < 4; ++j) row[static_cast<size_t>(j)] = d[static_cast<size_t>(i + 5 + 6 * k + j)];
      if ((row[1] == 120 || row[1] == 121) && row[2] < 128 && row[3] < 128) ++plausible;
    }
    if (plausible >= 6) return rec;
  }
  return std::nullopt;
}

// The model parameter is not read, and categories other than STY, PAD and PRF give no rows. For
// STY the element table, the G1 list and the track records are merged with duplicates dropped. On
// an exception, the rows found so far are returned.
std::vector<LabelledRef> item_sound_refs(std::string_view cat, View chunk_main, View chunk_alt, std::string_view) {
  std::vector<LabelledRef> rows;
  try {
    if (cat == "STY") {
      const auto table = sty_vtr_elements(chunk_main, chunk_alt);
      for (const auto& row : table)
        for (size_t k = 0; k < row.size(); ++k)
          if (row[k] != SoundRef{0, 0, 0}) add(rows, {row[k][0], row[k][1], row[k][2], track_label(static_cast<int>(k))});
      for (auto& r : g1_sty_track_sounds(chunk_alt)) add(rows, std::move(r));
      const Bytes main = payload_of(chunk_main, true);
      track_record_rows(bytes::view(main), rows);
    } else if (cat == "PAD") {
      const Bytes main = payload_of(chunk_main, true);
      track_record_rows(bytes::view(main), rows);
    } else if (cat == "PRF") {
      const Bytes main = payload_of(chunk_main, true);
      const View d = bytes::view(main);
      for (int64_t i = find(d, KBD_HDR, 0); i >= 0 && i + KBD_BLOCK_SIZE <= static_cast<int64_t>(d.size());
           i = find(d, KBD_HDR, i + 1)) {
        const auto at = [&](int64_t k) { return int{d[static_cast<size_t>(i + k)]}; };
        if (at(11) >= static_cast<int>(PRF_TRACK_LABELS.size())) continue;
        // Keyboard-track rows are taken without the MSB filter.
        add(rows, {at(12), at(13), at(14), std::string(PRF_TRACK_LABELS[static_cast<size_t>(at(11))])});
      }
    }
  } catch (const std::exception& e) {
    logger()->debug("sound references of a {} item not read in full: {}", cat, e.what());
  }
  return rows;
}

std::vector<LabelledRef> entry_sound_refs(set_store::Entry& entry, std::string_view model) {
  if (entry.korf) {
    // A missing chunk reads as empty.
    const Bytes main = entry.korf->chunk_main.value_or(Bytes{});
    const Bytes alt = entry.korf->chunk_alt.value_or(Bytes{});
    return item_sound_refs(entry.cat, bytes::view(main), bytes::view(alt), model);
  }
  std::vector<LabelledRef> rows;
  try {
    // A leaf that cannot be loaded, or that does not start with the tree magic, gives no rows; a
    // failure while parsing is logged and returns the rows gathered so far.
    const auto raw = entry.load_tree_raw();
    if (!raw || raw->size() < pa5x_style::TREE_MAGIC.size() ||
        !std::equal(pa5x_style::TREE_MAGIC.begin(), pa5x_style::TREE_MAGIC.end(), raw->begin()))
      return rows;  // not a tree: nothing to read
    for (auto& s : pa5x_style::tree_sound_refs(bytes::view(*raw))) add(rows, {s.msb, s.lsb, s.program, s.label});
  } catch (const std::exception& e) {
    logger()->warn("sound references of \"{}\" not read: {}", entry.label(), e.what());
  }
  return rows;
}

// For example, MSB 121 with LSB 64 is a USER reference, while LSB 63 is not.
bool is_user_ref(int msb, int lsb) { return (msb == 121 || msb == 120) && lsb >= 64; }

std::shared_ptr<set_store::Entry> resolve_ref(const set_store::SetStore& set, const LabelledRef& ref) {
  // Builds the bank map on every call; where_used and unused_related build it once and reuse it.
  return resolve_in(set, set.user_sound_banks(), ref);
}

// Skips sound entries and the sound itself. Each entry appears once, with its distinct labels
// joined, so references under labels A and B give "A, B".
std::vector<Use> where_used(const set_store::SetStore& set, const std::shared_ptr<set_store::Entry>& sound) {
  std::vector<Use> uses;
  if (!sound) return uses;
  const BankMap banks = set.user_sound_banks();
  for (const auto& [bank, entry] : set.iter_entries()) {
    if (entry->cat == "PCG" || entry == sound) continue;
    std::vector<std::string> labels;
    for (const auto& ref : entry_sound_refs(*entry, set.model))
      if (resolve_in(set, banks, ref) == sound && std::find(labels.begin(), labels.end(), ref.label) == labels.end())
        labels.push_back(ref.label);
    if (!labels.empty()) uses.push_back({bank, entry, fmt::format("{}", fmt::join(labels, ", "))});
  }
  return uses;
}

// Candidates are the USER sounds that the removed non-PCG entries resolve to. A candidate is
// reported only when no non-PCG entry still listed by iter_entries resolves to it (compared by
// pointer) and owner_of finds its bank.
std::vector<set_store::BankEntry> unused_related(const set_store::SetStore& set,
                                                 const std::vector<std::shared_ptr<set_store::Entry>>& removed) {
  const BankMap banks = set.user_sound_banks();
  std::vector<std::shared_ptr<set_store::Entry>> candidates;
  for (const auto& e : removed) {
    if (!e || e->cat == "PCG") continue;
    for (const auto& ref : entry_sound_refs(*e, set.model))
      if (auto sound = resolve_in(set, banks, ref);
          sound && std::find(candidates.begin(), candidates.end(), sound) == candidates.end())
        candidates.push_back(std::move(sound));
  }
  std::vector<set_store::BankEntry> out;
  if (candidates.empty()) return out;
  std::set<const set_store::Entry*> used;
  for (const auto& [bank, entry] : set.iter_entries()) {
    if (entry->cat == "PCG") continue;
    for (const auto& ref : entry_sound_refs(*entry, set.model))
      if (auto sound = resolve_in(set, banks, ref)) used.insert(sound.get());
  }
  for (const auto& sound : candidates)
    if (!used.contains(sound.get()))
      if (auto bank = set.owner_of(sound)) out.emplace_back(std::move(bank), sound);
  return out;
}

int repoint_item(std::string_view cat, Bytes& chunk_main, Bytes& chunk_alt, const std::vector<Repoint>& map) {
  // Only plain, non-empty chunks are patched, since compressed bytes cannot be edited in place;
  // STY patches settings in the alt chunk and track records in the main chunk, PAD only track
  // records and PRF only keyboard tracks.
  if (map.empty()) return 0;
  std::vector<Place> places;
  const bool main_plain = !chunk_main.empty() && !is_compressed(bytes::view(chunk_main));
  const bool alt_plain = !chunk_alt.empty() && !is_compressed(bytes::view(chunk_alt));
  if (cat == "STY") {
    if (alt_plain) style_settings_places(chunk_alt, places);
    if (main_plain) track_record_places(chunk_main, places);
  } else if (cat == "PAD") {
    if (main_plain) track_record_places(chunk_main, places);
  } else if (cat == "PRF") {
    if (main_plain) performance_places(chunk_main, places);
  }
  return rewrite(places, map);
}

int repoint_entry(set_store::Entry& entry, const std::vector<Repoint>& map) {
  if (map.empty()) return 0;
  if (entry.korf) {
    // Works on copies and writes back only when something changed, and only into chunks that were
    // present, so an absent chunk stays absent.
    Bytes main = entry.korf->chunk_main.value_or(Bytes{});
    Bytes alt = entry.korf->chunk_alt.value_or(Bytes{});
    const int changed = repoint_item(entry.cat, main, alt, map);
    if (changed > 0) {
      if (entry.korf->chunk_main) entry.korf->chunk_main = std::move(main);
      if (entry.korf->chunk_alt) entry.korf->chunk_alt = std::move(alt);
    }
    return changed;
  }
  // Errors from loading the leaf or from parsing the tree are not caught here and reach the
  // caller.
  const auto raw = entry.load_tree_raw();
  if (!raw || raw->size() < pa5x_style::TREE_MAGIC.size() ||
      !std::equal(pa5x_style::TREE_MAGIC.begin(), pa5x_style::TREE_MAGIC.end(), raw->begin()))
    return 0;  // not a tree: it stores no references
  auto leaves = pa5x_style::leaves(bytes::view(*raw));
  int changed = 0;
  for (auto& leaf : leaves) {
    // Only sounds leaves are parsed; a leaf is rebuilt only when one of its rows changed, and the
    // tree is rebuilt into tree_raw only when the total is above zero.
    if (!pa5x_style::is_sounds_leaf(leaf.path)) continue;
    auto rows = pa5x_style::sounds_rows(bytes::view(leaf.data));
    int here = 0;
    for (auto& row : rows) {
      const LabelledRef now{row.msb, row.lsb, row.program, row.label};
      const auto it = std::find_if(map.begin(), map.end(), [&](const Repoint& r) { return r.from == now; });
      if (it == map.end()) continue;
      row.msb = it->to.msb;
      row.lsb = it->to.lsb;
      row.program = it->to.program;
      ++here;
    }
    if (here == 0) continue;
    leaf.data = pa5x_style::sounds_leaf(rows);
    changed += here;
  }
  if (changed > 0) entry.tree_raw = set_store::SharedBytes(pa5x_style::tree(leaves));
  return changed;
}

}  // namespace vantor::formats::sound_refs
