#pragma once
// The sound and drum-kit preview window: the keyboard preview window of
// prf_mini_deck playing one sound or drum-kit entry of a G1 to G4 SET, the
// entry's own sound as the sound lookup finds it. A drum kit (bank MSB 120)
// is called a drum-kit player, draws the keys 36 to 84, captions its loading
// animation "LOADING KIT…" and plays a drum beat (one note every 250 ms)
// instead of the demo phrase. Everything else is the keyboard window's.
//
// The module keeps its own registry: opening a sound window closes only the
// sound window opened from the same toplevel.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vantor/gui/prf_mini_deck.h"

namespace vantor::gui::sound_mini_deck {

using prf_mini_deck::Entry;
using prf_mini_deck::LoadFn;
using prf_mini_deck::SetStore;
using prf_mini_deck::SoundRef;

inline constexpr int KIT_LO = 36;
inline constexpr int KIT_HI = 84;
inline constexpr std::array<int, 8> KIT_DEMO{36, 42, 38, 42, 36, 36, 38, 46};
inline constexpr double KIT_STEP = 0.25;  // seconds between beat notes

class SoundMiniDeck : public prf_mini_deck::PrfMiniDeck {
 public:
  // `model` is the SET's. Use create (or open_player).
  SoundMiniDeck(tk::Interp& interp, std::string root, std::shared_ptr<Entry> entry, std::shared_ptr<SetStore> src);

  void _init() override;
  // The window's sound (Tk thread, before any widget): the sound lookup's
  // reference of the entry in its SET.
  virtual std::optional<SoundRef> _ref_of(const std::shared_ptr<Entry>& entry, const std::shared_ptr<SetStore>& src);
  void _start_matrix() override;
  void _draw_keys() override;
  void _step(int i, std::optional<int> prev) override;

  bool kit = false;
  int lo = prf_mini_deck::LO;
  int hi = prf_mini_deck::HI;

 protected:
  std::string _title() const override;
};

// False while the players are switched off; else whether the sound lookup
// finds the entry's sound in `src`.
bool can_play(const Entry& entry, const SetStore* src);
std::shared_ptr<SoundMiniDeck> open_player(tk::Interp& interp, const std::string& parent,
                                           std::shared_ptr<Entry> entry, std::shared_ptr<SetStore> src);
std::shared_ptr<SoundMiniDeck> open_for(tk::Interp& interp, const std::string& toplevel);

}  // namespace vantor::gui::sound_mini_deck
