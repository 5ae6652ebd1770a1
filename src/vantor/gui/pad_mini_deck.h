#pragma once
// The pad preview: a small window that plays one pad of a SET in a loop on
// the computer's own audio output, and the glue between the preview windows
// and the software sampler.
//
// The window (`PadMiniDeck`, opened through `open_player`) decodes its pad on
// the Tk thread when it opens, then looks its sound up on a "pad-samples"
// thread: the SET's own samples, the SET's pool through the pool reader, for
// a Pa5X pad the samples of its related USER sound, else the General MIDI
// substitute. The loader touches no Tk and shares only its result block with
// the window; the window polls it every 100 ms, shows the loading animation
// when the lookup runs past 0.3 s, makes the sampler on the Tk thread and
// starts the loop. The engine of the style player (`SampleEngine`) plays it,
// feeding the sampler instead of a MIDI port. Every timer belongs to the
// window and does nothing once it is closed. One window per top-level window.
//
// The glue: `SampleEngine`, `KitFill` / `_kit_fill` (a drum kit whose keys
// without a SET sample play the standard kit of the substitute; the keyboard
// windows use it too), `_kst_root` and `_pa5x_map`.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/factory_kits.h"
#include "vantor/gui/mini_deck.h"
#include "vantor/pad_playback.h"
#include "vantor/pad_sampler.h"
#include "vantor/set_store.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::pad_mini_deck {

using pad_playback::PadRender;
using pad_sampler::SampleMap;
using pad_sampler::Sampler;
using pad_sampler::SamplerKind;
using set_store::Entry;
using set_store::SetStore;

// ---------------------------------------------------------------- constants

inline constexpr int POLL_MS = 100;
inline constexpr double ANIMATION_AFTER_S = 0.3;
inline constexpr int TICK_UI_MS = mini_deck::TICK_UI_MS;
inline constexpr std::string_view LOADING_CAPTION = "LOADING PAD…";
inline constexpr std::string_view PLAY_TEXT = "▶ Play";
inline constexpr std::string_view STOP_TEXT = "■ Stop";
inline constexpr std::string_view NO_NOTES = "No MIDI notes in this pad - nothing to play.";
// A G1 to G4 pad whose data could not be unpacked (pad_playback::stored_compressed).
inline constexpr std::string_view COMPRESSED =
    "This pad is stored compressed in the keyboards' own format - it cannot be previewed.";
// The sound reference of the substitute's standard drum kit.
inline constexpr pad_sampler::SoundRef STANDARD_KIT{120, 0, 0};

// ---------------------------------------------------------------- sampler glue

// The style player's engine with its output turned to a software sampler:
// every message that the engine's run, `send` and `all_off` emit reaches the
// sampler's `send` unchanged; none while no sampler is set. The sink holds
// the sampler, so a run that outlived the 1 s stop wait never reaches a
// freed one. A message the sampler fails on is dropped (logged). The engine
// neither opens nor closes the sampler.
class SampleEngine : public mini_deck::Engine {
 public:
  explicit SampleEngine(std::shared_ptr<mini_deck::Clock> clock = nullptr);
  // Tk thread; set once the sound has loaded.
  void set_sampler(std::shared_ptr<Sampler> sampler);
  std::shared_ptr<Sampler> sampler() const;

 private:
  mutable std::mutex m_;
  std::shared_ptr<Sampler> sampler_;
};

// A drum-kit sampler over a base sampler kind. Its map `m` is the kit's SET
// map; `p` the substitute's plan of the standard kit (STANDARD_KIT), built at
// construction (it may parse the sound bank the first time). A key with a
// zone in `m` plays as the base kind plays it; a key without one plays the
// standard kit's region for it while `p` is usable; every other key goes to
// the base kind. The base kind's sampler is made over the same map and never
// opened: the voices it starts move into this sampler's own list (under its
// lock), beside the standard kit's, so one mix plays both.
class KitFill : public Sampler {
 public:
  KitFill(const SampleMap& m, const SamplerKind& base, std::shared_ptr<pad_sampler::Output> out = nullptr);
  void note_on(int key, int vel) override;

  const std::shared_ptr<const factory_kits::Plan> p;

 private:
  void base_note_on(int key, int vel);
  std::shared_ptr<Sampler> base_;
};

// The sampler kind that fills the kit keys of `base` (see KitFill). Every
// call gives a new kind; nothing is cached.
SamplerKind _kit_fill(SamplerKind base);

// The kind of the base sampler and of the pool sampler.
SamplerKind sampler_kind();
SamplerKind any_sampler_kind();

// The Pa5X SET folder that holds the entry: its leaf path or the nearest
// folder above it whose name ends in ".KST" in any case; "" without one.
std::string _kst_root(const Entry& entry);

// The sample map of a Pa5X pad's related USER sound, from the samples of its
// SET folder, or none (no ".KST" folder, no sound in `pr`, no related
// sound). Reads the folder; errors of the relation table and of the pool
// reader reach the caller.
std::optional<SampleMap> _pa5x_map(Entry& entry, const PadRender& pr);

// ---------------------------------------------------------------- module surface

// Whether the menus may offer Play: false while the players are off, else
// the pad decoder's answer for a G1 to G4 pad (can_play) or a Pa5X pad
// (can_play_pa5x; a damaged tree gives false).
bool can_play(const Entry& entry);
bool can_play_pa5x(Entry& entry);

// ---------------------------------------------------------------- the window

class PadMiniDeck : public std::enable_shared_from_this<PadMiniDeck> {
 public:
  // Stores the fields and decodes the pad; `_open` builds and starts (see
  // create). `root` is the top-level window it belongs to.
  PadMiniDeck(tk::Interp& interp, std::string root, std::shared_ptr<Entry> entry, std::string model = "",
              std::shared_ptr<SetStore> src = nullptr);
  virtual ~PadMiniDeck();
  PadMiniDeck(const PadMiniDeck&) = delete;
  PadMiniDeck& operator=(const PadMiniDeck&) = delete;

  // A new window, built and loading.
  static std::shared_ptr<PadMiniDeck> create(tk::Interp& interp, std::string root, std::shared_ptr<Entry> entry,
                                             std::string model = "", std::shared_ptr<SetStore> src = nullptr);

  // Creates the window and its widgets, starts the sound lookup and the
  // display refresh. Once.
  void _open();
  // Creates the label `path` in the panel colours, not placed; `options` are
  // further Tk options (a "-foreground" among them replaces FG).
  using LabelOptions = std::vector<std::pair<std::string, tk::Word>>;
  std::string _lab(const std::string& path, std::string_view text, LabelOptions options = {});
  void _build();
  // The SET whose samples the lookup uses: `src` when it has a folder, else
  // the entry's source SET read again from its folder, else none. Reads the
  // disk; the SET reader's errors pass on. Safe on the loading thread.
  static std::shared_ptr<SetStore> _src_set(const std::shared_ptr<SetStore>& src, const Entry& entry);
  void _load_samples();
  void toggle();
  void play();
  void _on_tempo();
  int _tempo() const;
  void stop();
  void _tick_ui();
  void close();

  // ------------------------------------------------ state (read by tests)
  tk::Interp& interp;
  const std::string root;
  std::shared_ptr<Entry> entry;
  std::shared_ptr<SetStore> src;
  std::shared_ptr<const PadRender> pr;
  std::unique_ptr<SampleEngine> eng;
  std::string model;
  bool autoplay = true;
  bool closed = false;
  mini_deck::Matrix mx;
  std::string top;
  tk::BoolVar loop;
  tk::IntVar tempo;
  bool _loop_val() const;
  int _tempo_val() const { return _tempo(); }

  // Widget paths.
  std::string btn, counter, meter, len_lab, snd_lab, status, tempo_box;

  // Texts of the widgets, for tests.
  std::string text(const std::string& widget) const;
  std::string title() const;
  bool loading() const;  // the lookup has not been seen to end

 private:
  struct Shared;  // plain values the engine thread reads
  struct Load;    // the result block of one lookup
  void _poll(std::shared_ptr<Load> load);
  void _finish(const Load& load);
  void _set_text(const std::string& widget, std::string_view text);
  // Sets the status line; a pad cut at the decoder's ceiling says so first.
  void _set_status(std::string_view text);
  std::string _ref_text() const;
  template <class F>
  tk::Command cmd(F&& fn);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const mini_deck::Loop> loop_;  // what play starts: pr's events and length
  std::shared_ptr<Load> load_;
  std::string shown_counter_, shown_len_;
  // The Play button's text as this window last set it: the tick reads it
  // here instead of asking Tk.
  std::string_view btn_text_ = PLAY_TEXT;
  std::vector<tk::Command> commands_;
  tk::Timer poll_timer_, tick_timer_;
  bool opened_ = false;
};

// Opens the pad window for `entry` in the top-level window that holds
// `parent`, closing the one already open there (its errors ignored). None,
// and nothing opened, while the players are off.
std::shared_ptr<PadMiniDeck> open_player(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                         std::string model = "", std::shared_ptr<SetStore> src = nullptr);
// The window last opened for a top-level window (by path), or null; a closed
// window stays until the next open replaces it.
std::shared_ptr<PadMiniDeck> open_for(tk::Interp& interp, const std::string& toplevel);

}  // namespace vantor::gui::pad_mini_deck
