/*
 * Turns a SET's pad entry into a PadRender loop along one of two paths. A G1 to G4 entry, one with
 * a KORF item, has its main chunk unpacked and decoded by style_render; its element slots are
 * reset so element 0 renders, and its sound comes from detail::sound. A Pa5X entry, one without a
 * KORF item, has its tree bytes read (pa5x_raw), its first "/Main.mid" leaf taken (pa5x_mid) and
 * that leaf's first track scanned for meter, tempo and bank (smf_setup), while parse_smf supplies
 * the events. decode_pa5x_pad then strips channels, rounds the loop up to whole bars and trims
 * leading empty bars. setup_messages and position serve the player, and no state is shared between
 * calls except the logger.
 */
#include "vantor/pad_playback.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "vantor/formats/sound_refs.h"
#include "vantor/log.h"
#include "vantor/pa5x_style.h"
#include "vantor/style_render.h"

namespace vantor::pad_playback {

namespace {

namespace sr = vantor::style_render;

auto logger() { return log::get("vantor.pad_playback"); }

// Gives an empty string when `s` is nothing but white space, because find_last_not_of then returns
// npos.
std::string rstrip(std::string_view s) {
  const auto end = s.find_last_not_of(" \t\n\r\f\v");
  return std::string(end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1));
}

// Each char is cast to a byte before the compare, and the result is false when the data are
// shorter than the magic.
bool starts_with(View d, std::string_view magic) {
  return d.size() >= magic.size() && std::equal(magic.begin(), magic.end(), d.begin(),
                                                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// High-nibble status values, and the bank MSBs that mark a drum kit (120) and a melodic sound
// (121).
constexpr int NOTE_ON = 0x90;
constexpr int NOTE_OFF = 0x80;
constexpr int DRUM_KIT_MSB = 120;
constexpr int MELODIC_MSB = 121;

}  // namespace

// Needs an exact match of all three numbers against one of the FILLER triples.
bool is_filler(const SoundRef& ref) { return std::find(FILLER.begin(), FILLER.end(), ref) != FILLER.end(); }

// --- PadRender --------------------------------------------------------------

int PadRender::play_tempo() const {
  // For example, a stored tempo of 0 (none) or 301 plays at 95, and 300 is kept because the bounds
  // are included.
  return tempo >= MIN_PLAY_TEMPO && tempo <= MAX_PLAY_TEMPO ? tempo : NO_TEMPO_FALLBACK;
}

std::string PadRender::key() const { return kit ? "-" : ""; }

namespace {

// A beat of note value `den` lasts 4·TPB/den ticks, so 8 gives TPB/2. A denominator of 0 is read
// as 1, and the result is at least 1, so later divisions by it never divide by zero.
int64_t beat_ticks(const PadRender& pr) { return std::max<int64_t>(1, (4 * TPB) / std::max(pr.meter.second, 1)); }

}  // namespace

// For example, a 6/8 meter gives 6 × TPB/2 = 3·TPB ticks; a numerator of 0 counts as 1.
int64_t PadRender::bar_ticks() const { return std::max<int64_t>(1, std::max(meter.first, 1) * beat_ticks(*this)); }

Loop PadRender::loop() const { return Loop{.ticks = ticks, .events = events, .bar_ticks = bar_ticks()}; }

// --- G1 to G4 pads ------------------------------------------------------------

bool can_play(const Entry& entry) {
  // An empty category is still accepted as a pad; any other category that is not "PAD" is refused.
  if (entry.cat != "PAD" && !entry.cat.empty()) return false;
  if (!entry.korf) return false;
  try {
    const auto& main = entry.korf->chunk_main;
    // A missing main chunk is tested as an empty view, and any exception from the test counts as
    // not playable.
    return sr::chunk_playable(main ? main->view() : View{});
  } catch (const std::exception& e) {
    logger()->debug("pad chunk test failed: {}", e.what());
    return false;
  }
}

namespace detail {

std::pair<std::optional<SoundRef>, int> sound(const Entry& entry, std::string_view model,
                                              const style_records::Style* style) {
  // The volume stays 100 unless the first element's first track holds a volume from 1 to 127.
  int volume = 100;
  const TrackRow* first = nullptr;
  if (style && !style->elements.empty() && !style->elements.front().tracks.empty())
    first = &style->elements.front().tracks.front();
  if (first && first->volume > 0 && first->volume <= 127) volume = first->volume;

  try {
    if (entry.korf) {
      const auto& k = *entry.korf;
      // The first stored reference row that is neither a filler nor labelled "SCAN" wins; a failed
      // read falls through to the track-row fallback below.
      const auto rows = formats::sound_refs::item_sound_refs("PAD", k.chunk_main ? k.chunk_main->view() : View{},
                                                             k.chunk_alt ? k.chunk_alt->view() : View{}, model);
      for (const auto& row : rows) {
        const SoundRef ref{row.msb, row.lsb, row.program};
        if (!is_filler(ref) && row.label != "SCAN") return {ref, volume};
      }
    }
  } catch (const std::exception& e) {
    logger()->debug("pad sound references not read: {}", e.what());
  }

  // The fallback takes the first track's sound only when its MSB is the drum-kit or melodic bank.
  if (first) {
    const SoundRef ref{first->msb, first->lsb, first->program};
    if (!is_filler(ref) && (first->msb == DRUM_KIT_MSB || first->msb == MELODIC_MSB)) return {ref, volume};
  }
  // The volume is returned even when no sound was found.
  return {std::nullopt, volume};
}

}  // namespace detail

std::optional<PadRender> decode_pad(Entry& entry, std::string_view model) {
  // An entry without a KORF item is decoded as a Pa5X pad, and `model` is not passed on.
  if (!entry.korf) return decode_pa5x_pad(entry);
  if (!can_play(entry)) return std::nullopt;
  const auto& main = entry.korf->chunk_main;
  const auto payload = sr::detail::unpack(main ? main->view() : View{}, true);
  std::shared_ptr<style_records::Style> style;
  if (payload && !payload->empty()) style = sr::decode_style(View(*payload));
  // A missing or empty unpacked payload leaves `style` null, and the entry then gives no pad.
  if (!style || style->elements.empty()) return std::nullopt;

  // A pad's element mask often marks its one stored element as a later slot:
  // make the first element variation 0, so that it is the one rendered.
  std::vector<int> slots(style->elements.size());
  // Identity slots: slot k plays element k, so render_variation(…, 0, 0) picks the first stored
  // element.
  for (size_t k = 0; k < slots.size(); ++k) slots[k] = static_cast<int>(k);
  style->slots = std::move(slots);

  style_records::Render render;
  try {
    // A render that throws gives no pad rather than passing the error on.
    render = sr::render_variation(*style, 0, 0);
  } catch (const std::exception& e) {
    logger()->debug("pad not rendered: {}", e.what());
    return std::nullopt;
  }

  PadRender pr;
  pr.ticks = render.ticks > 0                ? render.ticks
             : !style->patterns.empty()      ? style->patterns.front().ticks
                                             : 4 * TPB;
  if (pr.ticks <= 0) pr.ticks = 4 * TPB;
  const auto [snd, volume] = detail::sound(entry, model, style.get());
  pr.sound = snd;
  pr.volume = volume;
  pr.kit = snd && (*snd)[0] == DRUM_KIT_MSB;
  const auto m = sr::meter_for(pr.ticks);
  pr.meter = {m.beats, m.unit};
  // Bars are counted in quarter-based beats (beats × TPB) and clamped to at least 1.
  pr.bars = static_cast<int>(std::clamp<int64_t>(pr.ticks / (int64_t{m.beats} * TPB), 1, std::numeric_limits<int>::max()));
  // An entry name that is blank after trimming falls back to the style's own name.
  pr.name = rstrip(entry.name);
  if (pr.name.empty()) pr.name = rstrip(style->name);
  pr.events.reserve(render.events.size());
  for (const auto& e : render.events) pr.events.push_back({e.tick, 0, e.msg, 3});
  pr.notes = render.notes;
  pr.tracks = render.tracks;
  pr.cut = render.cut;  // the render stopped at its ceiling, MAX_PAD_EVENTS
  return pr;
}

// True only for a playable G1 to G4 chunk that is flagged compressed and yields no payload when
// unpacked.
bool stored_compressed(const Entry& entry) {
  if (!can_play(entry)) return false;
  const auto& main = entry.korf->chunk_main;
  const View chunk = main ? main->view() : View{};
  if (!formats::sound_refs::is_compressed(chunk)) return false;
  const auto payload = sr::detail::unpack(chunk, true);
  return !payload || payload->empty();
}

std::vector<std::vector<int>> setup_messages(const PadRender& pr, int ch) {
  // Only the low four bits of `ch` are kept, so channel 9 gives status 0xB9. Expression always
  // comes first; bank select and program follow only when the pad has a sound.
  const int c = ch & 0x0F;
  std::vector<std::vector<int>> out{{0xB0 | c, 11, EXPRESSION}};
  if (!pr.sound) return out;
  const auto [msb, lsb, program] = *pr.sound;
  out.push_back({0xB0 | c, 0, msb});
  out.push_back({0xB0 | c, 32, lsb});
  out.push_back({0xC0 | c, program});
  return out;
}

std::pair<std::string, std::string> position(const PadRender& pr, double tick) {
  const int64_t beat = beat_ticks(pr);
  const int num = std::max(pr.meter.first, 1);
  // Cut toward zero; negative (and not-a-number) counts as 0.
  constexpr double LIMIT = 9.0e18;
  const int64_t t = tick > 0 ? static_cast<int64_t>(std::min(tick, LIMIT)) : 0;
  // The tick wraps into the loop, for example tick 5·L + 10 gives 10 for a loop of L ticks.
  const int64_t p = t % std::max<int64_t>(pr.ticks, 1);
  const int64_t bar = p / (num * beat);
  return {sr::bbt(p, num, static_cast<int>(beat)), fmt::format("{}/{}", bar + 1, pr.bars)};
}

// --- Pa5X pads --------------------------------------------------------------

bool pa5x_supported() { return true; }

namespace detail {

// A failed or empty load is logged and falls back to the entry's stored tree_raw; the bytes are
// returned as a copy.
Bytes pa5x_raw(Entry& entry) {
  std::shared_ptr<const Bytes> raw;
  try {
    raw = entry.load_tree_raw();
  } catch (const std::exception& e) {
    logger()->debug("pad tree of \"{}\" not read: {}", entry.name, e.what());
  }
  if (!raw || raw->empty()) raw = entry.tree_raw.get();
  return raw ? *raw : Bytes{};
}

Bytes pa5x_mid(Entry& entry) {
  const Bytes raw = pa5x_raw(entry);
  // Bytes that are not a tree give nothing instead of an exception from leaves; a damaged tree
  // still throws there.
  if (!starts_with(raw, pa5x_style::TREE_MAGIC)) return {};
  // The first match in stored (depth-first) order is moved out of the local leaf list.
  for (auto& leaf : pa5x_style::leaves(raw))
    if (ends_with(leaf.path, "/Main.mid") && starts_with(leaf.data, "MThd")) return std::move(leaf.data);
  return {};
}

namespace {

// A read at or past the end of the track data ends the scan.
std::uint8_t at(View d, int64_t p) {
  if (p < 0 || p >= static_cast<int64_t>(d.size())) throw pa5x_style::Pa5xRangeError("track data end");
  return d[static_cast<size_t>(p)];
}

}  // namespace

// The first track starts after the 8-byte header prefix plus the header length read at offset 4,
// so a 6-byte header puts "MTrk" at 14. The stated track length is clipped to the bytes present.
SmfSetup smf_setup(View b) {
  SmfSetup s;
  std::optional<int> msb, program;
  int lsb = 0;
  const int64_t size = static_cast<int64_t>(b.size());
  const int64_t first = 8 + int64_t{sr::detail::u32(b, 4)};
  if (first + 4 > size || !starts_with(b.subspan(static_cast<size_t>(first)), "MTrk")) return s;
  const int64_t len = int64_t{sr::detail::u32(b, first + 4)};
  const int64_t begin = std::min(first + 8, size);
  const View d = b.subspan(static_cast<size_t>(begin), static_cast<size_t>(std::min(len, size - begin)));
  const int64_t end = static_cast<int64_t>(d.size());

  int64_t pos = 0;
  int running = 0;
  try {
    while (pos < end) {
      // Delta times are skipped, since the setup does not depend on when its events fall.
      pos = pa5x_style::vlq(d, pos).second;
      int status = at(d, pos);
      // Only channel statuses become the running status; a data byte then reuses the last one.
      if (status >= 0x80) {
        ++pos;
        if (status < 0xF0) running = status;
      } else {
        status = running;
      }
      if (status == 0xFF) {
        const int type = at(d, pos);
        const auto [mlen, data_at] = pa5x_style::vlq(d, pos + 1);
        pos = data_at + int64_t{mlen};
        // A later time signature overwrites an earlier one. The numerator is kept at least 1 and
        // the power is capped at MAX_DEN_POW.
        if (type == 0x58 && mlen >= 2) {
          const int n = at(d, data_at);
          const int pw = at(d, data_at + 1);
          s.num = std::max(n, 1);
          s.den_pow = std::min(pw, MAX_DEN_POW);
        } else if (type == 0x51 && mlen == 3) {
          int64_t v = 0;
          // Three big-endian bytes of microseconds per quarter note, for example 500000 for 120
          // BPM.
          for (int64_t k = data_at; k < std::min(data_at + 3, end); ++k) v = (v << 8) | d[static_cast<size_t>(k)];
          s.tempo_us = v;
        } else if (type == 0x2F) {
          break;
        }
        continue;
      }
      // SysEx is skipped by its stated length.
      if (status == 0xF0 || status == 0xF7) {
        const auto [xlen, data_at] = pa5x_style::vlq(d, pos);
        pos = data_at + int64_t{xlen};
        continue;
      }
      const int hi = status & 0xF0;
      // Program change and channel pressure carry one data byte; only the first program change
      // seen is kept.
      if (hi == 0xC0 || hi == 0xD0) {
        if (hi == 0xC0) {
          const int pc = at(d, pos);
          if (!program) program = pc;
        }
        pos += 1;
        continue;
      }
      if (hi == 0xB0) {
        const int d1 = at(d, pos);
        const int d2 = at(d, pos + 1);
        // The first bank MSB is kept while the last LSB wins; channels are not told apart.
        if (d1 == 0) {
          if (!msb) msb = d2;
        } else if (d1 == 32) {
          lsb = d2;
        }
      }
      // Every other status, including a data byte with no running status yet, is stepped over as
      // two data bytes.
      pos += 2;
    }
  } catch (const pa5x_style::Pa5xRangeError&) {
    // A cut or damaged track keeps what was read before.
  }
  // A bank needs both an MSB and a program; a missing LSB counts as 0.
  if (msb && program) s.bank = SoundRef{*msb, lsb, *program};
  return s;
}

}  // namespace detail

bool can_play_pa5x(Entry& entry) { return !entry.korf && !detail::pa5x_mid(entry).empty(); }

std::optional<PadRender> decode_pa5x_pad(Entry& entry) {
  const Bytes mid = detail::pa5x_mid(entry);
  if (mid.empty()) return std::nullopt;
  const SmfSetup setup = detail::smf_setup(mid);
  const auto parsed = pa5x_style::parse_smf(mid, TPB, MAX_PAD_EVENTS);
  if (parsed.cut)
    logger()->warn("pad \"{}\": cut at {} events (the MIDI file holds more than a pad plausibly does)", entry.name,
                   parsed.events.size());
  // Bar ticks are the numerator × 4·TPB shifted right by the power, so 3/4 gives 3·TPB.
  const int64_t bar = std::max<int64_t>(1, (int64_t{setup.num} * TPB * 4) >> setup.den_pow);

  PadRender pr;
  pr.events.reserve(parsed.events.size());
  std::optional<int64_t> first_on;
  for (const auto& e : parsed.events) {
    // Empty, over-long, system and running-status messages are dropped.
    if (e.msg.empty() || e.msg.size() > 3 || e.msg[0] < 0x80 || e.msg[0] >= 0xF0) continue;
    PadEvent ev{.tick = e.tick, .track = 0, .msg = {}, .len = static_cast<std::uint8_t>(e.msg.size())};
    std::copy(e.msg.begin(), e.msg.end(), ev.msg.begin());
    ev.msg[0] &= 0xF0;  // the player adds the channel
    // A note-on with velocity 0 becomes a note-off, so `notes` counts only sounding notes.
    if (ev.msg[0] == NOTE_ON && ev.len == 3 && ev.msg[2] == 0) ev.msg = {NOTE_OFF, ev.msg[1], 0};
    if (ev.msg[0] == NOTE_ON) {
      ++pr.notes;
      first_on = first_on ? std::min(*first_on, ev.tick) : ev.tick;
    }
    pr.events.push_back(ev);
  }

  // One past the last tick, so an event on that tick still lies inside the loop.
  const int64_t last = parsed.events.empty() ? 0 : parsed.events.back().tick + 1;
  // A cut pad loops over what was kept: its loop ends with the bar of its
  // last event, not at the end the file states.
  int64_t ticks = parsed.cut ? last : std::max(parsed.length, last);
  // Rounded up to whole bars, at least one: with 1920-tick bars, 2000 becomes 3840.
  ticks = std::max(bar, (ticks + bar - 1) / bar * bar);
  // Leading empty bars before the first note-on's bar are removed, but only when at least one bar
  // remains; earlier events move to tick 0.
  const int64_t t0 = first_on ? *first_on / bar * bar : 0;
  if (t0 > 0 && ticks - t0 >= bar) {
    for (auto& ev : pr.events) ev.tick = std::max<int64_t>(ev.tick - t0, 0);
    ticks -= t0;
  }
  // Within a tick, note-offs go first so a note struck again on that tick is not ended at once;
  // the stable sort keeps file order otherwise.
  const auto playing_order = [](const PadEvent& a, const PadEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return a.msg[0] == NOTE_OFF && b.msg[0] != NOTE_OFF;
  };
  if (!std::is_sorted(pr.events.begin(), pr.events.end(), playing_order))
    std::stable_sort(pr.events.begin(), pr.events.end(), playing_order);

  pr.name = rstrip(entry.name);
  pr.ticks = ticks;
  pr.cut = parsed.cut;
  pr.sound = setup.bank;
  pr.kit = setup.bank && (*setup.bank)[0] == DRUM_KIT_MSB;
  pr.meter = {setup.num, 1 << setup.den_pow};
  pr.bars = static_cast<int>(std::clamp<int64_t>(ticks / bar, 1, std::numeric_limits<int>::max()));
  // Microseconds per quarter note become BPM, so 500000 gives 120; without a stated tempo it stays
  // 0.
  if (setup.tempo_us != 0)
    pr.tempo = static_cast<int>(std::nearbyint(60'000'000.0 / static_cast<double>(setup.tempo_us)));
  return pr;
}

}  // namespace vantor::pad_playback
