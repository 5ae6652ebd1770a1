/*
 * Decodes stored styles into Style records, renders one part and chord sequence of a style into a
 * tick-ordered Render of note and control messages, and picks each track's sound and General MIDI
 * preview. decode_entry is the entry point: entries without korf data go to the Pa5X reader;
 * otherwise the main chunk is unpacked and decode_payload reads the patterns block and then the
 * element blocks, and the alternate chunk supplies tempo and track volumes. Rendering maps a part
 * slot to an element through stored_slots and element_for_var, then repeats each sequence item's
 * pattern between its start and stop markers. One step budget is shared by every sequence a single
 * call tries. Track sounds come from the element sound table, else the element's track rows, else
 * a first-generation track list; the recorded-part helpers render parts to see which tracks play
 * notes.
 */
#include "vantor/style_render.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "vantor/bytes.h"
#include "vantor/formats/sound_refs.h"
#include "vantor/log.h"
#include "vantor/numeric.h"
#include "vantor/pa5x_style.h"
#include "vantor/text.h"

namespace vantor::style_render {

EventStreamError::~EventStreamError() = default;

namespace {

namespace sound_refs = formats::sound_refs;
using bytes::u8_at;

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.style_render"); }

// Whether the bytes at `p` are `want` (false where the data end first).
bool bytes_equal(View d, int64_t p, std::span<const std::uint8_t> want) {
  if (!bytes::fits(d, p, static_cast<int64_t>(want.size()))) return false;
  return std::equal(want.begin(), want.end(), d.begin() + p);
}
bool bytes_equal(View d, int64_t p, std::initializer_list<std::uint8_t> want) {
  // Wraps the list as a span so that callers can pass a literal byte list such as {0, 0, 0}
  // directly.
  return bytes_equal(d, p, std::span<const std::uint8_t>(want.begin(), want.size()));
}

// The first offset >= from where `want` lies wholly before `until` (and
// inside the data), or -1.
int64_t find_bytes(View d, std::span<const std::uint8_t> want, int64_t from, int64_t until) {
  const int64_t size = static_cast<int64_t>(d.size());
  const int64_t w = static_cast<int64_t>(want.size());
  // Last start at which all of `want` still fits: with 10 bytes of data, `until` 20 and a 4-byte
  // pattern, stop is 6, so the match can cover bytes 6 to 9 and no further. A negative `from` is
  // raised to 0.
  const int64_t stop = std::min(until, size) - w;  // last start that fits
  for (int64_t i = std::max<int64_t>(from, 0); i <= stop; ++i)
    if (d[static_cast<size_t>(i)] == want[0] && std::equal(want.begin(), want.end(), d.begin() + i)) return i;
  return -1;
}

// A big-endian u16 of the bytes present (0 for none).
std::uint32_t u16_present(View d, int64_t p) {
  std::uint32_t v = 0;
  for (int64_t k = 0; k < 2; ++k) {
    // Missing bytes are skipped rather than counted as zero: when only one byte 0x12 is present
    // the result is 0x12, not 0x1200.
    if (p + k < 0 || p + k >= static_cast<int64_t>(d.size())) break;
    v = (v << 8) | d[static_cast<size_t>(p + k)];
  }
  return v;
}

std::string latin1_to_utf8(View name) {
  std::string out;
  out.reserve(name.size());
  for (std::uint8_t b : name) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Every byte from 0x80 up becomes a two-byte UTF-8 sequence: 0xE9 gives 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

bool has_note_on(const Render& r) {
  // Only status 0x90 counts. render_sequence emits 0x90 only for a velocity above 0.
  return std::any_of(r.events.begin(), r.events.end(), [](const RenderEvent& e) { return e.msg[0] == 0x90; });
}

// Whether a pattern event adds a message to a render.
bool plays(const StyleEvent& ev) {
  // Kinds 0 and 1 become note messages and need a note byte and a value. Kind 3 with one argument
  // is a control change, except controllers 0 and 32 (bank select), 7 (volume) and 120 and above
  // (channel mode), which are left out of renders.
  if ((ev.kind == 0 || ev.kind == 1) && !ev.args.empty() && ev.value >= 0) return true;
  if (ev.kind == 3 && ev.args.size() == 1 && ev.value >= 0) {
    const int cc = ev.args[0];
    return cc != 0 && cc != 7 && cc != 32 && cc < 120;
  }
  return false;
}

// The work one render may do besides its messages (event visits and
// repetitions), shared by every chord sequence it tries; a corrupt length
// would otherwise loop for a very long time.
constexpr int64_t MAX_RENDER_STEPS = int64_t{1} << 19;

// The tick range an item plays over, end excluded; `item` indexes the sequence's items.
struct Span {
  int item = 0;
  int64_t start = 0;
  int64_t end = 0;
};

// `steps` counts the work done so far by the render this sequence is part
// of; the sequence stops (and says so in `cut`) once it reaches
// MAX_RENDER_STEPS or has MAX_RENDER_MESSAGES messages.
Render render_sequence(const Style& style, int var, int seq, int64_t& steps) {
  // A Pa5X style returns a copy of its ready part. `seq` and `steps` are ignored, and an unknown
  // slot gives an empty one-bar Render.
  if (style.pa5x) {
    auto it = style.renders.find(var);
    return it != style.renders.end() ? it->second : Render{};
  }
  const auto el = element_for_var(style, var);
  // A slot with no element, or an element index past the list, renders as an empty Render.
  if (!el || *el < 0 || static_cast<size_t>(*el) >= style.elements.size()) return Render{};
  const Element* used = &style.elements[static_cast<size_t>(*el)];
  // An element without sequences borrows the first element that has any, together with that
  // element's track table.
  if (used->seqs.empty()) {
    used = nullptr;
    for (const auto& e : style.elements)
      if (!e.seqs.empty()) {
        used = &e;
        break;
      }
    if (!used) return Render{};
  }
  // A sequence number out of range falls back to sequence 0.
  const Sequence& sq = static_cast<size_t>(seq) < used->seqs.size() ? used->seqs[static_cast<size_t>(seq)]
                                                                    : used->seqs[0];

  // Spans of the items, from their start and stop markers.
  std::vector<std::pair<int, int64_t>> running;  // item -> start, in opening order
  std::vector<Span> spans;
  // Only meta events of type 0x7E with at least two more bytes mark items: action 3 starts item
  // args[2], action 4 stops it. A second start for an open item moves its start instead of opening
  // a second span, and a stop without a start is ignored. Example: start of item 2 at 0 and stop
  // at 768 give span {2, 0, 768}.
  for (const auto& ev : sq.events) {
    if (ev.kind != 9 || ev.args.size() < 3 || ev.args[0] != 0x7E) continue;
    const int action = ev.args[1];
    const int item = ev.args[2];
    auto it = std::find_if(running.begin(), running.end(), [&](const auto& r) { return r.first == item; });
    if (action == 3) {
      if (it != running.end())
        it->second = ev.tick;
      else
        running.emplace_back(item, ev.tick);
    } else if (action == 4 && it != running.end()) {
      spans.push_back({item, it->second, ev.tick});
      running.erase(it);
    }
  }
  // Items still open at the end of the stream run to the sequence length, in the order they were
  // opened.
  for (const auto& [item, start] : running) spans.push_back({item, start, sq.ticks});

  Render out;
  out.ticks = sq.ticks;
  out.tracks = used->tracks;
  // The budget may already be spent by sequences tried earlier in the same call, in which case
  // nothing is rendered.
  bool capped = steps >= MAX_RENDER_STEPS;
  for (const auto& span : spans) {
    if (capped) break;
    const auto item = static_cast<size_t>(span.item);
    // Items with no pattern id skip; this happens when decode_payload's pattern table ran out
    // before this item.
    if (item >= sq.items.size() || item >= sq.pattern_ids.size()) continue;
    const int track = sq.items[item].track & 7;
    const int pid = sq.pattern_ids[item];
    // Pattern ids count from 1; 0 or an id past the list is skipped.
    if (pid < 1 || static_cast<size_t>(pid) > style.patterns.size()) continue;
    const Pattern& pat = style.patterns[static_cast<size_t>(pid - 1)];
    // A zero or negative length would never advance `rep`, and a pattern that plays nothing would
    // only spend budget over a long span.
    if (pat.ticks <= 0) continue;
    if (std::none_of(pat.events.begin(), pat.events.end(), plays)) continue;  // nothing to repeat
    // Notes switched on and not yet off in this span; they get a note-off at the span end.
    std::set<int> held;
    // The pattern repeats every pat.ticks from the span start: a span 0 to 1536 with a 384-tick
    // pattern repeats at 0, 384, 768 and 1152.
    for (int64_t rep = span.start; rep < span.end && !capped; rep += pat.ticks) {
      // Each repetition costs one step, and each event visited costs one more, whether or not it
      // plays.
      if (++steps > MAX_RENDER_STEPS) {
        capped = true;
        break;
      }
      for (const auto& ev : pat.events) {
        const int64_t tick = rep + ev.tick;
        // parse_events gives events whose ticks never decrease, so the first event at or past the
        // span end ends this repetition.
        if (tick >= span.end) break;
        // The message cap is checked before the event is known to play, so the render stops as
        // soon as the list is full.
        if (++steps > MAX_RENDER_STEPS || static_cast<int64_t>(out.events.size()) >= MAX_RENDER_MESSAGES) {
          capped = true;
          break;
        }
        if (!plays(ev)) continue;
        const auto a0 = static_cast<std::uint8_t>(ev.args[0]);
        const auto value = static_cast<std::uint8_t>(ev.value);
        if (ev.kind == 3) {
          out.events.push_back({tick, track, {0xB0, a0, value}});
        } else if (ev.kind == 1 && ev.value > 0) {
          out.events.push_back({tick, track, {0x90, a0, value}});
          held.insert(a0);
          ++out.notes;
        } else {
          out.events.push_back({tick, track, {0x80, a0, 0}});
          held.erase(a0);
        }
      }
    }
    // Held notes get their offs at the span end in ascending note order, since `held` is a set.
    for (int note : held) out.events.push_back({span.end, track, {0x80, static_cast<std::uint8_t>(note), 0}});
  }
  out.cut = capped;
  if (capped)
    logger()->warn("style \"{}\", part {}: the loop was cut at {} messages (the stored lengths are not plausible)",
                   style.name, part_label(var), out.events.size());
  // Within one tick note-offs move ahead of everything else, and the stable sort keeps stored
  // order otherwise. This way a note that stops and restarts on the same tick is not silenced by
  // its own off.
  std::stable_sort(out.events.begin(), out.events.end(), [](const RenderEvent& a, const RenderEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return (a.msg[0] == 0x80) && (b.msg[0] != 0x80);
  });
  // A cut loop ends with the bar of its last message, so that it plays as a
  // loop rather than as one pass followed by a silence of the stored length.
  if (capped && !out.events.empty()) {
    constexpr int64_t bar = 4 * TPB;
    const int64_t last = std::max<int64_t>(out.events.back().tick, 0);
    // Example: last message at tick 2000 with a bar of 1536 gives (1 + 1) * 1536 = 3072 ticks, but
    // never more than the stored length. A negative last tick counts as 0.
    out.ticks = std::min(out.ticks, (last / bar + 1) * bar);
  }
  return out;
}

// Word tables of the General MIDI preview.
using detail::WordRow;
// Each row pairs name fragments with a kit program number, the same numbers GS_KITS lists. word()
// returns the value of the first row holding any fragment, so row order decides: a name with both
// "jazz" and "brush" gets 40.
const std::vector<WordRow>& kit_words() {
  static const std::vector<WordRow> t = {
      {{"brush"}, 40},
      {{"jazz"}, 32},
      {{"orch", "timpan", "symph"}, 48},
      {{"808", "909", "tr-", "hip", "rap", "trap"}, 25},
      {{"elec", "techno", "dance", "house", "edm", "dj", "club", "synth"}, 24},
      {{"power", "rock", "metal", "heavy", "big"}, 16},
      {{"room", "studio", "live", "real", "ambient"}, 8},
  };
  return t;
}
// Only whether some fragment matches is used (gm_preview tests has_value), so the value 1 is never
// read.
const std::vector<WordRow>& perc_words() {
  static const std::vector<WordRow> t = {
      {{"perc", "drum", " kit", "tapan", "tupan", "dajre", "def ", "defi", "darbuk", "tarabuk", "doumbek", "daouli",
        "davul", "bongo", "conga", "tabla", "shaker", "tamburin", "loop"},
       1},
  };
  return t;
}
// Bass program numbers by name. A name matching none gets 33 from gm_preview.
const std::vector<WordRow>& bass_words() {
  static const std::vector<WordRow> t = {
      {{"fretless", "fretl"}, 35},
      {{"slap"}, 36},
      {{"pick"}, 34},
      {{"synth", "syn ", "moog", "808", "sub"}, 38},
      {{"acou", "upright", "contra", "double", "kontra", "jazz"}, 32},
      {{"finger", "electric", "e.bass", "e-bass"}, 33},
  };
  return t;
}
// Earlier rows win here too: "Piano Strings" gives 48, because the strings row comes before the
// piano row.
const std::vector<WordRow>& gm_words() {
  static const std::vector<WordRow> t = {
      {{"bouz", "buzuk", "saz", "baglam", "tambur", "laout", "laoyt", "lauto", "oud", " ud ", "mandol", "banjo",
        "tzour", "cifteli", "lute", "bozuk", "tambura", "jura", "cura", "sitar", "kanun", "qanun"},
       105},
      {{"clar", "klar"}, 71},
      {{"accord", "acord", "harmonik", "fisarm", "harmon", "hamon", "bayan", "musette"}, 21},
      {{"violin", "viol", "kemen", "lyra", "lira", "fiddle", "cemane", "keman", "lijer"}, 40},
      {{"cello"}, 42},
      {{"string", "str ", "ens", "orch"}, 48},
      {{"harp"}, 46},
      {{"piano", "pno", "ep ", "e.p", "rhodes", "grand"}, 0},
      {{"organ", "org "}, 16},
      {{"nylon", "spanish", "flamenco"}, 24},
      {{"jazz gt", "jazzg"}, 26},
      {{"dist", "overdr", "rock gt"}, 30},
      {{"guitar", "gtr", "gitar", "kitar", "git ", "gt "}, 25},
      {{"flute", "flaut", "fyell", "kaval", "ney", "floy", "frula", "pipe", "whistle", "duduk"}, 73},
      {{"trump", "trp", "truba"}, 56},
      {{"trombon"}, 57},
      {{"sax"}, 65},
      {{"brass", "horn", "limen"}, 61},
      {{"choir", "voice", "vox", "aah", "ooh", "vocal"}, 52},
      {{"zurna", "zurla", "gajd", "gaida", "gayda", "oboe", "mey", "shawm"}, 68},
      {{"santur", "cimb", "tsimb", "dulcim", "tsambal"}, 15},
      {{"marimba"}, 12},
      {{"vibra"}, 11},
      {{"bell", "glock"}, 9},
      {{"pad", "warm"}, 88},
      {{"lead", "saw", "square"}, 81},
      {{"synth", "syn "}, 81},
  };
  return t;
}

// The kit program numbers gm_preview keeps from a stored msb 120 sound; any other program gives
// kit 0.
constexpr std::array<int, 8> GS_KITS = {0, 8, 16, 24, 25, 32, 40, 48};
// Fallback program per track for sounds with lsb 64 or above whose name matches no gm_words row.
constexpr std::array<int, 8> ROLE_GM = {0, 0, 0, 25, 21, 105, 71, 48};
// Fixed program per track returned by gm_role for tracks 2 to 7.
constexpr std::array<int, 8> PA5X_ROLE_GM = {0, 0, 33, 25, 0, 48, 4, 89};
// Notes above the General MIDI drum range cycle through these 18 notes.
constexpr std::array<int, 18> GM_PERC_HI = {62, 63, 64, 60, 61, 65, 66, 82, 54, 56, 70, 69, 75, 76, 77, 67, 68, 58};

}  // namespace

// --- Event stream ---------------------------------------------------------

ParsedStream parse_events(View blk, std::optional<int64_t> limit) {
  // A limit is clamped to 0 through the block size. Bytes after it are not read, so a stream cut
  // by the limit ends with EventStreamError.
  const int64_t size = static_cast<int64_t>(blk.size());
  const int64_t end = limit ? std::clamp<int64_t>(*limit, 0, size) : size;
  auto at = [&](int64_t i) { return blk[static_cast<size_t>(i)]; };
  ParsedStream out;
  out.events.reserve(static_cast<size_t>(end / 3));  // an event takes three bytes or so
  int64_t p = 0;
  int64_t t = 0;
  while (p < end) {
    const std::uint8_t b = at(p);
    int64_t q = p;
    // Byte 0x09 starts a meta event: a type byte, a big-endian 16-bit length, then that many data
    // bytes. Type 0x2F ends the stream.
    if (b == 0x09) {
      // A meta header cut short by the end also ends in the "no end-of-track" error.
      if (p + 4 > end) break;
      const std::uint8_t type = at(p + 1);
      const int64_t len = (int64_t{at(p + 2)} << 8) | at(p + 3);
      if (type == 0x2F) {
        if (out.events.capacity() > 2 * out.events.size() + 16) out.events.shrink_to_fit();
        // `ticks` is the time of the end marker. `end` is the offset just past the marker and its
        // data, which decode_payload uses to find the item list after the stream.
        out.ticks = t;
        out.end = p + 4 + len;
        return out;
      }
      StyleEvent ev{.tick = t, .kind = 9};
      ev.args.push_back(type);
      const View data = bytes::slice(blk, p + 4, len);
      ev.args.insert(ev.args.end(), data.begin(), data.end());
      out.events.push_back(std::move(ev));
      q = p + 4 + len;
    } else if (b < 0x80) {
      int64_t j = p + 1;
      while (j < end && at(j) < 0x80 && j - p <= 3) ++j;
      StyleEvent ev{.tick = t, .kind = b};
      ev.args.assign(blk.begin() + p + 1, blk.begin() + j);
      if (j < end && at(j) >= 0x80) {
        ev.value = at(j) & 0x7F;
        q = j + 1;
      } else {
        q = j;
      }
      out.events.push_back(std::move(ev));
    }
    // The delta time follows as a run of bytes with the high bit set, seven bits each, most
    // significant first: 83 80 gives 3 * 128 + 0 = 384. Both the delta and the running time stop
    // at MAX_TICK. A byte of 0x80 or above where an event should start is read as delta only.
    int64_t dt = 0;
    while (q < end && at(q) >= 0x80) {
      dt = std::min(dt * 128 + (at(q) & 0x7F), MAX_TICK);
      ++q;
    }
    t = std::min(t + dt, MAX_TICK);
    // Guards the loop: a step that consumed no byte would repeat forever.
    if (q == p) throw EventStreamError("event stream stalled");
    p = q;
  }
  throw EventStreamError("no end-of-track");
}

// --- Chunks and decoding --------------------------------------------------

namespace detail {

std::uint32_t u32(View d, int64_t p) {
  // Like u16_present over four bytes: bytes past either end are skipped, so short data gives a
  // value made of fewer bytes.
  std::uint32_t v = 0;
  for (int64_t k = 0; k < 4; ++k) {
    if (p + k < 0 || p + k >= static_cast<int64_t>(d.size())) break;
    v = (v << 8) | d[static_cast<size_t>(p + k)];
  }
  return v;
}

std::pair<Bytes, Bytes> chunks(const set_store::Entry& entry) {
  // An entry without korf data, or a missing chunk, yields empty bytes.
  if (!entry.korf) return {};
  return {entry.korf->chunk_main.value_or(Bytes{}), entry.korf->chunk_alt.value_or(Bytes{})};
}

std::optional<Bytes> unpack(View ch, bool main) {
  try {
    // Any failure while decoding the chunk becomes nullopt and is only logged at debug level.
    return sound_refs::g1_decoded(ch, main);
  } catch (const std::exception& e) {
    logger()->debug("cannot unpack a chunk: {}", e.what());
    return std::nullopt;
  }
}

int64_t find_patterns_block(View d) {
  // Byte 16 holds the name length, so the search starts right after the name and looks at most 400
  // bytes on. A block is a 0x02 byte with 01 00 00 08 eight bytes later. Example: a name length of
  // 10 searches from 27 to min(427, size - 16).
  if (d.size() <= 16) return -1;
  const int64_t s = 17 + d[16];
  const int64_t stop = std::min<int64_t>(s + 400, static_cast<int64_t>(d.size()) - 16);
  for (int64_t i = s; i < stop; ++i)
    if (d[static_cast<size_t>(i)] == 0x02 && bytes_equal(d, i + 8, {0x01, 0x00, 0x00, 0x08})) return i;
  return -1;
}

std::vector<TrackRow> track_record(View d, int64_t a, int64_t b) {
  std::vector<TrackRow> rows;
  // Each row found becomes volume, msb, lsb, program. When no record is found strictly inside a to
  // b, the element has no rows.
  if (const auto rec = sound_refs::find_track_record(d, a, b, /*strict=*/true))
    for (const auto& r : rec->rows) rows.push_back({r[0], r[1], r[2], r[3]});
  return rows;
}

std::optional<int> word(std::string_view name, std::span<const WordRow> table) {
  // The lower-cased name is padded with spaces, so fragments with spaces such as " ud " or "syn "
  // also match at the start or end: "Ud" becomes " ud " and matches.
  const std::string probe = " " + text::lower(name) + " ";
  for (const auto& row : table)
    for (auto w : row.words)
      if (probe.find(w) != std::string::npos) return row.value;
  return std::nullopt;
}

}  // namespace detail

namespace {

std::shared_ptr<Style> decode_payload(View d) {
  using detail::u32;
  const int64_t size = static_cast<int64_t>(d.size());
  // Payloads shorter than 64 bytes are rejected, as are those without a patterns block.
  if (size < 64) return nullptr;
  const int n = d[16];
  auto style = std::make_shared<Style>();
  style->name = latin1_to_utf8(bytes::slice(d, 17, n));
  // The tempo byte follows the name. decode_entry later overwrites it with the alternate chunk's
  // tempo, or 0.
  style->tempo = u8_at(d, 17 + n);
  const int64_t pb = detail::find_patterns_block(d);
  if (pb < 0) return nullptr;
  // The block's size field at +4 counts from +8, so pend is the first byte after the patterns
  // block.
  const int64_t pend = pb + 8 + int64_t{u32(d, pb + 4)};
  // Pattern count at +16 and table length at +18, then the table of 16-bit pattern ids. The table
  // gives one id per sequence item, in order across all sequences of all elements.
  const std::uint32_t npat = u16_present(d, pb + 16);
  const std::uint32_t ntab = u16_present(d, pb + 18);
  std::vector<int> table(ntab);
  for (std::uint32_t k = 0; k < ntab; ++k) table[k] = static_cast<int>(u16_present(d, pb + 20 + 2 * int64_t{k}));

  // The first pattern starts at +16 plus the header length stored at +12.
  int64_t p = pb + 16 + int64_t{u32(d, pb + 12)};
  while (style->patterns.size() < npat && p < pend) {
    // Every pattern header has 0x08 at +3; any other byte rejects the whole style.
    if (u8_at(d, p + 3) != 0x08) return nullptr;
    const int64_t s = u32(d, p + 4);
    const int64_t ticks = u32(d, p + 8);
    // The size at +4 counts from +8, so the events run from +16 to +8 + s, that is s - 8 bytes.
    // Stream errors here reach decode_style, which rejects the style.
    auto parsed = parse_events(bytes::slice(d, p + 16, p + 8 + s - (p + 16)));
    style->patterns.push_back({.kind = int{u8_at(d, p)} - 2, .ticks = ticks, .events = std::move(parsed.events)});
    p += 8 + s;
  }
  // A block ending before the stated number of patterns rejects the style.
  if (style->patterns.size() != npat) return nullptr;

  static constexpr std::array<std::uint8_t, 4> SEQ_MARK = {0x03, 0x00, 0x00, 0x08};
  p = pend;
  size_t x = 0;
  bool broken = false;
  // Element blocks follow the patterns block back to back, each starting 03 00 00 00 with its size
  // at +4 counting from +8.
  while (!broken && p + 8 <= size && d[static_cast<size_t>(p)] == 0x03 && bytes_equal(d, p + 1, {0, 0, 0})) {
    const int64_t eend = p + 8 + int64_t{u32(d, p + 4)};
    Element el;
    el.tracks = detail::track_record(d, p, eend);
    int64_t q = find_bytes(d, SEQ_MARK, p + 8, eend);
    while (q >= 0 && q + 16 <= eend && u8_at(d, q) == 0x03 && u8_at(d, q + 2) == 0x00 && u8_at(d, q + 3) == 0x08) {
      const int64_t s = u32(d, q + 4);
      const int64_t ticks = u32(d, q + 8);
      const int64_t send = q + 8 + s;
      // A size below 8 would give a negative stream length, and a sequence running past its
      // element ends the element.
      if (s < 8 || send > eend) break;
      ParsedStream parsed;
      try {
        parsed = parse_events(bytes::slice(d, q + 16, send - (q + 16)));
      } catch (const EventStreamError&) {
        broken = true;
        break;
      }
      const int64_t pos = q + 16 + parsed.end;
      // After the stream's end marker come a count byte m and m pairs of item kind and track byte.
      const int m = u8_at(d, pos);
      Sequence sq{.ticks = ticks};
      for (int k = 0; k < m; ++k) sq.items.push_back({u8_at(d, pos + 1 + 2 * k), u8_at(d, pos + 2 + 2 * k)});
      // `x` runs through the pattern table across every sequence read so far. When the table runs
      // out, pattern_ids ends up shorter than items.
      for (int k = 0; k < m && x + static_cast<size_t>(k) < table.size(); ++k)
        sq.pattern_ids.push_back(table[x + static_cast<size_t>(k)]);
      sq.events = std::move(parsed.events);
      el.seqs.push_back(std::move(sq));
      x += static_cast<size_t>(m);
      q = send;
    }
    if (!broken) style->elements.push_back(std::move(el));
    p = eend;
  }
  // The style is kept only when its first element has at least one sequence.
  if (style->elements.empty() || style->elements.front().seqs.empty()) return nullptr;

  // The 16-bit mask just before the patterns block has bit i set for each stored slot i. Example:
  // 0x0035 sets bits 0, 2, 4 and 5, so with four elements mask_ok is true and slot 4 belongs to
  // element 2.
  const std::uint32_t mask = u16_present(d, pb - 2);
  std::vector<int> stored;
  for (int i = 0; i < 16; ++i)
    if (mask & (1u << i)) stored.push_back(i);
  const size_t count = style->elements.size();
  style->mask_ok = mask != 0 && stored.size() == count;
  if (*style->mask_ok) {
    style->slots = stored;
  } else if (mask != 0 && stored.size() > count && broken) {
    style->slots = std::vector<int>(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(count));
  } else {
    // Otherwise element i takes slot i and mask_ok is false.
    std::vector<int> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<int>(i);
    style->slots = order;
  }
  return style;
}

}  // namespace

bool chunk_playable(View ch) {
  if (ch.size() < 13) return false;
  // At least 13 bytes, and either compressed or with 0x10 at byte 3.
  return sound_refs::is_compressed(ch) || ch[3] == 0x10;
}

std::shared_ptr<Style> decode_style(std::optional<View> data) {
  if (!data) return nullptr;
  // Any exception while decoding, stream errors included, gives nullptr and a debug message.
  try {
    return decode_payload(*data);
  } catch (const std::exception& e) {
    logger()->debug("style payload not decoded: {}", e.what());
    return nullptr;
  }
}

std::optional<int> style_tempo(std::optional<View> chunk_alt) {
  const auto raw = detail::unpack(chunk_alt.value_or(View{}), false);
  if (!raw || raw->size() < 40) return std::nullopt;
  const View d = bytes::view(*raw);
  const int64_t size = static_cast<int64_t>(d.size());
  std::optional<int> t;
  // Four layouts are tried in order, and the first that matches supplies the byte: a marker at 12
  // gives byte 25, a marker at 20 gives byte 31.
  if (bytes_equal(d, 12, {0, 0, 0, 0x45})) {
    t = d[25];
  } else if (bytes_equal(d, 20, {0, 0, 0, 0x4D})) {
    t = d[31];
  } else {
    static constexpr std::array<std::uint8_t, 8> ONES = {1, 1, 1, 1, 1, 1, 1, 1};
    // Otherwise the first run of eight 1 bytes from offset 16 is used, if the eight bytes before
    // it are all below 16. The tempo then sits 17 bytes before the run: a run at 40 reads byte 23.
    // The i >= 17 test also rejects a run that was not found.
    const int64_t i = find_bytes(d, ONES, 16, size);
    bool pa4x = i >= 17;
    for (int64_t k = i - 8; pa4x && k < i; ++k) pa4x = d[static_cast<size_t>(k)] < 16;
    if (pa4x) {
      t = d[static_cast<size_t>(i - 17)];
    } else {
      static constexpr std::array<std::uint8_t, 5> MARK = {0x4C, 0, 0, 0, 0x0F};
      // The last resort is byte 7 after the first 4C 00 00 00 0F.
      const int64_t j = find_bytes(d, MARK, 0, size);
      if (j >= 0 && j + 7 < size) t = d[static_cast<size_t>(j + 7)];
    }
  }
  // Only 30 to 250 is accepted; anything else, or no match at all, gives nullopt.
  if (t && *t >= 30 && *t <= 250) return t;
  return std::nullopt;
}

std::optional<std::vector<int>> style_volumes(std::optional<View> chunk_alt) {
  if (!chunk_alt || chunk_alt->empty()) return std::nullopt;
  const auto raw = detail::unpack(*chunk_alt, false);
  if (!raw || raw->empty()) return std::nullopt;
  const View d = bytes::view(*raw);
  const int64_t size = static_cast<int64_t>(d.size());
  std::map<int, int> found;
  int64_t i = find_bytes(d, detail::TRK_HDR, 0, size);
  // Every occurrence of TRK_HDR is checked: track byte at +11 below 8, zero at +12, kind 2 or 3 at
  // +13, volume at +24 up to 127. The first hit for each track wins. An occurrence too near the
  // end is skipped, but the search goes on.
  while (i >= 0 && found.size() < 8) {
    if (i + 25 <= size) {
      const int track = d[static_cast<size_t>(i + 11)];
      const int kind = d[static_cast<size_t>(i + 13)];
      const int volume = d[static_cast<size_t>(i + 24)];
      if (track < 8 && d[static_cast<size_t>(i + 12)] == 0 && (kind == 2 || kind == 3) && !found.contains(track) &&
          volume <= 127)
        found[track] = volume;
    }
    i = find_bytes(d, detail::TRK_HDR, i + 1, size);
  }
  // All eight tracks must be found. The map orders the volumes by track 0 to 7.
  if (found.size() < 8) return std::nullopt;
  std::vector<int> out;
  for (const auto& [track, volume] : found) out.push_back(volume);
  return out;
}

std::shared_ptr<Style> decode_entry(set_store::Entry& entry) {
  if (!entry.korf) {
    // Entries without korf data are read as Pa5X styles from the raw tree.
    auto raw = entry.load_tree_raw();
    if (!raw || raw->empty()) return nullptr;
    return pa5x_style::decode(bytes::view(*raw));
  }
  const auto [main, alt] = detail::chunks(entry);
  if (!chunk_playable(bytes::view(main))) return nullptr;
  const auto data = detail::unpack(bytes::view(main), true);
  if (!data || data->empty()) return nullptr;
  auto style = decode_style(bytes::view(*data));
  if (!style) return nullptr;
  // tempo and volumes are replaced even when the alternate chunk yields nothing, with 0 and
  // nullopt.
  style->tempo = style_tempo(bytes::view(alt)).value_or(0);
  style->volumes = style_volumes(bytes::view(alt));
  return style;
}

// --- Track sounds -----------------------------------------------------------

namespace detail {

TrackSounds track_sounds_raw(const set_store::Entry& entry, const Style* style, int var) {
  TrackSounds out{};
  // A Pa5X style gets no sounds here. With a style, `var` is a slot mapped to its element, and a
  // slot without an element gives nothing; without a style, `var` is used as the element index.
  if (style && style->pa5x) return out;
  int64_t index = var;
  if (style) {
    const auto el = element_for_var(*style, var);
    if (!el) return out;
    index = *el;
  }
  bool read_ok = true;
  std::vector<std::vector<SoundRef>> table;
  try {
    const auto [main, alt] = chunks(entry);
    table = sound_refs::sty_vtr_elements(bytes::view(main), bytes::view(alt));
  } catch (const std::exception& e) {
    logger()->debug("element sound table not read: {}", e.what());
    read_ok = false;
  }
  if (read_ok && !table.empty()) {
    // An index past the sound table uses its first row. Entries equal to {0, 0, 0} count as unset.
    const auto& row = index >= 0 && static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)]
                                                                             : table.front();
    const size_t n = std::min<size_t>(row.size(), 8);
    const bool any = std::any_of(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n),
                                 [](const SoundRef& r) { return r != SoundRef{0, 0, 0}; });
    // When the table row names any sound, only the table is used.
    if (any) {
      for (size_t k = 0; k < n; ++k)
        if (row[k] != SoundRef{0, 0, 0}) out[k] = row[k];
      return out;
    }
  }
  // Otherwise the element's own track rows are used, skipping rows that are all zero or have any
  // value above 127.
  if (style && index >= 0 && static_cast<size_t>(index) < style->elements.size()) {
    const auto& tracks = style->elements[static_cast<size_t>(index)].tracks;
    for (size_t k = 0; k < std::min<size_t>(tracks.size(), 8); ++k) {
      const auto& r = tracks[k];
      const bool zero = r.msb == 0 && r.lsb == 0 && r.program == 0;
      if (!zero && std::max({r.msb, r.lsb, r.program}) <= 127) out[k] = SoundRef{r.msb, r.lsb, r.program};
    }
  }
  if (std::any_of(out.begin(), out.end(), [](const auto& s) { return s.has_value(); })) return out;
  // The first-generation list is tried only when nothing was found and the table was read yet came
  // back empty.
  if (!read_ok || !table.empty()) return out;
  try {
    const auto [main, alt] = chunks(entry);
    for (const auto& rec : sound_refs::g1_sty_track_sounds(bytes::view(alt))) {
      const auto it = std::find(sound_refs::STY_TRACK_LABELS.begin(), sound_refs::STY_TRACK_LABELS.end(), rec.label);
      // Each record goes to the position of its label in STY_TRACK_LABELS. The first unknown label
      // ends the list.
      if (it == sound_refs::STY_TRACK_LABELS.end()) break;
      out[static_cast<size_t>(it - sound_refs::STY_TRACK_LABELS.begin())] = SoundRef{rec.msb, rec.lsb, rec.program};
    }
  } catch (const std::exception& e) {
    logger()->debug("first-generation track list not read: {}", e.what());
  }
  return out;
}

}  // namespace detail

TrackSounds track_sounds(const set_store::Entry& entry, const Style* style, int var) {
  TrackSounds out = detail::track_sounds_raw(entry, style, var);
  if (!style || style->pa5x || !element_for_var(*style, var)) return out;
  std::map<int, TrackSummary> recorded;
  try {
    recorded = element_recorded(*style, var);
  } catch (const std::exception& e) {
    logger()->debug("recorded tracks not found: {}", e.what());
  }
  // Tracks that play notes in any sequence of the element but have no sound get SoundRef{0, 0, 0},
  // so they still appear. Failures while surveying are logged and leave the sounds unchanged.
  for (const auto& [track, summary] : recorded)
    if (track >= 0 && track < 8 && !out[static_cast<size_t>(track)]) out[static_cast<size_t>(track)] = SoundRef{0, 0, 0};
  return out;
}

TrackSounds track_sounds(const set_store::Entry& entry, const Style* style, int var, const Render& played) {
  TrackSounds out = detail::track_sounds_raw(entry, style, var);
  if (!style || style->pa5x || !element_for_var(*style, var)) return out;
  // Like the overload above, but only the note-ons of one given render mark tracks.
  for (int track : recorded_tracks(played))
    if (track >= 0 && track < 8 && !out[static_cast<size_t>(track)]) out[static_cast<size_t>(track)] = SoundRef{0, 0, 0};
  return out;
}

// --- Rendering --------------------------------------------------------------

std::vector<int> stored_slots(const Style& style) {
  // Without stored slots, element i stands for slot i.
  if (style.slots && !style.slots->empty()) return *style.slots;
  std::vector<int> out(style.elements.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int>(i);
  return out;
}

std::optional<int> element_for_var(const Style& style, int var) {
  const auto slots = stored_slots(style);
  // Returns the position of `var` among the slots: with slots {0, 2, 4, 5}, slot 4 is element 2
  // and slot 1 has none.
  const auto it = std::find(slots.begin(), slots.end(), var);
  if (it == slots.end()) return std::nullopt;
  return static_cast<int>(it - slots.begin());
}

// Four for every style; the argument is not read.
int variation_count(const Style&) { return 4; }

bool var_defined(const Style& style, int var) {
  if (style.pa5x) return style.renders.contains(var);
  return element_for_var(style, var).has_value();
}

Render render_variation(const Style& style, int var, int seq) {
  int64_t steps = 0;
  // With a negative seq, sequence 0 is tried first. Other sequences follow in order, all sharing
  // one budget, and the first with a note-on wins. If none has a note-on, sequence 0's render is
  // returned. A cut render ends the search, since the budget is spent.
  if (seq < 0 && !style.pa5x) {
    Render first = render_sequence(style, var, 0, steps);
    if (has_note_on(first) || first.cut) return first;
    const auto el = element_for_var(style, var);
    const size_t count = el && static_cast<size_t>(*el) < style.elements.size()
                             ? style.elements[static_cast<size_t>(*el)].seqs.size()
                             : 0;
    for (size_t q = 1; q < count; ++q) {
      try {
        Render r = render_sequence(style, var, static_cast<int>(q), steps);
        if (has_note_on(r)) return r;
        if (r.cut) break;  // the work allowed is used up
      } catch (const std::exception& e) {
        logger()->debug("chord sequence {} not rendered: {}", q, e.what());
      }
    }
    return first;
  }
  // A seq past the element's sequences renders sequence 0 (see render_sequence). For a Pa5X style,
  // seq is ignored.
  return render_sequence(style, var, std::max(seq, 0), steps);
}

std::set<int> recorded_tracks(const Render& render) {
  std::set<int> out;
  for (const auto& e : render.events)
    if (e.msg[0] == 0x90) out.insert(e.track);
  return out;
}

Meter meter_for(int64_t ticks) {
  // A multiple of 1536 ticks is 4/4 and a multiple of 1152 is 3/4: 2304 gives 3/4, 4608 gives 4/4.
  // Zero or any other length is 4/4.
  if (ticks != 0 && ticks % (4 * TPB) == 0) return {4, 4};
  if (ticks != 0 && ticks % (3 * TPB) == 0) return {3, 4};
  return {4, 4};
}

std::string bbt(int64_t tick, int beats_per_bar, int tpb) {
  const int64_t bar_len = int64_t{beats_per_bar} * tpb;
  // Floor division keeps negative ticks consistent: with 4 beats and tpb 384, tick 1000 gives
  // "001.03.232" and tick -1 gives "000.04.383".
  const int64_t bar = numeric::floor_div(tick, bar_len);
  const int64_t rem = numeric::floor_mod(tick, bar_len);
  return fmt::format("{:03}.{:02}.{:03}", bar + 1, rem / tpb + 1, rem % tpb);
}

// --- General MIDI / GS preview ---------------------------------------------

std::optional<PreviewChoice> gm_preview(const std::optional<SoundRef>& sound, int track, std::string_view user_name) {
  if (!sound) return std::nullopt;
  const auto [msb, lsb, pc] = *sound;
  // A sound with msb 121 and lsb 64 or above on a track past 2 counts as a kit when the user name
  // has a percussion word.
  const bool user_perc = msb == 121 && lsb >= 64 && track > 2 && detail::word(user_name, perc_words()).has_value();
  // Tracks 0 and 1, msb 120 and such user sounds become kits. The kit comes from the name words if
  // any match, else from the stored program when it is msb 120, lsb below 64 and listed in
  // GS_KITS, else 0.
  if (track < 2 || msb == 120 || user_perc) {
    if (auto set = detail::word(user_name, kit_words())) return PreviewChoice{true, *set};
    const bool gs = std::find(GS_KITS.begin(), GS_KITS.end(), pc) != GS_KITS.end();
    return PreviewChoice{true, msb == 120 && lsb < 64 && gs ? pc : 0};
  }
  if (track == 2) {
    // The bass track keeps a stored program of 32 to 39 when lsb is below 64; otherwise it takes
    // the name's bass word, or 33.
    if (lsb < 64 && pc >= 32 && pc <= 39) return PreviewChoice{false, pc};
    return PreviewChoice{false, detail::word(user_name, bass_words()).value_or(33)};
  }
  // Other tracks with lsb below 64 keep their program. Otherwise the name's word decides, then
  // ROLE_GM.
  if (lsb < 64) return PreviewChoice{false, pc & 0x7F};
  if (auto p = detail::word(user_name, gm_words())) return PreviewChoice{false, *p};
  return PreviewChoice{false, track >= 0 && track < 8 ? ROLE_GM[static_cast<size_t>(track)] : 0};
}

PreviewChoice gm_role(int track) {
  // Throws for any track outside 0 to 7.
  if (track < 0 || track > 7) throw std::out_of_range(fmt::format("gm_role: no style track {}", track));
  if (track < 2) return {true, 0};
  return {false, PA5X_ROLE_GM[static_cast<size_t>(track)]};
}

int gm_drum_note(int n) {
  if (n >= GM_DRUM_LO && n <= GM_DRUM_HI) return n;
  if (n < GM_DRUM_LO) {
    // Notes below the range map to 36 up to note 12, to 38 from 13 to 20, and otherwise to 37.
    if (n <= 12) return 36;
    if (n <= 20) return 38;
    return 37;
  }
  // Notes above the range cycle through GM_PERC_HI from note 88: notes 88 and 106 both give 62.
  return GM_PERC_HI[static_cast<size_t>(numeric::floor_mod(n - 88, 18))];
}

Render gm_remap_render(const Render& render, const std::set<int>& kit_tracks) {
  Render out = render;
  // Only note-on and note-off messages on the listed tracks change; control changes keep their
  // bytes.
  for (auto& e : out.events)
    if (kit_tracks.contains(e.track) && (e.msg[0] == 0x80 || e.msg[0] == 0x90))
      e.msg[1] = static_cast<std::uint8_t>(gm_drum_note(e.msg[1]));
  return out;
}

// --- Recorded parts ----------------------------------------------------------

std::string part_label(int slot) {
  if (slot >= 0 && slot < static_cast<int>(PART_NAMES.size())) return std::string(PART_NAMES[static_cast<size_t>(slot)]);
  // Slots without a name count from 1: slot -1 gives "PART 0".
  return fmt::format("PART {}", int64_t{slot} + 1);
}

bool intro_recorded(const Style& style, int slot) {
  try {
    // Uses the automatic sequence choice, so a part counts as recorded if any of its sequences has
    // a note-on; a failing render counts as not recorded.
    return !recorded_tracks(render_variation(style, slot)).empty();
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<int> player_parts(const Style& style) {
  // Parts 0 to 3 are always listed. Slots 4 and 5 are added when present: in a Pa5X style's
  // renders, or, for other styles, among the stored slots with a note-on.
  std::vector<int> out = {0, 1, 2, 3};
  if (style.pa5x) {
    for (int s : {4, 5})
      if (style.renders.contains(s)) out.push_back(s);
    return out;
  }
  const auto slots = stored_slots(style);
  for (int s : {4, 5})
    if (std::find(slots.begin(), slots.end(), s) != slots.end() && intro_recorded(style, s)) out.push_back(s);
  return out;
}

namespace {

// The first candidate whose render has a note-on (a failing render counts as
// none), or -1.
int first_with_notes(const Style& style, const std::vector<int>& candidates) {
  for (int c : candidates) {
    try {
      if (has_note_on(render_variation(style, c))) return c;
    } catch (const std::exception&) {
    }
  }
  return -1;
}

}  // namespace

int first_recorded_part(const Style& style, int slot) {
  // Tries the given slot first, then the other player parts in order.
  std::vector<int> candidates = {slot};
  for (int s : player_parts(style))
    if (s != slot) candidates.push_back(s);
  return first_with_notes(style, candidates);
}

int first_recorded_var(const Style& style, int var) {
  // Tries the given variation first, then the other variations 0 to 3.
  std::vector<int> candidates = {var};
  for (int s = 0; s < variation_count(style); ++s)
    if (s != var) candidates.push_back(s);
  return first_with_notes(style, candidates);
}

std::map<int, TrackSummary> element_recorded(const Style& style, int slot) {
  std::map<int, TrackSummary> out;
  const auto el = element_for_var(style, slot);
  if (!el) return out;
  // Surveys every sequence of the element, or one when it has none; render_sequence then borrows
  // another element's sequence.
  size_t n = 1;
  if (static_cast<size_t>(*el) < style.elements.size())
    n = std::max<size_t>(style.elements[static_cast<size_t>(*el)].seqs.size(), 1);
  // One budget of work for all the sequences: a cut one ends the survey.
  int64_t steps = 0;
  for (size_t q = 0; q < n; ++q) {
    Render r;
    try {
      // Non-Pa5X styles call render_sequence directly, so each sequence is rendered as stored
      // rather than picked by note content. A failing sequence is skipped.
      r = style.pa5x ? render_variation(style, slot, static_cast<int>(q))
                     : render_sequence(style, slot, static_cast<int>(q), steps);
    } catch (const std::exception&) {
      continue;
    }
    for (const auto& e : r.events) {
      // Only note-ons count: notes per track, lowest and highest note number, and the sequences
      // where the track plays, each listed once.
      if (e.msg[0] != 0x90) continue;
      auto& s = out[e.track];
      ++s.notes;
      s.lo = std::min<int>(s.lo, e.msg[1]);
      s.hi = std::max<int>(s.hi, e.msg[1]);
      if (std::find(s.seqs.begin(), s.seqs.end(), static_cast<int>(q)) == s.seqs.end()) s.seqs.push_back(static_cast<int>(q));
    }
    if (r.cut) break;  // the last one looked at
  }
  return out;
}

// --- Recorded-instrument audit ----------------------------------------------

std::vector<AuditPart> recorded_instruments(const set_store::Entry& entry, const Style& style) {
  std::vector<AuditPart> out;
  // One audit part per stored slot. A Pa5X style usually has no elements and so gives an empty
  // list.
  for (int slot : stored_slots(style)) {
    const auto summaries = element_recorded(style, slot);
    TrackSounds sounds{};
    try {
      // Sounds that cannot be found leave every track unset.
      sounds = track_sounds(entry, &style, slot);
    } catch (const std::exception& e) {
      logger()->debug("track sounds of {} not found: {}", part_label(slot), e.what());
    }
    const auto el = element_for_var(style, slot);
    // value() and at() throw rather than read past the list if a slot maps to no element.
    const Element& element = style.elements.at(static_cast<size_t>(el.value()));
    AuditPart part{.slot = slot, .label = part_label(slot)};
    for (const auto& [track, s] : summaries) {
      AuditTrack t{.track = track,
                   .role = track >= 0 && track < 8 ? std::string(TRACK_LABELS[static_cast<size_t>(track)])
                                                   : std::to_string(track)};
      // `sound` is the chosen sound from track_sounds, which may come from the sound table and
      // marks unsounded tracks with {0, 0, 0}.
      if (track >= 0 && track < static_cast<int>(sounds.size())) t.sound = sounds[static_cast<size_t>(track)];
      if (track >= 0 && static_cast<size_t>(track) < element.tracks.size()) {
        const auto& r = element.tracks[static_cast<size_t>(track)];
        // `element_sound` is the element's raw track row, all-zero rows included.
        t.element_sound = SoundRef{r.msb, r.lsb, r.program};
      }
      t.notes = s.notes;
      t.seqs = s.seqs;
      t.lo = s.lo;
      t.hi = s.hi;
      part.tracks.push_back(std::move(t));
    }
    out.push_back(std::move(part));
  }
  return out;
}

}  // namespace vantor::style_render
