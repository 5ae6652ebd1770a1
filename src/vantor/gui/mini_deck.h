#pragma once
// The style mini player: a small window that previews one style entry of a
// SET on a MIDI output port, and the playback engine behind it (and behind the
// other preview windows).
//
// The engine (`Engine`) plays a `Loop` (tick-stamped, channel-less short
// messages) on a thread of its own. It never calls Tk: tempo and loop come
// through callbacks that read atomics kept current by the Tk thread, every port
// access happens under its lock, a stop wakes it at once and it is joined for
// at most 1 s. Each run has its own stop token, so a run that outlived that
// wait can never go on beside the next one.
//
// The window (`MiniDeck`, opened through `open_player`) decodes its style on a
// background thread through the style service (`StyleService`), polls the
// result every 60 ms on the Tk thread, shows the loading animation for at
// least 700 ms and gives up after 6 s. One window per top-level window. Timers
// and callbacks of a closed window do nothing.
//
// The style decoder and renderer are reached only through `StyleService`;
// by default it is `style_render_service()`, the adapter to style_render.
// Tests register fakes with `set_services`, and a recording port.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vantor/midi_port.h"
#include "vantor/set_store.h"
#include "vantor/style_records.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::mini_deck {

using set_store::Entry;

// ---------------------------------------------------------------- constants

inline constexpr bool MINI_DECK_ENABLED = true;
inline constexpr std::string_view ENV_KILL = "BRIMLOW_DISABLE_MINI_DECK";
inline constexpr std::string_view BG = "#121212";
inline constexpr std::string_view PANEL = "#1d1d1d";
inline constexpr std::string_view EDGE = "#3a3a3a";
inline constexpr std::string_view FG = "#e6e6e6";
inline constexpr std::string_view MUTED = "#8c8c8c";
inline constexpr std::string_view ACCENT = "#ff8000";
inline constexpr std::string_view RED = "#c62828";
inline constexpr std::string_view MATRIX = "#19ff6a";
inline constexpr int DEFAULT_TEMPO = 120;
inline constexpr double LOAD_TIMEOUT_S = 6.0;
inline constexpr int MIN_ANIM_MS = 700;
inline constexpr int POLL_MS = 60;
inline constexpr int TICK_UI_MS = 40;
inline constexpr int MATRIX_MS = 45;
inline constexpr int TPB = 384;  // ticks per quarter note

// ---------------------------------------------------------------- the loop

// The loop the engine plays (its events and bar length): style_records' plain
// record, so that decoders without a user interface can build one.
using style_records::Loop;
using style_records::LoopEvent;

// ---------------------------------------------------------------- engine

// The engine's clock: seconds on a monotonic clock, and a sleep that a stop
// request ends early. The real clock serves the players; tests use a manual one.
class Clock {
 public:
  virtual ~Clock();
  virtual double now() = 0;
  // Sleeps `seconds` or until `stop` holds; `wake` is notified by a stop
  // request (under `m`).
  virtual void sleep(double seconds, std::mutex& m, std::condition_variable& wake, const std::atomic<bool>& stop) = 0;
};
std::shared_ptr<Clock> real_clock();

// Velocity factors per track, shared between the owner (which rewrites them
// when a fader moves) and the engine thread; each element is atomic.
class VelScales {
 public:
  explicit VelScales(const std::vector<double>& values);
  size_t size() const { return n_; }
  double at(size_t i) const;  // throws std::out_of_range
  void assign(const std::vector<double>& values);  // elements beyond size() are ignored

 private:
  size_t n_;
  std::unique_ptr<std::atomic<double>[]> v_;
};

// Opens a port by name; throws with a text for the user.
using PortOpener = std::function<std::unique_ptr<midi_port::Port>(std::string_view name)>;

class Engine {
 public:
  explicit Engine(std::shared_ptr<Clock> clock = real_clock(), PortOpener opener = {});
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Closes the current port, then opens `name`. A failure passes on; no port
  // is held afterwards. A successful open clears `error`.
  void open(std::string_view name);
  void close_port();
  bool has_port() const;
  // One short message to the port under the lock; no port: dropped. A failure
  // of the port becomes `error` and is not raised. A derived engine that
  // feeds something else than a port sets its sink (safe on both threads).
  void send(std::span<const int> data);
  void send(std::initializer_list<int> data) { send(std::span<const int>(data.begin(), data.size())); }

  // Stops a run in progress, then plays `loop` on a new thread.
  void start(std::shared_ptr<const Loop> loop, std::vector<int> chans, std::shared_ptr<VelScales> vel_scale,
             std::function<double()> tempo_fn, std::function<bool()> loop_fn);
  // Asks the run to end and waits for it at most 1 s; `playing` is false after.
  void stop();
  // CC 123 then CC 120 (value 0) on each distinct channel, ascending.
  void all_off(const std::vector<int>& chans);

  int64_t tick() const;
  bool playing() const;
  std::string error() const;

 protected:
  void set_sink(std::function<void(std::span<const int>)> sink);
  struct Core;
  std::shared_ptr<Core> core_;

 private:
  struct Run;
  static void run_body(std::shared_ptr<Core> core, std::shared_ptr<Run> run, std::shared_ptr<const Loop> loop,
                       std::vector<int> chans, std::shared_ptr<VelScales> vel, std::function<double()> tempo_fn,
                       std::function<bool()> loop_fn);

  PortOpener opener_;
  std::shared_ptr<Run> run_;
};

// ---------------------------------------------------------------- the style service

using SoundRef = std::array<int, 3>;                         // (bank MSB, bank LSB, program)
using TrackSounds = std::array<std::optional<SoundRef>, 8>;  // per track

// What stands in for a track's Korg sound on a General MIDI / GS instrument.
struct PreviewChoice {
  bool is_kit = false;
  int program = 0;
  bool operator==(const PreviewChoice&) const = default;
};

// One rendered part, as the player uses it.
struct Rendered {
  Loop loop;
  std::vector<std::array<int, 4>> tracks;  // per track: volume, bank MSB, bank LSB, program
  int64_t notes = 0;                       // note-ons in the loop
  bool cut = false;                        // the renderer stopped the loop at its cap
};

// One decoded style, as the player sees it. Only read once made; the player
// reads it on the Tk thread.
class DecodedStyle {
 public:
  virtual ~DecodedStyle();
  virtual int tempo() const = 0;                        // 0: not stored
  virtual std::optional<std::vector<int>> volumes() const = 0;
  virtual bool pa5x() const = 0;
  virtual std::vector<int> player_parts() const = 0;
  virtual bool var_defined(int var) const = 0;
  virtual int first_recorded_part(int var) const = 0;  // -1: none
  virtual Rendered render(int var) const = 0;
  virtual TrackSounds track_sounds(const Entry& entry, int var) const = 0;
};

// The operations of the style decoder and renderer that the player calls.
struct StyleService {
  // Decodes an entry on the decode thread; null when it cannot be decoded;
  // may throw (its message is shown after "Decode failed: ").
  std::function<std::shared_ptr<const DecodedStyle>(Entry& entry)> decode;
  // Whether a stored main chunk can be decoded.
  std::function<bool(std::span<const uint8_t> chunk)> chunk_playable;
  std::function<std::string(int slot)> part_label;
  std::function<std::pair<int, int>(int64_t ticks)> meter_for;  // (beats, unit)
  std::function<std::string(int64_t tick, int beats)> bbt;
  std::function<std::optional<PreviewChoice>(const std::optional<SoundRef>&, int track, std::string_view user_name)>
      gm_preview;
  std::function<PreviewChoice(int track)> gm_role;
  // The loop with the keys of `kit_tracks` mapped to General MIDI drum keys.
  std::function<Loop(const Loop&, const std::set<int>& kit_tracks)> gm_remap;
  // The channel presets in the order offered: caption and one channel per track.
  std::vector<std::pair<std::string, std::array<int, 8>>> channel_presets;
  std::array<std::string, 8> track_labels;
  // The name of the entry at `program` of a USER sound bank of the entry's
  // SET (bank MSB, bank LSB); empty when unknown.
  std::function<std::string(const std::shared_ptr<Entry>& entry, const SoundRef& ref)> user_sound_name;
  // Called by Play once its port is open, with the entry, its style, the
  // current part, the port's name and the part's track sounds; leaves the
  // diagnostics of that Play and returns at once. Its errors are ignored.
  std::function<void(const std::shared_ptr<Entry>& entry, const DecodedStyle& style, int var, const std::string& port,
                     const std::optional<TrackSounds>& sounds)>
      probe;
};

// The service of the style decoder and renderer (module style_render); the
// default of `services()`.
StyleService style_render_service();

// What the player uses of the world; `set_services` replaces it (the
// application at start-up, tests). A service member left empty counts as
// "not available": no style decodes, no Play item.
struct Services {
  StyleService style;
  std::function<std::vector<std::string>()> list_ports;  // empty: midi_port::output_names
  PortOpener open_port;                                  // empty: midi_port::open_output
  std::shared_ptr<Clock> clock;                          // empty: the real clock
};
void set_services(Services services);
const Services& services();

// ---------------------------------------------------------------- module surface

// False when the players are switched off (BRIMLOW_DISABLE_MINI_DECK set to 1,
// true, yes or on, in any case, blanks around it allowed). Read at every call.
bool enabled();
// Whether a MIDI port name belongs to a Korg Pa keyboard.
bool is_pa_port(std::string_view name);
// The MIDI output port names, unchanged.
std::vector<std::string> output_names();
// Whether the menus may offer Play for `entry`.
bool can_play(const Entry& entry);

// The fader captions: "MASTER VOLUME" and the eight track labels.
std::array<std::string, 9> faders();

// Number formatting of the length label (at most six significant digits).
std::string general_number(double v);

// A sound reference as the players show it: "(121, 64, 5)", or "-" for none.
std::string ref_text(const std::optional<SoundRef>& ref);

// The players paint themselves: marks `widget` and every widget below it so
// that theme changes leave their colours alone. Widgets made later are not
// marked. Tk thread only.
void keep_colours(tk::Interp& interp, const std::string& widget);

// ---------------------------------------------------------------- loading animation

// The loading animation of the preview windows: a black canvas over the
// whole window with falling columns of glyphs and a caption above them, one
// frame every MATRIX_MS. The style player and the pad and keyboard windows
// each own one. It draws only while it shows: `stop` (also on destruction)
// removes the canvas and cancels the next frame, and a frame whose canvas has
// gone with its window ends the animation quietly. Tk thread only.
class Matrix {
 public:
  explicit Matrix(tk::Interp& interp);
  ~Matrix();
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  // Lets `top` finish its geometry, covers it with a canvas as wide as its
  // requested width (at least 400) and as high as its requested height (at
  // least 240), one column per 14 pixels, the caption in MATRIX in the middle
  // of the window, and draws the first frame. A second start while showing
  // restarts it.
  void start(const std::string& top, std::string_view caption = "LOADING STYLE…");
  // One frame, and the next one scheduled; nothing once stopped.
  void step();
  // Removes the canvas; harmless when none shows.
  void stop();
  void set_caption(std::string_view caption);

  bool showing() const { return !canvas_.empty(); }
  // The canvas path and its caption item while showing, else "".
  const std::string& canvas() const { return canvas_; }
  const std::string& caption_item() const { return text_; }
  std::string caption() const;

 private:
  tk::Interp& interp_;
  std::string canvas_, text_;
  std::vector<int> drops_;
  int height_ = 0;
  tk::Timer timer_;
};

// ---------------------------------------------------------------- loading threads

// Held by a preview's loading thread for as long as it runs. When the
// process exits while such threads run, it waits for them, at most
// LOADER_EXIT_WAIT_S in all, before the destructors of its statics run: a
// loader still reading samples must not find the loggers and tables it uses
// destroyed under it. The wait is registered with std::atexit when the first
// token is made and again when the first one goes, so that it runs before
// the destructors of the statics made until then (exit destroys a static made
// after a handler's registration before running that handler); the caches
// and tables that loaders fill later are never destroyed. Safe on any thread.
inline constexpr double LOADER_EXIT_WAIT_S = 1.0;
class LoaderToken {
 public:
  LoaderToken();
  ~LoaderToken();
  LoaderToken(const LoaderToken&) = delete;
  LoaderToken& operator=(const LoaderToken&) = delete;
};
// Loading threads running now.
int running_loaders();
// Waits until no loading thread runs, at most `seconds`; true when none runs.
bool wait_for_loaders(double seconds);

// ---------------------------------------------------------------- the window

class MiniDeck : public std::enable_shared_from_this<MiniDeck> {
 public:
  // Builds and shows the window for `entry` over the top-level window `root`,
  // starts the loading animation and the decode. Use open_player.
  MiniDeck(tk::Interp& interp, std::string root, std::shared_ptr<Entry> entry, int var = 0);
  ~MiniDeck();
  MiniDeck(const MiniDeck&) = delete;
  MiniDeck& operator=(const MiniDeck&) = delete;

  void play();
  void stop();
  void close();
  void _on_port();
  void _on_var();
  void _on_tempo();
  void _on_fader(int k, std::string_view v);
  void _prepare();
  void _status();
  bool _gm_mode() const;
  std::array<std::optional<PreviewChoice>, 8> _gm_map() const;
  std::vector<int> _chans() const;
  std::vector<double> _vel_scale() const;
  // Sends the channel volumes (CC 7) of the recorded tracks; with
  // `changed_only`, only those that differ from the last ones sent since play
  // or stop (a fader's command also runs when its value is merely set).
  void _send_volumes(const std::optional<std::set<int>>& rec = std::nullopt, bool changed_only = false);

  // ------------------------------------------------ state (read by tests)
  tk::Interp& interp;
  const std::string root;
  std::shared_ptr<Entry> entry;
  int var = 0;
  std::shared_ptr<const DecodedStyle> style;
  std::optional<Rendered> render;
  std::unique_ptr<Engine> engine;
  int tempo() const;
  bool closed = false;
  std::string name;
  std::string top;
  bool have_ports = false;
  int beats = 4;
  std::optional<TrackSounds> sounds;
  std::array<std::string, 8> user_names{};
  std::vector<int> parts;
  std::shared_ptr<VelScales> _vs;
  std::map<int, int> _sent_volumes;  // channel -> the CC 7 value last sent

  // Widget paths.
  std::string title_lbl, play_btn, stop_btn, var_box, pos_lbl, bar, bar_fill, port_box, preset_box, meter_lbl, l_lbl,
      tempo_sp, status;
  std::vector<std::string> fader_paths, level_lbls;

  // Texts and colour of the status line, and the current widget values.
  std::string status_text() const;
  std::string status_colour() const;
  std::string port_text() const;
  std::string preset_text() const;
  int fader_value(int k) const;
  void set_fader(int k, int value);
  bool loading() const { return mx.showing(); }
  Matrix mx;
  bool decode_done() const;

 private:
  struct Shared;  // state the engine thread and the decode thread share with the window

  void _set_title();
  void _build();
  void _set_controls(bool on);
  void _set_status(std::string_view text, std::string_view colour);
  void _tick_ui();
  void _start_matrix();
  void _mx_step();
  void _stop_matrix();
  void _start_decode();
  void _poll_load();
  void _reset_play_btn();
  std::vector<std::string> _preset_names() const;
  template <class F>
  tk::Command cmd(F&& fn);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<tk::Command> commands_;
  tk::Var<bool> loop_var_;
  tk::Binding return_bind_, escape_bind_;
  tk::Timer poll_timer_, tick_timer_;
  std::chrono::steady_clock::time_point t_load_;
  std::string status_text_, status_colour_;
};

// Opens the style player for `entry` in the top-level window that holds
// `parent`, closing the one already open there. None when the players are off.
std::shared_ptr<MiniDeck> open_player(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                      int var = 0);
// The window open for a top-level window (by path), or null.
std::shared_ptr<MiniDeck> open_for(tk::Interp& interp, const std::string& toplevel);

}  // namespace vantor::gui::mini_deck
