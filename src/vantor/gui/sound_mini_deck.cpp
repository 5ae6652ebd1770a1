/*
 * Runs the sound and drum-kit preview window on top of the PrfMiniDeck keyboard window. _init
 * decides between plain and kit mode from the entry's sound reference, sets the key range, sizes
 * the keyboard and loads. Kit mode then changes the loading caption and the demo stepping.
 * open_player keeps its windows in an interpreter-held registry keyed by toplevel, and clears that
 * toplevel's entry before storing a new window.
 */
#include "vantor/gui/sound_mini_deck.h"

#include "vantor/gui/mini_deck.h"
#include "vantor/perf_player.h"
#include "vantor/sound_audition.h"

namespace vantor::gui::sound_mini_deck {
namespace {

struct SoundRegistry : prf_mini_deck::Registry<SoundMiniDeck> {};
// The distinct SoundRegistry type is what this module's slot is fetched by, so sound windows are
// tracked apart from other decks.
prf_mini_deck::Registry<SoundMiniDeck>& registry(tk::Interp& interp) { return interp.slot<SoundRegistry>(); }

}  // namespace

SoundMiniDeck::SoundMiniDeck(tk::Interp& ip, std::string root_path, std::shared_ptr<Entry> e,
                             std::shared_ptr<SetStore> s)
    : PrfMiniDeck(ip, std::move(root_path), std::move(e), s ? s->model : "", s) {}

void SoundMiniDeck::_init() {
  // ref, kit, lo and hi must be set before _open_window and the width call below, because that
  // call reads lo and hi.
  ref = _ref_of(entry, src);
  kit = ref && (*ref)[0] == 120;
  track = kit ? "Drum Kit" : "Sound";
  lo = kit ? KIT_LO : prf_mini_deck::LO;
  hi = kit ? KIT_HI : prf_mini_deck::HI;
  _open_window();
  interp.call(kb, "configure", "-width", prf_mini_deck::white_keys(lo, hi) * prf_mini_deck::WHITE_W + 1);
  _load();
}

std::string SoundMiniDeck::_title() const {
  return std::string(kit ? "Drum Kit" : "Sound") + " Player - " + prf_mini_deck::rstrip(entry ? entry->name : "");
}

std::optional<SoundRef> SoundMiniDeck::_ref_of(const std::shared_ptr<Entry>& e, const std::shared_ptr<SetStore>& s) {
  if (!e) return std::nullopt;
  return sound_audition::sound_ref(*e, s.get());
}

void SoundMiniDeck::_start_matrix() {
  PrfMiniDeck::_start_matrix();
  if (!kit) return;
  // Scheduled one tick later rather than set here, so it lands after whatever the base start sets;
  // the handle stays in caption_timer_.
  caption_timer_ = _after(1, [this] { mx.set_caption("LOADING KIT\u2026"); });
}

void SoundMiniDeck::_draw_keys() { _draw_range(lo, hi); }

void SoundMiniDeck::_step(int i, std::optional<int> prev) {
  if (!kit) return PrfMiniDeck::_step(i, prev);
  // The previous note is released before the demo or closed check, so stopping never leaves a note
  // hanging.
  if (prev) note_off(*prev);
  if (!_demo || closed) return;
  // The beat cycles through KIT_DEMO, so step 9 plays index 1, which is 42.
  const int k = KIT_DEMO[static_cast<size_t>(i) % KIT_DEMO.size()];
  note_on(k);
  // The next step runs after 250 ms with this note as its prev.
  _schedule_step(static_cast<int>(KIT_STEP * 1000), i + 1, k);
}

bool can_play(const Entry& entry, const SetStore* src) {
  return mini_deck::enabled() && sound_audition::can_play(entry, src);
}

std::shared_ptr<SoundMiniDeck> open_player(tk::Interp& interp, const std::string& parent,
                                           std::shared_ptr<Entry> entry, std::shared_ptr<SetStore> src) {
  if (!entry || !can_play(*entry, src.get())) return nullptr;
  auto& reg = registry(interp);
  // The toplevel path is both the registry key and the new window's root.
  const std::string key = prf_mini_deck::toplevel_of(interp, parent);
  reg.close_for(key);
  return reg.put(key, SoundMiniDeck::create<SoundMiniDeck>(interp, key, std::move(entry), std::move(src)));
}

std::shared_ptr<SoundMiniDeck> open_for(tk::Interp& interp, const std::string& toplevel) {
  return registry(interp).find(toplevel);
}

}  // namespace vantor::gui::sound_mini_deck
