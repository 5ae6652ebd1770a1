#pragma once
// The keyboard preview window of a performance: it shows which keyboard track
// holds the performance's lead sound, loads that sound into a software
// sampler on a background thread ("prf-samples") and then plays it from an
// on-screen keyboard or a short looping demo phrase.
//
// `PrfMiniDeck` is also the base of the sound and drum-kit window
// (sound_mini_deck) and of the G5 windows (g5_mini_deck). A derived window
// changes only its hooks: `_detect` (which sound), `_do_load` (how it loads),
// `_draw_keys`, `_start_matrix` and `_step`. Because C++ does not dispatch to
// a derived class while its base is being constructed, the constructor only
// stores its arguments; `_init` (run by `create` right after construction)
// detects the sound, builds the widgets and starts loading, so every hook of
// the most derived window applies.
//
// Threads: the loader's worker touches no Tk and no window field. It runs
// the job that `_do_load` hands out (built on the Tk thread from copies of
// what it needs) and leaves its `Loaded` in a result block shared with the
// window by shared_ptr; the window's 100 ms poll reads it once the worker has
// ended and makes the sampler from it. Everything else, every message to the
// sampler included (note-on 144, note-off 128, all notes off 176 123:
// channel 0), runs on the Tk thread.
//
// Timers (the poll, demo steps, animation frames) belong to the window: they
// are held by it, cancelled when it closes or its toplevel is destroyed, and
// do nothing once it is closed. A window lives in its module's registry (one
// per interpreter, keyed by the path of the toplevel it was opened from)
// until the next window opened from there replaces it.

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/gui/mini_deck.h"
#include "vantor/pad_sampler.h"
#include "vantor/perf_player.h"
#include "vantor/set_store.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::prf_mini_deck {

using pad_sampler::Sampler;
using pad_sampler::SoundRef;
using perf_player::Loaded;
using set_store::Entry;
using set_store::SetStore;

// ---------------------------------------------------------------- constants

inline constexpr int LO = 48;  // lowest key drawn (MIDI note)
inline constexpr int HI = 84;  // highest key drawn, inclusive
inline constexpr int WHITE_W = 18;
inline constexpr int WHITE_H = 90;
inline constexpr int BLACK_H = 56;
inline constexpr std::array<int, 6> DEMO{60, 64, 67, 72, 67, 64};
inline constexpr double DEMO_STEP = 0.35;  // seconds between demo notes
inline constexpr int POLL_MS = 100;
inline constexpr double ANIM_AFTER_S = 0.3;  // the animation shows only for loads longer than this
inline constexpr int VELOCITY = 100;

inline constexpr std::string_view PLAY_TEXT = "\u25B6 Play";
inline constexpr std::string_view STOP_TEXT = "\u25A0 Stop";

// A black key: note modulo 12 is 1, 3, 6, 8 or 10.
bool is_black(int key);
// The white keys from `lo` to `hi`, both included.
int white_keys(int lo, int hi);
// `s` without trailing white space.
std::string rstrip(std::string_view s);
// "(121, 64, 5)", or "-" for no reference.
using mini_deck::ref_text;

// ---------------------------------------------------------------- the window

// The job of one load: run on the worker with the SET the loader chose (null
// for none). It must not touch Tk or the window.
using LoadFn = std::function<Loaded(const std::shared_ptr<SetStore>& src)>;

class PrfMiniDeck : public std::enable_shared_from_this<PrfMiniDeck> {
 public:
  // Stores the arguments; `root` is the path of the top-level window that
  // owns the new window. Use create (or open_player).
  PrfMiniDeck(tk::Interp& interp, std::string root, std::shared_ptr<Entry> entry, std::string model = "",
              std::shared_ptr<SetStore> src = nullptr);
  virtual ~PrfMiniDeck();
  PrfMiniDeck(const PrfMiniDeck&) = delete;
  PrfMiniDeck& operator=(const PrfMiniDeck&) = delete;

  // Constructs a window of type W and runs its `_init`.
  template <class W, class... A>
  static std::shared_ptr<W> create(A&&... args) {
    auto w = std::make_shared<W>(std::forward<A>(args)...);
    w->_init();
    return w;
  }

  // Detects the sound, creates the toplevel, builds it and starts loading.
  virtual void _init();

  // ---- hooks
  // The sound to load and the label of its keyboard track (Tk thread, before
  // any widget exists): the performance's lead sound.
  virtual std::pair<std::optional<SoundRef>, std::string> _detect(const std::shared_ptr<Entry>& entry,
                                                                  const std::string& model,
                                                                  const std::shared_ptr<SetStore>& src);
  // The load job (see LoadFn): the performance decoder's load of `ref`.
  virtual LoadFn _do_load() const;
  virtual void _draw_keys();
  virtual void _start_matrix();
  // One demo step: releases `prev`, then (while the demo runs) plays the
  // phrase's note i and schedules step i + 1.
  virtual void _step(int i, std::optional<int> prev);

  // ---- layout
  // A label of the window's panel colour; `fg` empty: the text colour.
  std::string _lab(const std::string& parent, const std::string& name, std::string_view text, std::string_view fg = "",
                   std::vector<tk::Word> options = {});
  void _build();
  void _stop_matrix();

  // ---- keyboard
  // Draws the keys lo..hi on `kb`, whites first, and fills `keys`.
  void _draw_range(int lo, int hi);
  std::optional<int> _key_at(int x, int y);
  void _hl(int k, bool on);
  void note_on(int k, int vel = VELOCITY);
  void note_off(int k);
  void _kb_down(int x, int y);
  void _kb_move(int x, int y);
  void _kb_up();

  // ---- loading, demo, closing
  void _load();
  void _poll();
  void toggle();
  void play();
  void stop();
  // Ends the demo, closes the sampler and destroys the window; a sampler that
  // fails to close does not keep the window open. Safe to call again.
  void close();
  // Schedules demo step i (releasing `prev` first) `ms` from now; a step of
  // an earlier run only releases its note.
  void _schedule_step(int ms, int i, int prev);

  // ---- state (read by tests and derived windows)
  tk::Interp& interp;
  const std::string root;
  std::shared_ptr<Entry> entry;
  std::string model;
  std::shared_ptr<SetStore> src;
  std::optional<SoundRef> ref;
  std::string track;
  std::optional<Loaded> res;
  std::shared_ptr<Sampler> sampler;
  bool closed = false;
  mini_deck::Matrix mx;  // the loading animation
  bool _demo = false;
  std::optional<int> _down;
  std::string top, btn, snd_lab, kb, status, track_lab;
  std::map<int, std::string> keys;  // key -> canvas item

  // Widget texts, for tests.
  std::string text_of(const std::string& widget) const;
  std::string title() const;
  // Whether the loader's worker has ended.
  bool load_done() const;

 protected:
  // The window's title: "PRF Player - " and the entry's name.
  virtual std::string _title() const;
  // Resets the state fields, creates the toplevel with its title, builds it
  // and binds its close button (the part of `_init` that derived windows share).
  void _open_window();
  // Runs `fn` later (ms) on the Tk thread unless the window is gone or closed.
  tk::Timer _after(int ms, std::function<void()> fn);
  template <class F>
  tk::Command _cmd(F&& fn);

  struct Block;  // the result block of one load
  std::shared_ptr<Block> block_;
  std::chrono::steady_clock::time_point t0_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::map<std::string, int> key_of_item_;
  std::vector<tk::Command> commands_;
  std::vector<tk::Binding> bindings_;
  tk::Timer poll_timer_, caption_timer_;
  std::vector<tk::Timer> step_timers_;
  int run_ = 0;  // the demo run in force; steps of older runs only release
};

// False while the players are switched off; else the performance decoder's
// answer for the entry and model.
bool can_play(const Entry& entry, std::string_view model = "");
// Opens the window for `entry` over the toplevel of `parent`, closing the
// keyboard window opened from there before; null when nothing can play.
std::shared_ptr<PrfMiniDeck> open_player(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                         std::string model = "", std::shared_ptr<SetStore> src = nullptr);
// The window last opened from a toplevel (closed or not), or null.
std::shared_ptr<PrfMiniDeck> open_for(tk::Interp& interp, const std::string& toplevel);

// The windows of one preview module by the path of the toplevel they were
// opened from (each module keeps its own, one per interpreter).
template <class W>
struct Registry {
  std::map<std::string, std::shared_ptr<W>> open;

  // Closes the window registered for `key`, ignoring its errors; the entry
  // stays until `put` replaces it.
  void close_for(const std::string& key) {
    if (auto it = open.find(key); it != open.end() && it->second) {
      try {
        it->second->close();
      } catch (const std::exception&) {
      }
    }
  }
  std::shared_ptr<W> put(const std::string& key, std::shared_ptr<W> w) {
    open[key] = w;
    return w;
  }
  std::shared_ptr<W> find(const std::string& key) const {
    auto it = open.find(key);
    return it == open.end() ? nullptr : it->second;
  }
};

// The path of the toplevel that holds `widget`.
std::string toplevel_of(tk::Interp& interp, const std::string& widget);

}  // namespace vantor::gui::prf_mini_deck
