/*
 * Plays a decoded style as MIDI in a small Tk window. open_player keeps at most one MiniDeck per
 * top-level window, in a registry held by the interpreter. Each MiniDeck shows a loading animation
 * while a detached thread decodes the entry, then polls for the result and prepares a part.
 * _prepare renders the part, sets the meter, faders and sounds, and play sends bank, program and
 * volume setup before starting the Engine thread, which schedules the loop's events against a
 * Clock. The window and the engine thread share tempo and the loop flag through atomics in Shared,
 * and UI timers check a weak alive flag so they do nothing after the window is destroyed.
 * LoaderToken counts live loader objects so that process exit waits a bounded time for them.
 */
#include "vantor/gui/mini_deck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <regex>

#include <fmt/format.h>

#include "vantor/gui/themes.h"
#include "vantor/log.h"
#include "vantor/mini_deck_probe.h"
#include "vantor/numeric.h"
#include "vantor/style_render.h"
#include "vantor/tk/dialogs.h"

namespace vantor::gui::mini_deck {
namespace {

// Every message in this file goes through this logger; most swallowed failures log at debug level
// and the rest at warn.
std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.mini_deck"); }

constexpr std::string_view NO_PORT = "(no MIDI output found)";
constexpr std::string_view PA_MESSAGE = "Pa: original sounds via Bank/Program on Style ch 9-16 (load this SET on the Pa).";
constexpr std::string_view NO_PA_MESSAGE =
    "NO Pa DETECTED - original SET instruments need the Pa keyboard on USB-MIDI. Play here = generic GM preview only. ";
constexpr std::string_view NO_OUTPUT =
    "No MIDI output found - connect the Pa (USB-MIDI) or install a soft synth, then reopen the player.";
constexpr std::string_view EMPTY_TRACK = "Empty Track - No recorded tracks!";
// Matrix::step draws from these at random; the index range follows the array size, so entries can
// be added without other changes.
constexpr std::string_view GLYPHS[] = {"0", "1", "ア", "イ", "ウ", "エ", "オ", "カ", "キ", "ク",
                                       "サ", "シ", "S", "T", "Y", "K", "O", "R", "G"};

// Clock backed by steady_clock; sleep waits on the caller's condition variable, so Engine::stop
// can end a wait early by setting stop and notifying.
class RealClock final : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  // A non-positive duration returns at once without locking; otherwise the wait ends when the time
  // passes or stop becomes true, and spurious wakes re-check the predicate.
  void sleep(double seconds, std::mutex& m, std::condition_variable& wake, const std::atomic<bool>& stop) override {
    if (seconds <= 0) return;
    std::unique_lock lk(m);
    wake.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return stop.load(); });
  }
};

// The active services live in a function-local static built on first use with the style_render
// service; set_services replaces the whole value.
Services& services_slot() {
  static Services s{.style = style_render_service()};
  return s;
}

namespace sr = vantor::style_render;

// Each event gets a length of 3, so the engine sends full three-byte messages for the non-note
// events of these loops.
Loop loop_of(const sr::Render& r) {
  Loop l;
  l.ticks = r.ticks;
  l.events.reserve(r.events.size());
  for (const auto& e : r.events) l.events.push_back({e.tick, e.track, e.msg, 3});
  return l;
}

// Inverse of loop_of for the remap call; bar_ticks and event lengths are dropped, which is why
// gm_remap restores bar_ticks afterwards.
sr::Render render_of(const Loop& l) {
  sr::Render r;
  r.ticks = l.ticks;
  r.events.reserve(l.events.size());
  for (const auto& e : l.events) r.events.push_back({e.tick, e.track, e.msg});
  return r;
}

PreviewChoice choice_of(const sr::PreviewChoice& c) { return {c.is_kit, c.program}; }

// A decoded style of style_render, as the player sees it. Each part is
// rendered once: the parts offered, the first recorded part and the loop
// that plays all read the same render.
class RenderedStyle final : public DecodedStyle {
 public:
  explicit RenderedStyle(std::shared_ptr<const sr::Style> s) : s_(std::move(s)) {}
  const std::shared_ptr<const sr::Style>& style() const { return s_; }
  int tempo() const override { return s_->tempo; }
  std::optional<std::vector<int>> volumes() const override { return s_->volumes; }
  bool pa5x() const override { return s_->pa5x; }
  // For pa5x styles the renderer's list is used as is; otherwise slots 0 to 3 are always offered
  // and slots 4 and 5 only when stored and their render has notes, so listing parts renders those
  // two slots.
  std::vector<int> player_parts() const override {
    if (s_->pa5x) return sr::player_parts(*s_);
    std::vector<int> out = {0, 1, 2, 3};
    const auto slots = sr::stored_slots(*s_);
    for (int s : {4, 5})
      if (std::find(slots.begin(), slots.end(), s) != slots.end() && has_notes(s)) out.push_back(s);
    return out;
  }
  bool var_defined(int var) const override { return sr::var_defined(*s_, var); }
  // Tries the requested part first, then every other offered part in order, and returns the first
  // whose render has notes, or -1. Example: var 2 with parts {0,1,2,3}, part 2 empty and part 0
  // with notes gives 0.
  int first_recorded_part(int var) const override {
    std::vector<int> candidates = {var};
    for (int s : player_parts())
      if (s != var) candidates.push_back(s);
    for (int c : candidates)
      if (has_notes(c)) return c;
    return -1;
  }
  // A part that failed to render gives an empty Rendered; otherwise the loop is converted and each
  // track's volume, msb, lsb and program are copied in renderer order.
  Rendered render(int var) const override {
    const auto r = rendered(var);
    if (!r) return {};
    Rendered out;
    out.loop = loop_of(*r);
    for (const auto& t : r->tracks) out.tracks.push_back({t.volume, t.msb, t.lsb, t.program});
    out.notes = r->notes;
    out.cut = r->cut;
    return out;
  }
  TrackSounds track_sounds(const Entry& entry, int var) const override {
    // A part cut at the renderer's cap is not rendered again, sequence by
    // sequence: its own render tells its recorded tracks.
    if (const auto r = rendered(var); r && r->cut) return sr::track_sounds(entry, s_.get(), var, *r);
    return sr::track_sounds(entry, s_.get(), var);
  }

 private:
  // The render of part slot `var`, made on first use; null when it fails.
  std::shared_ptr<const sr::Render> rendered(int var) const {
    // The lock covers lookup, render and insert together, so concurrent callers render a part only
    // once; a failed render is cached as null too and is not retried.
    std::lock_guard lock(mutex_);
    if (const auto it = renders_.find(var); it != renders_.end()) return it->second;
    std::shared_ptr<const sr::Render> r;
    try {
      r = std::make_shared<const sr::Render>(sr::render_variation(*s_, var));
    } catch (const std::exception& e) {
      logger()->debug("part {} not rendered: {}", var, e.what());
    }
    renders_.emplace(var, r);
    return r;
  }
  // A failed render counts as having no notes.
  bool has_notes(int var) const {
    const auto r = rendered(var);
    return r && r->notes > 0;
  }

  std::shared_ptr<const sr::Style> s_;
  mutable std::mutex mutex_;
  mutable std::map<int, std::shared_ptr<const sr::Render>> renders_;
};

// Each byte is passed to tolower through unsigned char, so bytes above 127 do not become negative
// arguments.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips the six ASCII whitespace characters from both ends; an empty or all-space input yields an
// empty string.
std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(a, b - a + 1));
}

// The registry of open windows, by the path of their top-level window; one
// per interpreter, so it goes with the interpreter.
struct Registry {
  std::map<std::string, std::shared_ptr<MiniDeck>> open;
};
// The map lives in the interpreter's Registry slot, so each interpreter keeps its own set of open
// players, keyed by top-level path.
std::map<std::string, std::shared_ptr<MiniDeck>>& open_windows(tk::Interp& interp) {
  return interp.slot<Registry>().open;
}

}  // namespace

// The window reaches the renderer only through services().style, so a different StyleService
// installed with set_services replaces all of these callbacks.
StyleService style_render_service() {
  StyleService s;
  // A null style from decode_entry becomes a null DecodedStyle, which _start_decode reports as a
  // style that could not be decoded.
  s.decode = [](Entry& e) -> std::shared_ptr<const DecodedStyle> {
    std::shared_ptr<const sr::Style> st = sr::decode_entry(e);
    return st ? std::make_shared<RenderedStyle>(std::move(st)) : nullptr;
  };
  s.chunk_playable = [](std::span<const uint8_t> c) { return sr::chunk_playable(c); };
  s.part_label = [](int slot) { return sr::part_label(slot); };
  s.meter_for = [](int64_t ticks) {
    sr::Meter m = sr::meter_for(ticks);
    return std::pair{m.beats, m.unit};
  };
  // A non-positive beat count falls back to 4, so bbt always gets a positive number of beats per
  // bar.
  s.bbt = [](int64_t tick, int beats) { return sr::bbt(tick, beats > 0 ? beats : 4); };
  s.gm_preview = [](const std::optional<SoundRef>& ref, int track,
                    std::string_view user_name) -> std::optional<PreviewChoice> {
    auto c = sr::gm_preview(ref, track, user_name);
    if (!c) return std::nullopt;
    return choice_of(*c);
  };
  s.gm_role = [](int track) { return choice_of(sr::gm_role(track)); };
  // The remap works on a render copy; bar_ticks is carried over from the input loop because
  // render_of drops it.
  s.gm_remap = [](const Loop& l, const std::set<int>& kits) {
    Loop out = loop_of(sr::gm_remap_render(render_of(l), kits));
    out.bar_ticks = l.bar_ticks;
    return out;
  };
  s.user_sound_name = [](const std::shared_ptr<Entry>& e, const SoundRef& ref) {
    return mini_deck_probe::user_sound_name(e, ref);
  };
  // Only styles decoded by this service are probed; any other DecodedStyle is ignored, since the
  // probe needs the underlying style_render Style.
  s.probe = [](const std::shared_ptr<Entry>& e, const DecodedStyle& style, int var, const std::string& port,
               const std::optional<TrackSounds>& sounds) {
    const auto* rendered = dynamic_cast<const RenderedStyle*>(&style);
    if (!rendered) return;
    std::optional<mini_deck_probe::SoundList> list;
    if (sounds) list.emplace(sounds->begin(), sounds->end());
    mini_deck_probe::start(e, rendered->style(), var, port, std::move(list));
  };
  // Copies the preset captions with their channel arrays and the eight track labels; faders()
  // reads these labels for the fader captions.
  for (const auto& p : sr::CHANNEL_PRESETS) s.channel_presets.emplace_back(std::string(p.caption), p.channels);
  for (size_t i = 0; i < 8; ++i) s.track_labels[i] = std::string(sr::TRACK_LABELS[i]);
  return s;
}

// ================================================================ engine

Clock::~Clock() = default;

// One shared RealClock for the process, used by every Engine built without a clock.
std::shared_ptr<Clock> real_clock() {
  static const std::shared_ptr<Clock> c = std::make_shared<RealClock>();
  return c;
}

// The length is fixed at construction; each element is atomic, so the engine thread can read
// scales while the UI thread writes them.
VelScales::VelScales(const std::vector<double>& values)
    : n_(values.size()), v_(std::make_unique<std::atomic<double>[]>(values.size())) {
  assign(values);
}

// Reading past the fixed length throws out_of_range; inside run_body that ends playback with a
// warning.
double VelScales::at(size_t i) const {
  if (i >= n_) throw std::out_of_range(fmt::format("no velocity scale for track {}", i));
  return v_[i].load();
}

// Shorter input leaves the remaining scales unchanged; values beyond the fixed length are ignored.
// Each store is atomic, but the set is not updated as a whole.
void VelScales::assign(const std::vector<double>& values) {
  for (size_t i = 0; i < n_ && i < values.size(); ++i) v_[i].store(values[i]);
}

// The Engine and each run thread hold this by shared_ptr, so a detached thread that outlives the
// Engine still reaches the port lock and the counters.
struct Engine::Core {
  std::shared_ptr<Clock> clock;
  std::mutex lock;  // held while a message goes to the port, and while the port changes
  std::unique_ptr<midi_port::Port> port;
  std::function<void(std::span<const int>)> sink;
  std::string error;
  // tick and playing are written only by the run whose id equals current, so a stopped run that
  // lingers cannot overwrite the state of a newer run.
  std::atomic<int64_t> tick{0};
  std::atomic<bool> playing{false};
  std::atomic<uint64_t> current{0};  // id of the run that owns tick and playing

  // A sink, when set, takes every message instead of the port; a send failure is kept in error for
  // the UI to show instead of being thrown into the playback thread.
  void send(std::span<const int> data) {
    std::lock_guard lk(lock);
    if (sink) {
      sink(data);
      return;
    }
    if (!port) return;
    try {
      port->send_bytes(data);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
};

// One run of the engine thread, with its own stop token.
struct Engine::Run {
  uint64_t id = 0;
  // m and wake let stop interrupt the clock sleep; done_m, done_cv and done let stop wait for the
  // thread body to end before joining.
  std::mutex m;
  std::condition_variable wake;
  std::atomic<bool> stop{false};
  std::mutex done_m;
  std::condition_variable done_cv;
  bool done = false;
  std::thread thread;
};

// Without a clock the shared real clock is used; a null opener means ports are opened with
// midi_port::open_output.
Engine::Engine(std::shared_ptr<Clock> clock, PortOpener opener)
    : core_(std::make_shared<Core>()), opener_(std::move(opener)) {
  core_->clock = clock ? std::move(clock) : real_clock();
}

// Playback stops before the port closes, so no run is still sending when the port goes.
Engine::~Engine() {
  stop();
  close_port();
}

// The old port is closed before the new one opens, and an error left by the previous port is
// cleared; if the opener throws, the engine is left with no port.
void Engine::open(std::string_view name) {
  close_port();
  auto port = opener_ ? opener_(name) : midi_port::open_output(name);
  std::lock_guard lk(core_->lock);
  core_->port = std::move(port);
  core_->error.clear();
}

// The port is taken out and closed under the lock, so no send can use it while it closes; errors
// while closing are only logged.
void Engine::close_port() {
  std::unique_ptr<midi_port::Port> p;
  {
    std::lock_guard lk(core_->lock);
    p = std::move(core_->port);
    if (p) {
      try {
        p->close();
      } catch (const std::exception& e) {
        logger()->debug("closing the MIDI port: {}", e.what());
      }
    }
  }
}

// A sink counts as an output, so this is true with a sink and no port.
bool Engine::has_port() const {
  std::lock_guard lk(core_->lock);
  return core_->port != nullptr || static_cast<bool>(core_->sink);
}

void Engine::set_sink(std::function<void(std::span<const int>)> sink) {
  std::lock_guard lk(core_->lock);
  core_->sink = std::move(sink);
}

void Engine::send(std::span<const int> data) { core_->send(data); }

int64_t Engine::tick() const { return core_->tick.load(); }
bool Engine::playing() const { return core_->playing.load(); }
std::string Engine::error() const {
  std::lock_guard lk(core_->lock);
  return core_->error;
}

// Any earlier run is stopped first. The new id, taken from a process-wide counter, becomes current
// before the thread starts, so the thread's first tick writes are accepted; playing is set here,
// not by the thread, so the UI sees playback at once.
void Engine::start(std::shared_ptr<const Loop> loop, std::vector<int> chans, std::shared_ptr<VelScales> vel_scale,
                   std::function<double()> tempo_fn, std::function<bool()> loop_fn) {
  stop();
  auto run = std::make_shared<Run>();
  static std::atomic<uint64_t> next_id{1};
  run->id = next_id++;
  core_->current = run->id;
  core_->playing = true;
  run_ = run;
  run->thread = std::thread(&Engine::run_body, core_, run, std::move(loop), std::move(chans), std::move(vel_scale),
                            std::move(tempo_fn), std::move(loop_fn));
}

// stop is set under the run's mutex before notifying, so the clock sleep cannot miss the wake. The
// thread gets one second to end; after that it is detached and keeps its own references to Core
// and Run. A call from the run thread itself detaches instead of joining. Zeroing current
// afterwards stops any leftover thread from touching tick or playing.
void Engine::stop() {
  std::shared_ptr<Run> run = std::move(run_);
  run_.reset();
  if (run) {
    {
      std::lock_guard lk(run->m);
      run->stop = true;
    }
    run->wake.notify_all();
    if (run->thread.joinable()) {
      if (run->thread.get_id() == std::this_thread::get_id()) {
        run->thread.detach();
      } else {
        std::unique_lock lk(run->done_m);
        bool done = run->done_cv.wait_for(lk, std::chrono::seconds(1), [&] { return run->done; });
        lk.unlock();
        if (done) {
          run->thread.join();
        } else {
          logger()->warn("the playback thread did not end within 1 s; it is left to finish on its own");
          run->thread.detach();
        }
      }
    }
  }
  core_->current = 0;
  core_->playing = false;
}

// Sends All Sound Off (controller 120) and All Notes Off (controller 123) once per distinct
// channel; these go through send, so they reach the output even after the run has ended.
void Engine::all_off(const std::vector<int>& chans) {
  std::set<int> distinct(chans.begin(), chans.end());
  for (int ch : distinct) {
    send({0xB0 | ch, 123, 0});
    send({0xB0 | ch, 120, 0});
  }
}

// Each pass schedules events against its start time t0: due accumulates each tick gap times the
// seconds per tick, which is read again at every event, so a tempo change applies from the next
// event. Waits run in slices of at most 4 ms, so the shown tick advances and stop is seen quickly.
void Engine::run_body(std::shared_ptr<Core> core, std::shared_ptr<Run> run, std::shared_ptr<const Loop> loop,
                      std::vector<int> chans, std::shared_ptr<VelScales> vel, std::function<double()> tempo_fn,
                      std::function<bool()> loop_fn) {
  Clock& clock = *core->clock;
  std::set<std::pair<int, int>> held;
  auto mine = [&] { return core->current.load() == run->id; };
  auto set_tick = [&](int64_t t) {
    if (mine()) core->tick = t;
  };
  // Seconds per tick, with tempo raised to at least 20; at tempo 120 a beat lasts 0.5 s, so a tick
  // lasts 0.5/TPB s.
  auto spt_now = [&] { return 60.0 / (std::max(20.0, tempo_fn()) * TPB); };
  // A pass ends at the loop's own length; only a loop of no length lasts a
  // bar, so that it cannot flood the port.
  const int64_t bar = loop->bar_ticks > 0 ? loop->bar_ticks : 4 * TPB;
  const int64_t pass_ticks = loop->ticks > 0 ? loop->ticks : bar;
  try {
    while (!run->stop) {
      const double t0 = clock.now();
      double due = 0.0;
      int64_t last = 0;
      bool stopped = false;
      for (const LoopEvent& ev : loop->events) {
        double spt = spt_now();
        due += static_cast<double>(ev.tick - last) * spt;
        last = ev.tick;
        for (;;) {
          double el = clock.now() - t0;
          if (run->stop) {
            stopped = true;
            break;
          }
          if (el >= due) break;
          // While waiting, the shown tick is interpolated back from the next event by the time
          // still to wait, so the progress bar moves smoothly between events.
          set_tick(static_cast<int64_t>(static_cast<double>(ev.tick) - (due - el) / spt));
          clock.sleep(std::min(0.004, due - el), run->m, run->wake, run->stop);
        }
        if (stopped) break;
        set_tick(ev.tick);
        // at() throws for a track beyond the channel list, which ends playback through the catch
        // below.
        int ch = chans.at(static_cast<size_t>(ev.track));
        int status = ev.msg[0];
        // Note-ons are scaled by the track's velocity factor and capped at 127; a result of 0 or
        // less is not sent, and that note is not recorded as held.
        if (status == 0x90) {
          int v = static_cast<int>(ev.msg[2] * vel->at(static_cast<size_t>(ev.track)));
          if (v <= 0) continue;
          core->send(std::array<int, 3>{0x90 | ch, ev.msg[1], std::min(127, v)});
          // held records the channel and note pairs now sounding, so notes still on when the run
          // ends get a note-off.
          held.insert({ch, ev.msg[1]});
        } else if (status == 0x80) {
          core->send(std::array<int, 3>{0x80 | ch, ev.msg[1], 0});
          held.erase({ch, ev.msg[1]});
        } else {
          // Other messages take the track's channel into the status byte and are cut to the
          // event's length, at most 3 bytes.
          std::array<int, 3> m{status | ch, ev.msg[1], ev.msg[2]};
          core->send(std::span<const int>(m.data(), std::min<size_t>(ev.len, 3)));
        }
      }
      // After the last event the pass waits out the rest of pass_ticks, so a loop whose last event
      // comes early still lasts its full length before it repeats.
      if (!stopped) {
        double spt = spt_now();
        due += static_cast<double>(pass_ticks - last) * spt;
        for (;;) {
          double el = clock.now() - t0;
          if (run->stop || el >= due) break;
          set_tick(static_cast<int64_t>(static_cast<double>(pass_ticks) - (due - el) / spt));
          clock.sleep(std::min(0.004, due - el), run->m, run->wake, run->stop);
        }
      }
      // loop_fn is asked only after a full pass, so switching Loop off lets the current pass
      // finish.
      if (!loop_fn()) break;
    }
  } catch (const std::exception& e) {
    logger()->warn("playback ended: {}", e.what());
  }
  // Whether the run ended by stop, by a pass with looping off, or by an exception, held notes get
  // note-offs here; playing is cleared only if this run is still current, and done is signalled
  // last for stop's wait.
  for (auto [ch, note] : held) core->send(std::array<int, 3>{0x80 | ch, note, 0});
  if (mine()) core->playing = false;
  std::lock_guard lk(run->done_m);
  run->done = true;
  run->done_cv.notify_all();
}

// ================================================================ module surface

DecodedStyle::~DecodedStyle() = default;

void set_services(Services s) { services_slot() = std::move(s); }
const Services& services() { return services_slot(); }

// Off when compiled out; otherwise the environment variable named by ENV_KILL, trimmed and
// lowercased, disables the player when it reads 1, true, yes or on. Example: " Yes " disables it,
// while "0" or an unset variable leaves it on.
bool enabled() {
  if (!MINI_DECK_ENABLED) return false;
  const char* v = std::getenv(std::string(ENV_KILL).c_str());
  std::string t = lower(trim(v ? v : ""));
  return !(t == "1" || t == "true" || t == "yes" || t == "on");
}

// Case-insensitive search of the port name; the result picks the default port, the preset, GM mode
// and the status text. An empty name never matches.
bool is_pa_port(std::string_view name) {
  if (name.empty()) return false;
  static const std::regex pa(R"(korg|\bpa ?\d|\bpa\d|\bpa-?[0-9])", std::regex::icase | std::regex::ECMAScript);
  return std::regex_search(name.begin(), name.end(), pa);
}

// A list_ports service, when set, replaces the system port listing.
std::vector<std::string> output_names() {
  const Services& s = services();
  return s.list_ports ? s.list_ports() : midi_port::output_names();
}

// Only entries of category STY can play. Without a korf container an entry plays when it has a
// tree path or non-empty raw tree data; with one, chunk_playable judges its main chunk, and an
// absent chunk is passed as an empty view. Any exception means not playable.
bool can_play(const Entry& e) {
  try {
    if (e.cat != "STY") return false;
    if (!e.korf) {
      auto raw = e.tree_raw.get();
      return !e.tree_path.empty() || (raw && !raw->empty());
    }
    const auto& fn = services().style.chunk_playable;
    if (!fn) return false;
    const bytes::View main = e.korf->chunk_main ? e.korf->chunk_main->view() : bytes::View{};
    return fn(main);
  } catch (const std::exception& ex) {
    logger()->debug("can_play: {}", ex.what());
    return false;
  }
}

// Index 0 is the master fader and indices 1 to 8 take the service's track labels; _build shows its
// own two-line caption for index 0.
std::array<std::string, 9> faders() {
  std::array<std::string, 9> f;
  f[0] = "MASTER VOLUME";
  for (int i = 0; i < 8; ++i) f[i + 1] = services().style.track_labels[i];
  return f;
}

// At most six significant digits, without trailing zeros: 2.5 bars shows as 2.5 and 4.0 as 4.
std::string general_number(double v) { return fmt::format("{:.6g}", v); }

// A sound reference is shown as its three numbers in parentheses, or as a dash when absent.
std::string ref_text(const std::optional<SoundRef>& ref) {
  if (!ref) return "-";
  return fmt::format("({}, {}, {})", (*ref)[0], (*ref)[1], (*ref)[2]);
}

// Marks the widget and every current descendant, recursively, so the theme leaves their colours
// alone; widgets created later are not marked.
void keep_colours(tk::Interp& interp, const std::string& widget) {
  interp.marks().set(widget, themes::KEEP_COLOURS_MARK);
  for (const auto& child : interp.call("winfo", "children", widget).to_list()) keep_colours(interp, child);
}

// ================================================================ loading threads

namespace {

// running counts live LoaderToken objects, and cv is signalled after each decrement; exit_deadline
// is set once, so both exit handlers wait against the same deadline.
struct Loaders {
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  std::once_flag at_first_start, at_first_end;
  std::optional<std::chrono::steady_clock::time_point> exit_deadline;
};
Loaders& loaders() {
  static Loaders& l = *new Loaders;  // never destroyed: threads may still end during exit
  return l;
}

// Registered twice: when the first loader starts, and again when the first
// one ends (after the statics made by a whole load, which exit destroys
// before the handlers registered earlier). Both share one deadline.
void wait_at_exit() {
  auto& l = loaders();
  std::unique_lock g(l.m);
  if (!l.exit_deadline)
    l.exit_deadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(LOADER_EXIT_WAIT_S));
  // Waits until no token is alive or the deadline passes; whichever handler runs second finds the
  // deadline already set and waits only for the time that remains.
  l.cv.wait_until(g, *l.exit_deadline, [&] { return l.running == 0; });
}

}  // namespace

// The exit wait is registered once, by the first token, before this token is counted.
LoaderToken::LoaderToken() {
  auto& l = loaders();
  std::call_once(l.at_first_start, [] { std::atexit(wait_at_exit); });
  std::lock_guard g(l.m);
  ++l.running;
}

// The count drops before notifying, so waiters see zero; the second registration happens once,
// when the first token ends.
LoaderToken::~LoaderToken() {
  auto& l = loaders();
  {
    std::lock_guard g(l.m);
    --l.running;
  }
  l.cv.notify_all();
  std::call_once(l.at_first_end, [] { std::atexit(wait_at_exit); });
}

int running_loaders() {
  auto& l = loaders();
  std::lock_guard g(l.m);
  return l.running;
}

// True when the count reaches zero within the time, false on timeout.
bool wait_for_loaders(double seconds) {
  auto& l = loaders();
  std::unique_lock g(l.m);
  return l.cv.wait_for(g, std::chrono::duration<double>(seconds), [&] { return l.running == 0; });
}

// ================================================================ the window

struct MiniDeck::Shared {
  // The engine thread reads tempo and loop through the callbacks built in play; result is filled
  // once per decode by the decode thread and read by the UI under m.
  std::atomic<int> tempo{DEFAULT_TEMPO};
  std::atomic<bool> loop{true};
  struct Result {
    bool ok = false;
    std::shared_ptr<const DecodedStyle> style;
    std::string message;
  };
  std::mutex m;
  std::optional<Result> result;
};

template <class F>
tk::Command MiniDeck::cmd(F&& fn) {
  // Every callback checks that the window still lives.
  return interp.command_while(alive_, std::forward<F>(fn));
}

// The constructor builds the window, then starts the animation and the decode thread, and returns
// before decoding is done; _poll_load finishes the setup. The shown name falls back to the entry's
// name when its label is empty.
MiniDeck::MiniDeck(tk::Interp& ip, std::string root_path, std::shared_ptr<Entry> e, int v)
    : interp(ip), root(std::move(root_path)), entry(std::move(e)), var(v), mx(ip), shared_(std::make_shared<Shared>()) {
  const Services& s = services();
  engine = std::make_unique<Engine>(s.clock, s.open_port);
  name = entry ? entry->label() : "";
  if (name.empty() && entry) name = entry->name;
  // The top-level name is made unique under the root, so the new window does not clash with an
  // existing child of that name.
  top = interp.unique_name(root == "." ? ".minideck" : root + ".minideck");
  interp.call("toplevel", top, "-background", BG);
  interp.call("wm", "resizable", top, 0, 0);
  interp.try_call("wm", "transient", top, root);
  // commands_ keeps every Tcl command object alive as long as the window; the close box runs
  // close.
  auto& c = commands_.emplace_back(cmd([this] { close(); }));
  interp.call("wm", "protocol", top, "WM_DELETE_WINDOW", c.name());
  // Escape closes the player as its close box does.
  std::weak_ptr<bool> alive = alive_;
  // The binding holds only a weak copy of alive_, so once the window is destroyed it does nothing.
  escape_bind_ = interp.bind(top, "<Escape>", {}, [this, alive] {
    if (!alive.expired()) close();
    return std::string();
  });
  _set_title();
  _build();
  _start_matrix();
  _start_decode();
}

// alive_ is cleared first, so pending timers and bindings see an expired flag; only then does
// playback stop and the port close.
MiniDeck::~MiniDeck() {
  *alive_ = false;
  alive_.reset();
  if (engine) {
    engine->stop();
    engine->close_port();
  }
}

int MiniDeck::tempo() const { return shared_->tempo.load(); }

std::string MiniDeck::status_text() const { return status_text_; }
std::string MiniDeck::status_colour() const { return status_colour_; }
// The port and preset are read from the comboboxes each time, so they follow the user's current
// choice.
std::string MiniDeck::port_text() const { return interp.call(port_box, "get").str(); }
std::string MiniDeck::preset_text() const { return interp.call(preset_box, "get").str(); }
// Scales report doubles, truncated here to int; at() throws for k outside the created faders.
int MiniDeck::fader_value(int k) const {
  return static_cast<int>(interp.call(fader_paths.at(k), "get").to_double());
}
void MiniDeck::set_fader(int k, int value) { interp.call(fader_paths.at(k), "set", value); }
// True once the decode thread has stored a result, successful or not.
bool MiniDeck::decode_done() const {
  std::lock_guard lk(shared_->m);
  return shared_->result.has_value();
}

void MiniDeck::_set_title() {
  const auto& pl = services().style.part_label;
  interp.call("wm", "title", top, fmt::format("MINI Player - {} | {}", name, pl ? pl(var) : ""));
}

std::vector<std::string> MiniDeck::_preset_names() const {
  std::vector<std::string> n;
  for (const auto& [caption, ch] : services().style.channel_presets) n.push_back(caption);
  return n;
}

// Rows are built top to bottom; the controls start disabled until _prepare, and the window is then
// fixed at its measured size and centred over root.
void MiniDeck::_build() {
  const auto& svc = services().style;
  auto& ip = interp;
  std::string body = top + ".body";
  ip.call("frame", body, "-background", BG);
  ip.call("pack", body, "-fill", "both", "-expand", 1, "-padx", 6, "-pady", 4);

  // Title row.
  std::string r1 = body + ".title";
  ip.call("frame", r1, "-background", BG);
  ip.call("pack", r1, "-fill", "x");
  title_lbl = r1 + ".lbl";
  ip.call("label", title_lbl, "-text", fmt::format("{}  |  {}", name, svc.part_label ? svc.part_label(var) : ""),
          "-background", BG, "-foreground", ACCENT, "-font", tk::Word({"Segoe UI", 10, "bold"}));
  ip.call("pack", title_lbl, "-side", "left");

  // Transport row.
  std::string r2 = body + ".transport";
  ip.call("frame", r2, "-background", BG);
  ip.call("pack", r2, "-fill", "x", "-pady", tk::Word({3, 2}));
  // The Loop checkbox writes through to the shared atomic, so the engine sees the change at the
  // end of its current pass; the trace holds Shared only weakly.
  loop_var_ = tk::Var<bool>(ip, true);
  std::weak_ptr<Shared> weak_shared = shared_;
  loop_var_.on_write([weak_shared](const bool& on) {
    if (auto sh = weak_shared.lock()) sh->loop = on;
  });
  ip.call("checkbutton", r2 + ".loop", "-text", "Loop", "-variable", loop_var_.name(), "-background", BG,
          "-foreground", FG, "-selectcolor", PANEL, "-activebackground", BG, "-activeforeground", ACCENT);
  ip.call("pack", r2 + ".loop", "-side", "left");
  play_btn = r2 + ".play";
  auto& cp = commands_.emplace_back(cmd([this] { play(); }));
  ip.call("button", play_btn, "-text", "▶  Play", "-width", 7, "-background", "#2b2b2b", "-foreground", FG,
          "-activebackground", ACCENT, "-relief", "flat", "-command", cp.name());
  ip.call("pack", play_btn, "-side", "left", "-padx", tk::Word({8, 4}));
  stop_btn = r2 + ".stop";
  auto& cs = commands_.emplace_back(cmd([this] { stop(); }));
  ip.call("button", stop_btn, "-text", "■  Stop", "-width", 7, "-background", RED, "-foreground", "white",
          "-activebackground", "#e53935", "-relief", "flat", "-command", cs.name());
  ip.call("pack", stop_btn, "-side", "left", "-padx", 4);
  var_box = r2 + ".var";
  // Starts with one placeholder entry; _poll_load replaces the values with the style's parts.
  ip.call("ttk::combobox", var_box, "-width", 11, "-state", "readonly", "-values",
          tk::Word(std::vector<std::string>{"VAR 1"}));
  ip.call(var_box, "current", 0);
  auto& cv = commands_.emplace_back(cmd([this] { _on_var(); }));
  ip.call("bind", var_box, "<<ComboboxSelected>>", cv.name());
  ip.call("pack", var_box, "-side", "left", "-padx", 6);
  pos_lbl = r2 + ".pos";
  ip.call("label", pos_lbl, "-text", "001.01.000", "-background", BG, "-foreground", ACCENT, "-font",
          tk::Word({"Consolas", 10, "bold"}));
  ip.call("pack", pos_lbl, "-side", "right");

  // Progress bar.
  bar = body + ".bar";
  ip.call("canvas", bar, "-height", 6, "-background", PANEL, "-highlightthickness", 1, "-highlightbackground", EDGE,
          "-highlightcolor", EDGE);
  ip.call("pack", bar, "-fill", "x", "-pady", tk::Word({0, 4}));
  // The fill rectangle starts at zero width; _tick_ui stretches it to the played fraction of the
  // loop.
  bar_fill = ip.call(bar, "create", "rectangle", 0, 0, 0, 12, "-fill", ACCENT, "-width", 0).str();

  // Port row.
  std::string r4 = body + ".ports";
  ip.call("frame", r4, "-background", BG);
  ip.call("pack", r4, "-fill", "x", "-pady", tk::Word({0, 3}));
  ip.call("label", r4 + ".lbl", "-text", "MIDI Out:", "-background", BG, "-foreground", MUTED);
  ip.call("pack", r4 + ".lbl", "-side", "left");
  std::vector<std::string> ports;
  try {
    ports = output_names();
  } catch (const std::exception& e) {
    logger()->warn("listing MIDI ports: {}", e.what());
  }
  // Without ports the box shows one placeholder and have_ports stays false, which keeps Play
  // disabled.
  have_ports = !ports.empty();
  port_box = r4 + ".port";
  ip.call("ttk::combobox", port_box, "-width", 26, "-state", "readonly", "-values",
          tk::Word(have_ports ? ports : std::vector<std::string>{std::string(NO_PORT)}));
  // The first port that is_pa_port accepts is preselected, otherwise the first port.
  size_t sel = 0;
  for (size_t i = 0; i < ports.size(); ++i)
    if (is_pa_port(ports[i])) {
      sel = i;
      break;
    }
  ip.call(port_box, "current", static_cast<int64_t>(sel));
  auto& cpo = commands_.emplace_back(cmd([this] { _on_port(); }));
  ip.call("bind", port_box, "<<ComboboxSelected>>", cpo.name());
  ip.call("pack", port_box, "-side", "left", "-padx", 4);
  preset_box = r4 + ".preset";
  std::vector<std::string> presets = _preset_names();
  ip.call("ttk::combobox", preset_box, "-width", 24, "-state", "readonly", "-values", tk::Word(presets));
  // With such a port, the second preset is preselected when there is more than one; otherwise the
  // first.
  if (!presets.empty())
    ip.call(preset_box, "current", (have_ports && is_pa_port(ports[sel]) && presets.size() > 1) ? 1 : 0);
  ip.call("pack", preset_box, "-side", "left", "-padx", 4);

  // Faders.
  std::string r5 = body + ".faders";
  ip.call("frame", r5, "-background", PANEL, "-highlightthickness", 1, "-highlightbackground", EDGE,
          "-highlightcolor", EDGE);
  ip.call("pack", r5, "-fill", "x");
  auto captions = faders();
  for (int k = 0; k < 9; ++k) {
    std::string col = fmt::format("{}.c{}", r5, k);
    ip.call("frame", col, "-background", PANEL);
    ip.call("pack", col, "-side", "left", "-padx", 2, "-pady", 3);
    std::string lvl = col + ".lvl";
    ip.call("label", lvl, "-text", "100", "-background", PANEL, "-foreground", k == 0 ? ACCENT : FG, "-font",
            tk::Word({"Consolas", 9, "bold"}));
    ip.call("pack", lvl);
    std::string sc = col + ".scale";
    // The scale passes its new value as the first argument; a missing argument is treated as 0.
    auto& cf = commands_.emplace_back(cmd([this, k](const tk::Args& a) { _on_fader(k, a.empty() ? "0" : a[0]); }));
    ip.call("scale", sc, "-from", 127, "-to", 0, "-orient", "vertical", "-length", 110, "-width", 12,
            "-sliderlength", 14, "-showvalue", 0, "-background", PANEL, "-foreground", FG, "-troughcolor", "#0b0b0b",
            "-highlightthickness", 0, "-activebackground", ACCENT, "-command", cf.name());
    fader_paths.push_back(sc);
    level_lbls.push_back(lvl);
    // Master starts at 76 and track faders at 100 on a 0 to 127 range; _prepare later sets the
    // track faders from the style.
    ip.call(sc, "set", k == 0 ? 76 : 100);
    ip.call("pack", sc);
    std::string cap = k == 0 ? "MASTER\nVOLUME" : captions[k];
    ip.call("label", col + ".cap", "-text", cap, "-background", PANEL, "-foreground", k == 0 ? ACCENT : MUTED,
            "-font", tk::Word({"Segoe UI", 7, "bold"}), "-justify", "center");
    ip.call("pack", col + ".cap");
  }

  // Information strip.
  std::string r6 = body + ".info";
  ip.call("frame", r6, "-background", "#0b0b0b");
  ip.call("pack", r6, "-fill", "x", "-pady", tk::Word({4, 0}));
  meter_lbl = r6 + ".meter";
  l_lbl = r6 + ".len";
  ip.call("label", meter_lbl, "-text", "Meter 4/4", "-foreground", FG, "-background", "#0b0b0b");
  ip.call("pack", meter_lbl, "-side", "left", "-padx", 6);
  ip.call("label", l_lbl, "-text", "L: 4/4", "-foreground", FG, "-background", "#0b0b0b");
  ip.call("pack", l_lbl, "-side", "left", "-padx", 6);
  ip.call("label", r6 + ".key", "-text", "Key C Mjr", "-foreground", FG, "-background", "#0b0b0b");
  ip.call("pack", r6 + ".key", "-side", "left", "-padx", 6);
  ip.call("label", r6 + ".gtr", "-text", "GTR Mode: Off", "-foreground", MUTED, "-background", "#0b0b0b");
  ip.call("pack", r6 + ".gtr", "-side", "left", "-padx", 6);
  tempo_sp = r6 + ".tempo";
  auto& ct = commands_.emplace_back(cmd([this] { _on_tempo(); }));
  // The tempo changes only through the arrow command or Return; typing alone leaves it unchanged.
  ip.call("spinbox", tempo_sp, "-from", 30, "-to", 300, "-increment", 1, "-width", 4, "-background", PANEL,
          "-foreground", ACCENT, "-buttonbackground", PANEL, "-command", ct.name());
  ip.call(tempo_sp, "delete", 0, "end");
  ip.call(tempo_sp, "insert", 0, std::to_string(tempo()));
  std::weak_ptr<bool> alive = alive_;
  // Returning the break code stops further bindings for Return from running.
  return_bind_ = ip.bind(tempo_sp, "<Return>", {}, [this, alive] {
    if (!alive.expired()) _on_tempo();
    return std::string(tk::kBreak);
  });
  ip.call("pack", tempo_sp, "-side", "right", "-padx", 4);
  ip.call("label", r6 + ".tlbl", "-text", "Tempo", "-foreground", FG, "-background", "#0b0b0b");
  ip.call("pack", r6 + ".tlbl", "-side", "right");

  // Status line.
  status = body + ".status";
  ip.call("label", status, "-text", "", "-background", BG, "-foreground", MUTED, "-anchor", "nw", "-justify", "left",
          "-font", tk::Word({"Segoe UI", 8}), "-wraplength", 410, "-height", 2);
  ip.call("pack", status, "-fill", "x", "-pady", tk::Word({2, 0}));
  status_colour_ = std::string(MUTED);

  // Run after all widgets exist, because keep_colours marks only current children.
  keep_colours(ip, top);

  _set_controls(false);
  ip.update_idletasks();
  // Minimum and maximum size both equal the measured size, so the window cannot be resized; the
  // width is at least 431.
  int64_t w = std::max<int64_t>(ip.call("winfo", "reqwidth", top).to_int(), 431);
  int64_t h = ip.call("winfo", "reqheight", top).to_int();
  ip.call("wm", "geometry", top, fmt::format("{}x{}", w, h));
  tk::place_centred(ip, top, root);  // over the window it plays for
  ip.call("wm", "minsize", top, w, h);
  ip.call("wm", "maxsize", top, w, h);
}

// Play is enabled only when ports exist, whatever on says; Stop simply follows on.
void MiniDeck::_set_controls(bool on) {
  std::string state = on ? "normal" : "disabled";
  interp.call(play_btn, "configure", "-state", have_ports ? state : "disabled");
  interp.call(stop_btn, "configure", "-state", state);
}

// Text and colour are cached for status_text and status_colour; try_call keeps a destroyed label
// from raising.
void MiniDeck::_set_status(std::string_view text, std::string_view colour) {
  status_text_ = std::string(text);
  status_colour_ = std::string(colour);
  interp.try_call(status, "configure", "-text", text, "-foreground", colour);
}

// ---------------------------------------------------------------- loading animation

Matrix::Matrix(tk::Interp& interp) : interp_(interp) {}

Matrix::~Matrix() { stop(); }

// Covers the window with a black canvas of at least 400 by 240, with one column per 14 pixels and
// at least 8 columns, each starting at a random row between -H/14 and 0. Example: H of 280 gives
// start rows from -20 to 0.
void Matrix::start(const std::string& top, std::string_view caption) {
  stop();
  interp_.update_idletasks();
  const int64_t req_w = interp_.call("winfo", "reqwidth", top).to_int();
  const int64_t req_h = interp_.call("winfo", "reqheight", top).to_int();
  int64_t W = std::max<int64_t>(req_w, 400);
  int64_t H = std::max<int64_t>(req_h, 240);
  std::string c = interp_.unique_name(top == "." ? ".mx" : top + ".mx");
  interp_.call("canvas", c, "-width", W, "-height", H, "-background", "black", "-highlightthickness", 0);
  interp_.call("place", c, "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1);
  canvas_ = c;
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> d(static_cast<int>(std::floor(-static_cast<double>(H) / 14)), 0);
  drops_.assign(static_cast<size_t>(std::max<int64_t>(W / 14, 8)), 0);
  for (int& r : drops_) r = d(rng);
  height_ = static_cast<int>(H);
  // The caption sits in the middle of the window, which may be smaller than
  // the canvas.
  text_ = interp_.call(c, "create", "text", std::min(W, std::max<int64_t>(req_w, 1)) / 2,
                       std::min(H, std::max<int64_t>(req_h, 1)) / 2, "-text", caption, "-fill", MATRIX, "-font",
                       tk::Word({"Consolas", 14, "bold"}), "-anchor", "center")
              .str();
  step();
}

// Each step redraws every column as a head and five trailing glyphs on 14-pixel rows, brightest at
// the head, skipping rows off the canvas; the caption is raised above the rain each time.
void Matrix::step() {
  if (canvas_.empty()) return;
  if (!interp_.call("winfo", "exists", canvas_).to_bool()) {
    // The window went without stopping the animation: nothing left to draw on.
    canvas_.clear();
    text_.clear();
    return;
  }
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> g(0, std::size(GLYPHS) - 1);
  std::uniform_int_distribution<int> restart(-10, 0);
  interp_.call(canvas_, "delete", "rain");
  for (size_t i = 0; i < drops_.size(); ++i) {
    int y = drops_[i];
    for (int k = 0; k < 6; ++k) {
      int Y = (y - k) * 14;
      if (Y < 0 || Y >= height_) continue;
      std::string_view colour = k == 0 ? "#d8ffe4" : (k <= 2 ? MATRIX : "#0b7a33");
      interp_.call(canvas_, "create", "text", static_cast<int64_t>(i * 14 + 7), Y, "-text", GLYPHS[g(rng)], "-fill",
                   colour, "-font", tk::Word({"Consolas", 10}), "-tags", "rain");
    }
    // A column advances while its head is less than 80 pixels below the bottom, then restarts at a
    // random row between -10 and 0. Example: with a height of 240, a column at row 22 moves to 23,
    // and at row 23 (322 pixels) it restarts.
    drops_[i] = (y * 14 < height_ + 80) ? y + 1 : restart(rng);
  }
  interp_.call(canvas_, "raise", text_);
  timer_ = interp_.after(MATRIX_MS, [this] { step(); });  // the timer goes with this object
}

// Cancelling the timer stops further steps; canvas_ is emptied before the destroy, so a step that
// still runs returns at once.
void Matrix::stop() {
  timer_.cancel();
  std::string c = std::exchange(canvas_, {});
  text_.clear();
  if (!c.empty()) interp_.try_call("destroy", c);
}

void Matrix::set_caption(std::string_view caption) {
  if (!canvas_.empty()) interp_.try_call(canvas_, "itemconfigure", text_, "-text", caption);
}

// Empty when the animation is not running or the canvas query fails.
std::string Matrix::caption() const {
  if (canvas_.empty()) return {};
  auto r = interp_.try_call(canvas_, "itemcget", text_, "-text");
  return r ? r->str() : std::string();
}

void MiniDeck::_start_matrix() { mx.start(top, "LOADING STYLE…"); }

// No animation steps run once the window is closed.
void MiniDeck::_mx_step() {
  if (!closed) mx.step();
}

void MiniDeck::_stop_matrix() { mx.stop(); }

// ---------------------------------------------------------------- decode

void MiniDeck::_start_decode() {
  {
    // The old result is cleared first, so decode_done stays false until this decode ends.
    std::lock_guard lk(shared_->m);
    shared_->result.reset();
  }
  auto decode = services().style.decode;
  // The thread holds Shared and the entry by shared_ptr and is detached, so it may finish after
  // the window is gone. A decoding exception and a null style both produce a message instead of a
  // style.
  std::thread([sh = shared_, e = entry, decode] {
    Shared::Result r;
    try {
      std::shared_ptr<const DecodedStyle> s = decode && e ? decode(*e) : nullptr;
      if (s) {
        r.ok = true;
        r.style = std::move(s);
      } else {
        r.message = "This style could not be decoded.";
      }
    } catch (const std::exception& ex) {
      r.message = fmt::format("Decode failed: {}", ex.what());
    }
    std::lock_guard lk(sh->m);
    sh->result = std::move(r);
  }).detach();
  t_load_ = std::chrono::steady_clock::now();
  std::weak_ptr<bool> alive = alive_;
  // The first poll comes after POLL_MS; the weak alive flag keeps it from running on a destroyed
  // window.
  poll_timer_ = interp.after(POLL_MS, [this, alive] {
    if (!alive.expired()) _poll_load();
  });
}

// Polls until a result arrives or LOAD_TIMEOUT_S passes, and keeps the animation up for at least
// MIN_ANIM_MS. Example: if MIN_ANIM_MS were 600 and the result came at 120 ms, the next poll would
// come in 480 ms.
void MiniDeck::_poll_load() {
  if (closed) return;
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_load_).count();
  std::optional<Shared::Result> res;
  {
    std::lock_guard lk(shared_->m);
    res = shared_->result;
  }
  std::weak_ptr<bool> alive = alive_;
  auto again = [&](int ms) {
    poll_timer_ = interp.after(ms, [this, alive] {
      if (!alive.expired()) _poll_load();
    });
  };
  if (!res && t < LOAD_TIMEOUT_S) return again(POLL_MS);
  if (t * 1000 < MIN_ANIM_MS) return again(static_cast<int>(MIN_ANIM_MS - t * 1000));
  _stop_matrix();
  if (!res) return _set_status("Loading timed out - style not playable.", RED);
  if (!res->ok) return _set_status(res->message, RED);
  style = res->style;
  const auto& svc = services().style;
  // A tempo of 0 means the style stores none, and the spinbox keeps the current value.
  if (style->tempo() != 0) {
    shared_->tempo = style->tempo();
    interp.call(tempo_sp, "delete", 0, "end");
    interp.call(tempo_sp, "insert", 0, std::to_string(tempo()));
  }
  parts = style->player_parts();
  // A requested part that is not offered falls back to part 0; parts whose variation is not
  // defined are labelled as empty.
  if (std::find(parts.begin(), parts.end(), var) == parts.end()) var = 0;
  std::vector<std::string> labels;
  for (int p : parts) labels.push_back(svc.part_label(p) + (style->var_defined(p) ? "" : " (empty)"));
  interp.call(var_box, "configure", "-values", tk::Word(labels));
  auto select_var = [&] {
    auto it = std::find(parts.begin(), parts.end(), var);
    if (it != parts.end()) interp.call(var_box, "current", static_cast<int64_t>(it - parts.begin()));
  };
  // With no part holding notes, the part is still prepared so the controls work, and the empty
  // message replaces the status _prepare set.
  int r = style->first_recorded_part(var);
  if (r < 0) {
    select_var();
    _prepare();
    _set_status(EMPTY_TRACK, RED);
    return;
  }
  var = r;
  select_var();
  _prepare();
  // Once loaded, playback starts on its own when an output exists.
  if (have_ports)
    play();
  else
    _set_status(NO_OUTPUT, RED);
}

// ---------------------------------------------------------------- preparation

void MiniDeck::_prepare() {
  // Beats per bar default to 4, bar_ticks is beats times TPB, and the bar count is the loop length
  // over that. Example: 4 beats and a loop of 8 times 4 TPB ticks shows L: 8 bars. Track faders
  // take stored volumes, otherwise the track's own volume when it lies in 1 to 127, otherwise 100.
  const auto& svc = services().style;
  render = style->render(var);
  auto [b, unit] = svc.meter_for(render->loop.ticks);
  beats = b > 0 ? b : 4;
  render->loop.bar_ticks = static_cast<int64_t>(beats) * TPB;
  double bars = static_cast<double>(render->loop.ticks) / (beats * TPB);
  interp.call(meter_lbl, "configure", "-text", fmt::format("Meter {}/{}", b, unit));
  interp.call(l_lbl, "configure", "-text", fmt::format("L: {} bars", general_number(bars)));
  auto vols = style->volumes();
  for (int i = 0; i < 8; ++i) {
    int v = 100;
    if (vols && static_cast<int>(vols->size()) > i)
      v = (*vols)[i];
    else if (static_cast<int>(render->tracks.size()) > i && render->tracks[i][0] >= 1 && render->tracks[i][0] <= 127)
      v = render->tracks[i][0];
    set_fader(i + 1, v);
  }
  // Sounds and USER names are read again for each part; if a name lookup throws, names found
  // before it are kept and the rest stay empty.
  sounds = style->track_sounds(*entry, var);
  user_names = {};
  try {
    if (svc.user_sound_name && sounds)
      for (int i = 0; i < 8; ++i)
        if ((*sounds)[i]) user_names[i] = svc.user_sound_name(entry, *(*sounds)[i]);
  } catch (const std::exception& e) {
    logger()->debug("USER sound names: {}", e.what());
  }
  _set_title();
  interp.call(title_lbl, "configure", "-text", fmt::format("{}  |  {}", name, svc.part_label(var)));
  _status();
  _set_controls(true);
}

// Counts the tracks that have a stored sound. With a port that is_pa_port accepts, the line is
// muted unless the loop was cut; other ports put a warning first, in red; with no ports at all the
// status is left unchanged.
void MiniDeck::_status() {
  if (!render || !style) return;
  int n = 0;
  if (sounds)
    for (const auto& s : *sounds) n += s.has_value();
  std::string src = style->tempo() != 0 ? "style" : "not stored - default";
  std::string base = fmt::format("{} notes/loop, {}/8 style sounds, tempo from {}. ", render->notes, n, src);
  // A loop the renderer cut short is named first, whatever follows.
  const std::string cut =
      render->cut ? fmt::format("The loop was cut at {} messages: the part's stored lengths are not plausible. ",
                                numeric::thousands(static_cast<int64_t>(render->loop.events.size())))
                  : "";
  if (is_pa_port(port_text()))
    _set_status(cut + base + std::string(PA_MESSAGE), cut.empty() ? MUTED : RED);
  else if (have_ports)
    _set_status(cut + std::string(NO_PA_MESSAGE) + base, RED);
}

// ---------------------------------------------------------------- channels

bool MiniDeck::_gm_mode() const {
  // GM mode applies when the port is not accepted by is_pa_port and the preset caption lacks the
  // text checked for here.
  if (is_pa_port(port_text())) return false;
  return preset_text().find("Pa keyboard") == std::string::npos;
}

// For pa5x styles each track gets its fixed GM role; otherwise a preview is chosen from the
// track's stored sound and USER name, which may be empty.
std::array<std::optional<PreviewChoice>, 8> MiniDeck::_gm_map() const {
  const auto& svc = services().style;
  std::array<std::optional<PreviewChoice>, 8> m{};
  if (style && style->pa5x()) {
    for (int i = 0; i < 8; ++i) m[i] = svc.gm_role(i);
    return m;
  }
  TrackSounds s = sounds.value_or(TrackSounds{});
  for (int i = 0; i < 8; ++i) m[i] = svc.gm_preview(s[i], i, user_names[i]);
  return m;
}

// Channels come from the selected preset, or the first preset when no caption matches, or the
// built-in default when there are none. In GM mode with sounds, kit tracks and tracks without a
// preview go to channel 9, the GM drum channel, and the others take channels 0 to 15 except 9 in
// order. Example: melodic, kit, melodic gives 0, 9, 1.
std::vector<int> MiniDeck::_chans() const {
  const auto& presets = services().style.channel_presets;
  std::array<int, 8> ch{9, 9, 1, 2, 3, 4, 5, 6};
  if (!presets.empty()) {
    ch = presets.front().second;
    std::string t = preset_text();
    for (const auto& [caption, c] : presets)
      if (caption == t) ch = c;
  }
  std::vector<int> out(ch.begin(), ch.end());
  if (!_gm_mode() || !sounds) return out;
  std::vector<int> pool;
  for (int c = 0; c < 16; ++c)
    if (c != 9) pool.push_back(c);
  auto map = _gm_map();
  size_t next = 0;
  for (int i = 0; i < 8; ++i) {
    if (!map[i] || map[i]->is_kit)
      out[i] = 9;
    else
      out[i] = pool[next++];
  }
  return out;
}

// Tracks that share a channel share one channel volume, set from the loudest fader among them, so
// each scales its velocities by its fader over that peak. Example: faders 100 and 50 on one
// channel give 1.0 and 0.5; a track alone on its channel keeps 1.0.
std::vector<double> MiniDeck::_vel_scale() const {
  std::vector<int> ch = _chans();
  std::array<int, 8> f{};
  for (int i = 0; i < 8; ++i) f[i] = fader_value(i + 1);
  std::vector<double> out(8, 1.0);
  for (int i = 0; i < 8; ++i) {
    int peak = 0, count = 0;
    for (int j = 0; j < 8; ++j)
      if (ch[j] == ch[i]) {
        ++count;
        peak = std::max(peak, f[j]);
      }
    // A peak of 0 or 1 divides by 1, so all-zero faders give scales of 0 instead of a division by
    // zero.
    if (count > 1) out[i] = static_cast<double>(f[i]) / (peak > 1 ? peak : 1);
  }
  return out;
}

// ---------------------------------------------------------------- play and stop

void MiniDeck::play() {
  // Nothing happens before a render exists, without ports, or after close; any playback stops
  // first, and a port that fails to open leaves the player stopped with the error shown.
  if (!render || !have_ports || closed) return;
  stop();
  const auto& svc = services().style;
  std::string port = port_text();
  try {
    engine->open(port);
  } catch (const std::exception& e) {
    return _set_status(fmt::format("Cannot open MIDI port: {}", e.what()), RED);
  }
  if (svc.probe) {
    try {
      svc.probe(entry, *style, var, port, sounds);
    } catch (const std::exception& e) {
      logger()->debug("probe: {}", e.what());
    }
  }
  // A track counts as recorded when its loop holds at least one note-on.
  auto recorded = [](const Rendered& r) {
    std::set<int> rec;
    for (const auto& ev : r.loop.events)
      if (ev.msg[0] == 0x90) rec.insert(ev.track);
    return rec;
  };
  std::set<int> rec = recorded(*render);
  // When the chosen part plays nothing, the first part with notes is selected and prepared
  // instead; if that is the same part or there is none, the empty message is shown and nothing
  // plays.
  if (rec.empty()) {
    int first = style->first_recorded_part(var);
    if (first < 0 || first == var) return _set_status(EMPTY_TRACK, RED);
    var = first;
    auto it = std::find(parts.begin(), parts.end(), var);
    if (it != parts.end()) interp.call(var_box, "current", static_cast<int64_t>(it - parts.begin()));
    _prepare();
    _set_status(fmt::format("Selected part has no recorded tracks - playing {}.", svc.part_label(first)), MUTED);
    rec = recorded(*render);
  }
  std::vector<int> chans = _chans();
  bool pa5x = style->pa5x();
  bool gm = _gm_mode();
  std::set<int> set_up;
  // Each recorded track's channel gets bank select MSB (controller 0), LSB (controller 32) and a
  // program change once, and the first track on a channel wins. In GM mode banks are zeroed and
  // the program comes from the preview, else 0; pa5x styles in GM mode use the track's GM role
  // program.
  if (sounds) {
    for (int i = 0; i < 8; ++i) {
      int ch = chans[i];
      std::optional<SoundRef> sound = (*sounds)[i];
      if (pa5x && gm && rec.count(i) && !set_up.count(ch)) sound = SoundRef{0, 0, svc.gm_role(i).program};
      if (!sound || set_up.count(ch) || !rec.count(i)) continue;
      auto [msb, lsb, prog] = *sound;
      if (gm && !pa5x) {
        msb = 0;
        lsb = 0;
        auto choice = svc.gm_preview(sound, i, user_names[i]);
        prog = choice ? choice->program : 0;
      }
      engine->send({0xB0 + ch, 0, msb});
      engine->send({0xB0 + ch, 32, lsb});
      engine->send({0xC0 + ch, prog});
      set_up.insert(ch);
    }
  }
  // Emptying the cache makes _send_volumes send every channel's volume again.
  _sent_volumes.clear();
  _send_volumes(rec);
  // The scales object is kept, so fader moves during playback can update it in place.
  _vs = std::make_shared<VelScales>(_vel_scale());
  auto loop = std::make_shared<Loop>(render->loop);
  // In GM mode the loop is remapped with the set of kit tracks, and its bar_ticks is restored
  // afterwards.
  if (gm) {
    std::set<int> kits;
    auto map = _gm_map();
    for (int i = 0; i < 8; ++i)
      if (map[i] && map[i]->is_kit) kits.insert(i);
    *loop = svc.gm_remap(render->loop, kits);
    loop->bar_ticks = render->loop.bar_ticks;
  }
  std::weak_ptr<Shared> weak = shared_;
  // The callbacks hold Shared weakly: once the window is gone, tempo falls back to the default and
  // looping stops.
  engine->start(
      loop, chans, _vs,
      [weak]() -> double {
        auto s = weak.lock();
        return s ? s->tempo.load() : DEFAULT_TEMPO;
      },
      [weak] {
        auto s = weak.lock();
        return s && s->loop.load();
      });
  interp.call(play_btn, "configure", "-background", ACCENT, "-foreground", "black");
  _tick_ui();
}

// For each distinct channel, the loudest fader among its recorded tracks (every track when there
// is no render), times master/127, rounded and clamped to 0 to 127, goes out as controller 7.
// Example: fader 100 with master 76 gives 59.8, sent as 60. Channels without a recorded track are
// skipped; with changed_only, unchanged values are not sent again.
void MiniDeck::_send_volumes(const std::optional<std::set<int>>& rec_in, bool changed_only) {
  std::vector<int> chans = _chans();
  double master = fader_value(0) / 127.0;
  std::optional<std::set<int>> rec = rec_in;
  if (!rec && render) {
    rec.emplace();
    for (const auto& ev : render->loop.events)
      if (ev.msg[0] == 0x90) rec->insert(ev.track);
  }
  std::set<int> distinct(chans.begin(), chans.end());
  for (int ch : distinct) {
    int v = -1;
    for (int i = 0; i < 8; ++i)
      if (chans[i] == ch && (!rec || rec->count(i))) v = std::max(v, fader_value(i + 1));
    if (v < 0) continue;
    const int vol = std::clamp(static_cast<int>(std::nearbyint(v * master)), 0, 127);
    if (changed_only) {
      auto it = _sent_volumes.find(ch);
      if (it != _sent_volumes.end() && it->second == vol) continue;
    }
    engine->send({0xB0 + ch, 7, vol});
    _sent_volumes[ch] = vol;
  }
}

void MiniDeck::_reset_play_btn() {
  interp.try_call(play_btn, "configure", "-background", "#2b2b2b", "-foreground", FG);
}

// Repeats every TICK_UI_MS while playing, showing the tick as bar, beat and tick, and the fill as
// tick over loop length, with a length below 1 taken as 1; an engine error replaces the status.
// When playback has ended, Play returns to its idle colours and the timer stops.
void MiniDeck::_tick_ui() {
  if (closed || !render) return;
  int64_t t = engine->tick();
  interp.call(pos_lbl, "configure", "-text", services().style.bbt(t, beats));
  double w = static_cast<double>(interp.call("winfo", "width", bar).to_int());
  double m = render->loop.ticks < 1 ? 1.0 : static_cast<double>(render->loop.ticks);
  interp.call(bar, "coords", bar_fill, 0, 0, w * static_cast<double>(t) / m, 12);
  std::string err = engine->error();
  if (!err.empty()) _set_status(fmt::format("MIDI error: {}", err), RED);
  if (engine->playing()) {
    std::weak_ptr<bool> alive = alive_;
    tick_timer_ = interp.after(TICK_UI_MS, [this, alive] {
      if (!alive.expired()) _tick_ui();
    });
  } else {
    _reset_play_btn();
  }
}

// After the engine stops, all-off goes to the current channels, and the volume cache is cleared so
// the next play sends every volume.
void MiniDeck::stop() {
  engine->stop();
  _sent_volumes.clear();
  try {
    engine->all_off(_chans());
  } catch (const std::exception& e) {
    logger()->debug("all off: {}", e.what());
  }
  _reset_play_btn();
}

// ---------------------------------------------------------------- live controls

void MiniDeck::_on_port() {
  // Stops, switches the preset to match the new port when there are at least two, refreshes the
  // status, and resumes only if it was playing; play then opens the newly chosen port.
  bool was = engine->playing();
  stop();
  if (_preset_names().size() > 1) interp.call(preset_box, "current", is_pa_port(port_text()) ? 1 : 0);
  _status();
  if (was) play();
}

// Does nothing before a style has loaded. The selected index maps into parts, or into 0 to 3 when
// parts is empty; an index out of range keeps the current part.
void MiniDeck::_on_var() {
  if (!style) return;
  bool was = engine->playing();
  stop();
  std::vector<int> p = parts.empty() ? std::vector<int>{0, 1, 2, 3} : parts;
  int64_t idx = interp.call(var_box, "current").to_int();
  if (idx >= 0 && idx < static_cast<int64_t>(p.size())) var = p[static_cast<size_t>(idx)];
  _prepare();
  if (was) play();
}

// Accepts only an optional sign followed by 1 to 9 digits, so strtol stays within range; anything
// else leaves the tempo unchanged. The value is clamped to 30 to 300: "-5" becomes 30 and "999"
// becomes 300.
void MiniDeck::_on_tempo() {
  std::string t = trim(interp.call(tempo_sp, "get").str());
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == t.size() || t.size() - i > 9) return;
  for (size_t j = i; j < t.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(t[j]))) return;
  long v = std::strtol(t.c_str(), nullptr, 10);
  shared_->tempo = static_cast<int>(std::clamp<long>(v, 30, 300));
}

// The label shows the truncated value, and text that does not parse gives 0 from strtod. Without
// an output nothing is sent; a track fader also updates the live velocity scales, and only changed
// channel volumes go out.
void MiniDeck::_on_fader(int k, std::string_view v) {
  double d = std::strtod(std::string(v).c_str(), nullptr);
  if (!std::isfinite(d)) d = 0;
  int iv = static_cast<int>(std::trunc(d));
  interp.try_call(level_lbls.at(static_cast<size_t>(k)), "configure", "-text", std::to_string(iv));
  if (!engine->has_port()) return;
  if (k > 0 && _vs) _vs->assign(_vel_scale());
  _send_volumes(std::nullopt, true);
}

// A second call does nothing. The extra shared_ptr keeps the object alive while it erases its own
// registry entry, and only an entry that points to this window is removed.
void MiniDeck::close() {
  if (closed) return;
  auto keep = shared_from_this();
  stop();
  engine->close_port();
  closed = true;
  poll_timer_.cancel();
  tick_timer_.cancel();
  mx.stop();
  interp.try_call("destroy", top);
  auto& reg = open_windows(interp);
  auto it = reg.find(root);
  if (it != reg.end() && it->second.get() == this) reg.erase(it);
}

// ================================================================ opening

std::shared_ptr<MiniDeck> open_player(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                      int var) {
  // Returns null when disabled. Players are keyed by the parent's top-level window; an existing
  // player there is closed and replaced, so each top-level has at most one.
  if (!enabled()) return nullptr;
  std::string key = interp.call("winfo", "toplevel", parent).str();
  auto& reg = open_windows(interp);
  if (auto it = reg.find(key); it != reg.end()) {
    auto old = it->second;
    try {
      old->close();
    } catch (const std::exception& e) {
      logger()->debug("closing the previous player: {}", e.what());
    }
    reg.erase(key);
  }
  auto deck = std::make_shared<MiniDeck>(interp, key, std::move(entry), var);
  reg[key] = deck;
  return deck;
}

// Looks up the player for a top-level path; null when none is open.
std::shared_ptr<MiniDeck> open_for(tk::Interp& interp, const std::string& toplevel) {
  auto& reg = open_windows(interp);
  auto it = reg.find(toplevel);
  return it == reg.end() ? nullptr : it->second;
}

}  // namespace vantor::gui::mini_deck
