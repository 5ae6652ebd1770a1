/*
 * Opens the Pa5X preview windows. can_play_prf and can_play_pcg check the global player switch and
 * then the pa5x_preview lookup; open_prf and open_pcg repeat that check before handing over to
 * show, which keys each new window by the toplevel of its parent in one registry per interpreter.
 * Both player classes store the lookup's target in `_t` when their base asks for the sound, and
 * their loaders read it later.
 */
#include "vantor/gui/g5_mini_deck.h"

#include "vantor/gui/mini_deck.h"
#include "vantor/gui/pad_mini_deck.h"

namespace vantor::gui::g5_mini_deck {
namespace {

// A type of its own gives this module its own interp slot, so both G5 kinds share one registry and
// other preview windows are untouched.
struct G5Registry : prf_mini_deck::Registry<prf_mini_deck::PrfMiniDeck> {};
prf_mini_deck::Registry<prf_mini_deck::PrfMiniDeck>& registry(tk::Interp& interp) {
  return interp.slot<G5Registry>();
}

template <class W>
std::shared_ptr<W> show(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                        std::shared_ptr<SetStore> src) {
  auto& reg = registry(interp);
  const std::string key = prf_mini_deck::toplevel_of(interp, parent);
  // Closing before creating keeps at most one G5 window per toplevel; put then replaces the old
  // entry with the new window.
  reg.close_for(key);
  auto w = W::template create<W>(interp, key, std::move(entry), std::move(src));
  reg.put(key, w);
  return w;
}

}  // namespace

G5PerfPlayer::G5PerfPlayer(tk::Interp& ip, std::string root_path, std::shared_ptr<Entry> e,
                           std::shared_ptr<SetStore> s)
    : PrfMiniDeck(ip, std::move(root_path), std::move(e), "PA5X", std::move(s)) {}

std::pair<std::optional<SoundRef>, std::string> G5PerfPlayer::_detect(const std::shared_ptr<Entry>& e,
                                                                      const std::string&,
                                                                      const std::shared_ptr<SetStore>& s) {
  // The loader copies `_t` when _do_load runs, so this lookup must come first; with no target the
  // result is (none, "").
  _t = pa5x_preview::prf_pick(e, s.get());
  if (!_t) return {std::nullopt, ""};
  return {_t->key, _t->label};
}

LoadFn G5PerfPlayer::_do_load() const {
  // The lambda captures copies of src, `_t` and the entry name, so a later lookup cannot change a
  // loader already returned. It ignores its SetStore argument and loads from the window's own SET.
  return [src = src, t = _t, hint = entry ? entry->name : std::string()](const std::shared_ptr<SetStore>&) {
    return pa5x_preview::load(src.get(), t ? &*t : nullptr,
                              {.kit_fill = pad_mini_deck::_kit_fill, .hint = hint, .defer_sampler = true});
  };
}

std::optional<SoundRef> G5SoundPlayer::_ref_of(const std::shared_ptr<Entry>& e, const std::shared_ptr<SetStore>& s) {
  _t = pa5x_preview::pcg_target(e, s.get());
  if (!_t) return std::nullopt;
  return _t->ref;
}

LoadFn G5SoundPlayer::_do_load() const {
  // The same loader as the keyboard window's, built over the sound target stored by _ref_of.
  return [src = src, t = _t, hint = entry ? entry->name : std::string()](const std::shared_ptr<SetStore>&) {
    return pa5x_preview::load(src.get(), t ? &*t : nullptr,
                              {.kit_fill = pad_mini_deck::_kit_fill, .hint = hint, .defer_sampler = true});
  };
}

bool can_play_prf(const std::shared_ptr<Entry>& entry, const SetStore* src) {
  return mini_deck::enabled() && pa5x_preview::prf_pick(entry, src).has_value();
}

bool can_play_pcg(const std::shared_ptr<Entry>& entry, const SetStore* src) {
  return mini_deck::enabled() && pa5x_preview::pcg_target(entry, src).has_value();
}

std::shared_ptr<G5PerfPlayer> open_prf(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                       std::shared_ptr<SetStore> src) {
  // The lookup is asked again here because nothing is cached. A null result means no window was
  // opened and the registry is unchanged.
  if (!can_play_prf(entry, src.get())) return nullptr;
  return show<G5PerfPlayer>(interp, parent, std::move(entry), std::move(src));
}

std::shared_ptr<G5SoundPlayer> open_pcg(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                        std::shared_ptr<SetStore> src) {
  if (!can_play_pcg(entry, src.get())) return nullptr;
  return show<G5SoundPlayer>(interp, parent, std::move(entry), std::move(src));
}

std::shared_ptr<prf_mini_deck::PrfMiniDeck> open_for(tk::Interp& interp, const std::string& toplevel) {
  return registry(interp).find(toplevel);
}

}  // namespace vantor::gui::g5_mini_deck
