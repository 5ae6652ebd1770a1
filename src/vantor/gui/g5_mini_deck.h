#pragma once
// The preview windows of Pa5X (G5) entries: keyboard sets in the keyboard
// window (`G5PerfPlayer`) and sounds and drum kits in the sound window
// (`G5SoundPlayer`). Each is its base window with only the sound lookup and
// the loading replaced by those of pa5x_preview.
//
// Both kinds share this module's registry: opening a G5 window closes the G5
// window of either kind opened from the same toplevel, and no other preview
// window. The application's menus call the four entry points when the SET is
// a Pa5X one; each asks the lookup afresh (nothing is cached).

#include <memory>
#include <optional>
#include <string>

#include "vantor/gui/prf_mini_deck.h"
#include "vantor/gui/sound_mini_deck.h"
#include "vantor/pa5x_preview.h"

namespace vantor::gui::g5_mini_deck {

using prf_mini_deck::Entry;
using prf_mini_deck::LoadFn;
using prf_mini_deck::SetStore;
using prf_mini_deck::SoundRef;

class G5PerfPlayer : public prf_mini_deck::PrfMiniDeck {
 public:
  G5PerfPlayer(tk::Interp& interp, std::string root, std::shared_ptr<Entry> entry, std::shared_ptr<SetStore> src);
  // The lookup's keyboard-set target, kept in `_t`: (key, label), or (none, "").
  std::pair<std::optional<SoundRef>, std::string> _detect(const std::shared_ptr<Entry>& entry, const std::string& model,
                                                          const std::shared_ptr<SetStore>& src) override;
  // The lookup's load of `_t` from the window's own SET.
  LoadFn _do_load() const override;

  std::optional<pa5x_preview::PrfTarget> _t;
};

class G5SoundPlayer : public sound_mini_deck::SoundMiniDeck {
 public:
  using SoundMiniDeck::SoundMiniDeck;
  std::optional<SoundRef> _ref_of(const std::shared_ptr<Entry>& entry, const std::shared_ptr<SetStore>& src) override;
  LoadFn _do_load() const override;

  std::optional<pa5x_preview::SoundTarget> _t;
};

// False while the players are switched off (the lookup is not asked then);
// else whether the lookup finds a target.
bool can_play_prf(const std::shared_ptr<Entry>& entry, const SetStore* src);
bool can_play_pcg(const std::shared_ptr<Entry>& entry, const SetStore* src);
// Open the window over the toplevel of `parent`; null when nothing can play.
std::shared_ptr<G5PerfPlayer> open_prf(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                       std::shared_ptr<SetStore> src);
std::shared_ptr<G5SoundPlayer> open_pcg(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                        std::shared_ptr<SetStore> src);
// The G5 window last opened from a toplevel (closed or not), or null.
std::shared_ptr<prf_mini_deck::PrfMiniDeck> open_for(tk::Interp& interp, const std::string& toplevel);

}  // namespace vantor::gui::g5_mini_deck
