// libFuzzer target for the style decoder and renderer and the readers it
// calls: any input decodes or is refused, renders within the message cap,
// and never reads outside its bytes. Inputs are dispatched on their start:
// a KORF bank file has every item decoded as a style entry (the demo SET's
// style banks are the seeds), a Pa5X tree ("Root") goes to the Pa5X reader,
// and anything else is, by its first byte, an event stream, a main chunk
// payload or a settings chunk. Built with clang by CMakeLists.txt next to it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <spdlog/spdlog.h>

#include "vantor/bytes.h"
#include "vantor/formats/korf.h"
#include "vantor/formats/sound_refs.h"
#include "vantor/pa5x_style.h"
#include "vantor/style_render.h"

namespace {

namespace sr = vantor::style_render;

// What one input may have rendered before the rest of it is skipped: each
// render is bounded, but a bank holds many styles and a style many parts,
// and rendering every one of them at the cap would spend seconds on one
// input. A render that was cut has been checked at the cap; one is enough.
constexpr int64_t INPUT_RENDER_BUDGET = 2 * sr::MAX_RENDER_MESSAGES;
int64_t rendered = 0;
bool cut_seen = false;

bool budget_spent() { return cut_seen || rendered > INPUT_RENDER_BUDGET; }

// Renders every offered and stored part and asks every query of a style.
void exercise(const sr::Style& style, const vantor::set_store::Entry& entry) {
  for (int slot : sr::player_parts(style)) {
    if (budget_spent()) return;
    const sr::Render r = sr::render_variation(style, slot);
    if (static_cast<int64_t>(r.events.size()) > sr::MAX_RENDER_MESSAGES + 128 * 64) std::abort();
    for (size_t i = 1; i < r.events.size(); ++i)
      if (r.events[i].tick < r.events[i - 1].tick) std::abort();
    rendered += static_cast<int64_t>(r.events.size()) + 1;
    cut_seen = cut_seen || r.cut;
    if (budget_spent()) return;
    (void)sr::gm_remap_render(r, {0, 1});
    (void)sr::track_sounds(entry, &style, slot);
  }
  (void)sr::first_recorded_part(style);
  if (!style.pa5x) (void)sr::recorded_instruments(entry, style);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rendered = 0;
  cut_seen = false;
  const std::span<const std::uint8_t> in(data, size);
  if (size >= 4 && std::equal(in.begin(), in.begin() + 4, "KORF")) {
    try {
      for (auto& item : vantor::formats::korf::korf_read(in)) {
        vantor::set_store::Entry e{.name = item.name, .cat = "STY", .korf = item};
        if (auto style = sr::decode_entry(e)) exercise(*style, e);
        (void)vantor::formats::sound_refs::item_sound_refs("STY", vantor::bytes::view(item.chunk_main.value_or(sr::Bytes{})),
                                                           vantor::bytes::view(item.chunk_alt.value_or(sr::Bytes{})));
      }
    } catch (const vantor::formats::korf::KorfError&) {
    }
    return 0;
  }
  if (size >= 4 && std::equal(in.begin(), in.begin() + 4, "Root")) {
    vantor::set_store::Entry e{.name = "leaf", .cat = "STY", .tree_raw = vantor::set_store::SharedBytes(sr::Bytes(in.begin(), in.end()))};
    try {
      if (auto style = sr::decode_entry(e)) exercise(*style, e);
      (void)vantor::pa5x_style::tree_sound_refs(in);
      for (const auto& leaf : vantor::pa5x_style::leaves(in))
        if (leaf.data.size() >= 4 && std::equal(leaf.data.begin(), leaf.data.begin() + 4, "MThd"))
          (void)vantor::pa5x_style::parse_smf(vantor::bytes::view(leaf.data));
    } catch (const vantor::pa5x_style::Pa5xError&) {
    }
    return 0;
  }
  if (size == 0) return 0;
  const auto rest = in.subspan(1);
  switch (data[0] % 3) {
    case 0:
      try {
        const auto parsed = sr::parse_events(rest);
        if (parsed.ticks < 0 || parsed.ticks > sr::MAX_TICK) std::abort();
      } catch (const sr::EventStreamError&) {
      }
      break;
    case 1: {
      vantor::set_store::Entry e{.name = "raw", .cat = "STY"};
      if (auto style = sr::decode_style(rest)) exercise(*style, e);
      break;
    }
    default:
      if (auto t = sr::style_tempo(rest); t && (*t < 30 || *t > 250)) std::abort();
      if (auto v = sr::style_volumes(rest); v && v->size() != 8) std::abort();
      (void)vantor::formats::sound_refs::sty_vtr_elements({}, rest);
      (void)vantor::formats::sound_refs::g1_sty_track_sounds(rest);
      break;
  }
  return 0;
}
