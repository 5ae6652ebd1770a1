/*
 * Opens a small toplevel player for one performance entry, with a Play button, a sound caption, a
 * clickable one-range keyboard and a status line. The sound loads on a detached worker thread that
 * fills a mutex-guarded Block. The Tk thread polls that Block on a timer, shows a loading
 * animation if the load is slow, then makes the sampler and enables Play. Key presses and the Play
 * demo loop send MIDI messages to the sampler and colour the pressed keys. Every timer runs
 * through _after, which skips callbacks once the object is gone or closed. close and the
 * toplevel's Destroy event cancel those timers, and open_player keeps at most one player per
 * toplevel through a per-interpreter registry.
 */
#include "vantor/gui/prf_mini_deck.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vantor/factory_kits.h"
#include "vantor/gui/mini_deck.h"
#include "vantor/gui/pad_mini_deck.h"
#include "vantor/log.h"
#include "vantor/perf_player.h"

namespace vantor::gui::prf_mini_deck {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.gui.prf_mini_deck"); }

}  // namespace

// The characters stripped are space, tab, CR, LF, form feed and vertical tab. An all-whitespace or
// empty string yields an empty string.
std::string rstrip(std::string_view s) {
  const auto end = s.find_last_not_of(" \t\r\n\f\v");
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

namespace {

std::string strip(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r\n\f\v");
  // Leading whitespace is found first. The remainder goes through rstrip, so "  a b \n" becomes "a
  // b".
  return a == std::string_view::npos ? std::string() : rstrip(s.substr(a));
}

// This module's registry: a type of its own, so that no other module's
// registry of the same window type can be mistaken for it.
struct PrfRegistry : Registry<PrfMiniDeck> {};
// The registry is looked up by its own type on the interpreter, so each interpreter has its own
// PrfRegistry.
Registry<PrfMiniDeck>& registry(tk::Interp& interp) { return interp.slot<PrfRegistry>(); }

}  // namespace

// The result block one load shares between its worker and the window.
struct PrfMiniDeck::Block {
  // Written once by the worker and read by _poll and load_done, always under m. done turns true
  // only after r is filled.
  std::mutex m;
  bool done = false;
  std::optional<Loaded> r;
};

bool is_black(int key) {
  // Normalising the remainder makes negative keys work: -1 gives 11 and counts as white. Classes
  // 1, 3, 6, 8 and 10 are the black keys, so 61 is black and 60 is white.
  switch (((key % 12) + 12) % 12) {
    case 1: case 3: case 6: case 8: case 10: return true;
    default: return false;
  }
}

int white_keys(int lo, int hi) {
  int n = 0;
  // Both bounds are inclusive. For 60 to 72, the white keys are 60, 62, 64, 65, 67, 69, 71 and 72,
  // giving 8.
  for (int k = lo; k <= hi; ++k) n += is_black(k) ? 0 : 1;
  return n;
}

std::string toplevel_of(tk::Interp& interp, const std::string& widget) {
  return interp.call("winfo", "toplevel", widget).str();
}

// ================================================================ construction

PrfMiniDeck::PrfMiniDeck(tk::Interp& ip, std::string root_path, std::shared_ptr<Entry> e, std::string m,
                         std::shared_ptr<SetStore> s)
    : interp(ip), root(std::move(root_path)), entry(std::move(e)), model(std::move(m)), src(std::move(s)), mx(ip) {}

// The flag is set to false first for anything still holding a shared copy. Releasing it then
// expires every weak copy held by timers and bindings, so their callbacks do nothing.
PrfMiniDeck::~PrfMiniDeck() {
  *alive_ = false;
  alive_.reset();
}

template <class F>
tk::Command PrfMiniDeck::_cmd(F&& fn) {
  return interp.command_while(alive_, std::forward<F>(fn));
}

tk::Timer PrfMiniDeck::_after(int ms, std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  return interp.after(ms, [this, alive, fn = std::move(fn)] {
    // Callbacks are skipped after destruction or close. close sets closed before it cancels
    // timers, so a callback already in flight sees it.
    if (alive.expired() || closed) return;
    fn();
  });
}

void PrfMiniDeck::_init() {
  // The sound must be detected before the window is built, because _build puts track and ref into
  // its caption.
  std::tie(ref, track) = _detect(entry, model, src);
  _open_window();
  _load();
}

std::string PrfMiniDeck::_title() const { return "PRF Player - " + rstrip(entry ? entry->name : ""); }

void PrfMiniDeck::_open_window() {
  // Resets playback, load and keyboard state before a new toplevel is made. The name comes from
  // unique_name, so it does not clash with an existing window.
  res.reset();
  sampler.reset();
  closed = false;
  mx.stop();
  _demo = false;
  _down.reset();
  top = interp.unique_name(root == "." ? ".prfdeck" : root + ".prfdeck");
  interp.call("toplevel", top, "-background", mini_deck::BG);
  interp.call("wm", "resizable", top, 0, 0);
  interp.call("wm", "title", top, _title());
  _build();
  mini_deck::keep_colours(interp, top);
  auto& c = commands_.emplace_back(_cmd([this] { close(); }));
  interp.call("wm", "protocol", top, "WM_DELETE_WINDOW", c.name());
  // Timers go with the window: a toplevel destroyed from outside cancels them.
  std::weak_ptr<bool> alive = alive_;
  bindings_.push_back(interp.bind(top, "<Destroy>", {"%W"}, [this, alive](const tk::Args& a) {
    // A Destroy binding on a toplevel also fires for each child widget. The %W check limits the
    // clean-up to the toplevel itself.
    if (alive.expired() || a.empty() || a[0] != top) return;
    poll_timer_.cancel();
    mx.stop();
    caption_timer_.cancel();
    step_timers_.clear();
  }));
}

std::pair<std::optional<SoundRef>, std::string> PrfMiniDeck::_detect(const std::shared_ptr<Entry>& e,
                                                                     const std::string& m,
                                                                     const std::shared_ptr<SetStore>& s) {
  // Without an entry there is no sound reference and the track label is empty.
  if (!e) return {std::nullopt, ""};
  auto first = perf_player::first_sound(*e, m, s.get());
  return {first.ref, first.label};
}

LoadFn PrfMiniDeck::_do_load() const {
  // ref and the hint are captured by value, so the worker thread never reads this. The sampler is
  // deferred, and _poll makes it on the Tk thread.
  return [ref = ref, hint = entry ? entry->name : std::string()](const std::shared_ptr<SetStore>& s) {
    return perf_player::load(s.get(), ref, {.kit_fill = pad_mini_deck::_kit_fill, .hint = hint, .defer_sampler = true});
  };
}

// ================================================================ layout

std::string PrfMiniDeck::_lab(const std::string& parent, const std::string& name, std::string_view text,
                              std::string_view fg, std::vector<tk::Word> options) {
  const std::string path = parent + "." + name;
  // Options are appended after the defaults, and an empty fg means mini_deck::FG.
  std::vector<tk::Word> words{"label", path, "-text", text, "-background", mini_deck::PANEL, "-foreground",
                              fg.empty() ? mini_deck::FG : fg};
  for (auto& o : options) words.push_back(std::move(o));
  interp.call_words(words);
  return path;
}

void PrfMiniDeck::_build() {
  const std::string body = top + ".body";
  interp.call("frame", body, "-background", mini_deck::PANEL, "-padx", 10, "-pady", 8);
  interp.call("pack", body, "-fill", "both", "-expand", 1);

  const std::string row = body + ".row";
  interp.call("frame", row, "-background", mini_deck::PANEL);
  interp.call("pack", row, "-fill", "x");
  btn = row + ".play";
  auto& c = commands_.emplace_back(_cmd([this] { toggle(); }));
  // Play starts disabled. _poll enables it only after a load that found something to play.
  interp.call("button", btn, "-text", PLAY_TEXT, "-width", 8, "-command", c.name(), "-state", "disabled");
  interp.call("pack", btn, "-side", "left");
  track_lab = _lab(row, "track", fmt::format("{} {}", track.empty() ? "-" : track, ref_text(ref)), mini_deck::MUTED);
  interp.call("pack", track_lab, "-side", "left", "-padx", 8);

  snd_lab = _lab(body, "sound", "Sound: loading...", "", {"-anchor", "w"});
  interp.call("pack", snd_lab, "-fill", "x", "-pady", tk::Word({6, 0}));

  kb = body + ".kb";
  // The canvas is as wide as the white keys in LO..HI, plus one pixel, so the last outline is not
  // clipped.
  interp.call("canvas", kb, "-width", WHITE_W * white_keys(LO, HI) + 1, "-height", WHITE_H + 1, "-background",
              mini_deck::PANEL, "-highlightthickness", 0);
  interp.call("pack", kb, "-pady", tk::Word({6, 0}));
  _draw_keys();
  std::weak_ptr<bool> alive = alive_;
  // A missing or unparsable coordinate becomes -1 instead of throwing inside the Tk callback.
  auto xy = [](const tk::Args& a, int i) {
    try {
      return static_cast<int>(std::stol(a.at(static_cast<size_t>(i))));
    } catch (const std::exception&) {
      return -1;
    }
  };
  bindings_.push_back(interp.bind(kb, "<ButtonPress-1>", {"%x", "%y"}, [this, alive, xy](const tk::Args& a) {
    if (!alive.expired()) _kb_down(xy(a, 0), xy(a, 1));
  }));
  bindings_.push_back(interp.bind(kb, "<B1-Motion>", {"%x", "%y"}, [this, alive, xy](const tk::Args& a) {
    if (!alive.expired()) _kb_move(xy(a, 0), xy(a, 1));
  }));
  bindings_.push_back(interp.bind(kb, "<ButtonRelease-1>", {}, [this, alive] {
    if (!alive.expired()) _kb_up();
  }));

  status = _lab(body, "status", "", mini_deck::MUTED, {"-anchor", "w"});
  interp.call("pack", status, "-fill", "x", "-pady", tk::Word({6, 0}));
}

std::string PrfMiniDeck::text_of(const std::string& widget) const {
  return interp.call(widget, "cget", "-text").str();
}

std::string PrfMiniDeck::title() const { return interp.call("wm", "title", top).str(); }

// ================================================================ keyboard

void PrfMiniDeck::_draw_keys() { _draw_range(LO, HI); }

void PrfMiniDeck::_draw_range(int lo, int hi) {
  // Both maps are rebuilt together, so canvas items and keys map both ways. The maps are cleared,
  // but items already on the canvas are left there.
  keys.clear();
  key_of_item_.clear();
  auto put = [&](int k, const std::string& item) {
    keys[k] = item;
    key_of_item_[item] = k;
  };
  std::vector<std::pair<int, int>> whites;
  int x = 0;
  for (int n = lo; n <= hi; ++n) {
    // White keys go first, left to right, recording each key's x for placing the black keys.
    if (is_black(n)) continue;
    put(n, interp.call(kb, "create", "rectangle", x, 0, x + WHITE_W, WHITE_H, "-fill", "white", "-outline", "black")
               .str());
    whites.emplace_back(n, x);
    x += WHITE_W;
  }
  // A black key is drawn only as the upper neighbour of a white key in range. A black key at lo is
  // therefore not drawn. Black keys are created after the white ones, so they sit above them in
  // the stacking order.
  for (const auto& [n, wx] : whites) {
    if (n + 1 > hi || !is_black(n + 1)) continue;
    // The key straddles the boundary between two white keys. With a white width of 30, bx is wx+20
    // and the key spans wx+20 to wx+40, centred on wx+30.
    const int bx = wx + WHITE_W - WHITE_W / 3;
    put(n + 1, interp.call(kb, "create", "rectangle", bx, 0, bx + (WHITE_W * 2) / 3, BLACK_H, "-fill", "black",
                           "-outline", "black")
                   .str());
  }
}

std::optional<int> PrfMiniDeck::_key_at(int x, int y) {
  const auto items = interp.call(kb, "find", "overlapping", x, y, x, y).to_list();
  // find overlapping lists items from bottom to top. Walking it in reverse picks the black key
  // where it covers a white one.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (auto k = key_of_item_.find(*it); k != key_of_item_.end()) return k->second;
  return std::nullopt;
}

void PrfMiniDeck::_hl(int k, bool on) {
  auto it = keys.find(k);
  if (it == keys.end()) return;
  // Turning a highlight off restores the key's natural colour from is_black. Keys not drawn are
  // ignored.
  interp.call(kb, "itemconfigure", it->second, "-fill", on ? mini_deck::RED : (is_black(k) ? "black" : "white"));
}

void PrfMiniDeck::note_on(int k, int vel) {
  // Without a sampler nothing sounds and the key is not highlighted. If opening the output fails,
  // the error goes to the status line and the key is not highlighted either.
  if (!sampler) return;
  try {
    sampler->open();
  } catch (const std::exception& e) {
    interp.call(status, "configure", "-text", std::string("Audio output error: ") + e.what());
    return;
  }
  // These are MIDI note-on (0x90) and note-off (0x80) messages on channel 1.
  sampler->send({0x90, k, vel});
  _hl(k, true);
}

void PrfMiniDeck::note_off(int k) {
  // The highlight is cleared even when there is no sampler.
  if (sampler) sampler->send({0x80, k, 0});
  _hl(k, false);
}

void PrfMiniDeck::_kb_down(int x, int y) {
  const auto k = _key_at(x, y);
  if (!k) return;
  _down = k;
  note_on(*k, VELOCITY);
}

void PrfMiniDeck::_kb_move(int x, int y) {
  const auto k = _key_at(x, y);
  // Staying on the same key, or staying off the keys, does nothing. Sliding onto a new key ends
  // the old note first.
  if (k == _down) return;
  if (_down) note_off(*_down);
  _down = k;
  // Notes started by dragging use note_on's default velocity rather than VELOCITY.
  if (k) note_on(*k);
}

void PrfMiniDeck::_kb_up() {
  if (_down) note_off(*_down);
  _down.reset();
}

// ================================================================ loading animation

void PrfMiniDeck::_start_matrix() { mx.start(top, "LOADING STYLE\u2026"); }

void PrfMiniDeck::_stop_matrix() { mx.stop(); }

// ================================================================ loading

void PrfMiniDeck::_load() {
  // A fresh Block per load. The worker holds its own reference, so a worker that finishes after
  // the window is gone still writes into a live block.
  block_ = std::make_shared<Block>();
  t0_ = std::chrono::steady_clock::now();
  LoadFn job = _do_load();
  // Made here, so that an exit waits even for a worker not yet running.
  auto token = std::make_shared<mini_deck::LoaderToken>();
  std::thread worker([block = block_, set = src, e = entry, job = std::move(job), token]() mutable {
    log::name_this_thread("prf-samples");
    Loaded r;
    try {
      // The pad window's rule, except that a SET without a folder and
      // without a source stays the SET to load from.
      auto chosen = e ? pad_mini_deck::PadMiniDeck::_src_set(set, *e) : nullptr;
      // When the pad window's rule finds no SET, the load falls back to the SET the window was
      // opened with.
      r = job(chosen ? chosen : set);
      // A drum kit's sampler fills its keys from the standard kit: read that
      // here, so that the Tk thread makes the sampler at once.
      if (r.smap && r.smap->kind == "drum kit") {
        try {
          factory_kits::preload(factory_kits::plan(nullptr, pad_mini_deck::STANDARD_KIT));
        } catch (const std::exception& ex) {
          logger()->debug("standard kit not preloaded: {}", ex.what());
        }
      }
    } catch (const std::exception& ex) {
      // Any failure becomes a Loaded with only a reason. _poll turns it into a status message
      // instead of a crash.
      r = Loaded{.reason = std::string("Sound load failed: ") + ex.what()};
    } catch (...) {
      r = Loaded{.reason = "Sound load failed: "};
    }
    {
      std::lock_guard g(block->m);
      block->r = std::move(r);
      block->done = true;
    }
    // The load function is released before the token, so the function's captured state is gone by
    // the time the token is released.
    job = nullptr;
    token.reset();
  });
  worker.detach();
  try {
    poll_timer_ = _after(POLL_MS, [this] { _poll(); });
  } catch (const tk::TclError& ex) {
    logger()->debug("no poll: {}", ex.what());
  }
}

bool PrfMiniDeck::load_done() const {
  if (!block_) return false;
  std::lock_guard g(block_->m);
  return block_->done;
}

// Polling repeats every POLL_MS until done is set. The result is copied under the lock, so the
// Block keeps its own copy.
void PrfMiniDeck::_poll() {
  if (closed) return;
  std::optional<Loaded> r;
  bool done = false;
  {
    std::lock_guard g(block_->m);
    done = block_->done;
    if (done) r = block_->r;
  }
  if (!done) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    // The animation starts at most once, only after ANIM_AFTER_S seconds without a result.
    if (!mx.showing() && t > ANIM_AFTER_S) {
      _start_matrix();
      mx.set_caption("LOADING SOUND\u2026");
    }
    poll_timer_ = _after(POLL_MS, [this] { _poll(); });
    return;
  }
  _stop_matrix();
  res = r;
  // No result, or an empty mode, shows the worker's reason if it gave one, else "Nothing to
  // preview.", and leaves Play disabled.
  if (!r || r->mode.empty()) {
    interp.call(snd_lab, "configure", "-text", "Sound: -");
    interp.call(status, "configure", "-text", r && !r->reason.empty() ? r->reason : "Nothing to preview.");
    return;
  }
  // The sampler is made here, on the Tk thread, unless the load made one.
  try {
    // A ready-made sampler wins, then make_sampler. A result with neither leaves sampler empty,
    // and play then does nothing.
    sampler = r->sampler ? r->sampler : r->make_sampler ? r->make_sampler() : nullptr;
  } catch (const std::exception& e) {
    interp.call(snd_lab, "configure", "-text", "Sound: -");
    interp.call(status, "configure", "-text", std::string("Sound load failed: ") + e.what());
    return;
  }
  // Any mode other than "samples" is captioned as the factory/ROM preview. A blank set name counts
  // as Factory.
  if (r->mode == "samples") {
    const std::string name = r->smap ? r->smap->name : "";
    const std::string kind = r->smap ? r->smap->kind : "";
    interp.call(snd_lab, "configure", "-text", fmt::format("Sound: {} - {}, SET samples", name, kind));
    interp.call(status, "configure", "-text", "Click the keys or press Play  |  computer audio (SET samples)");
  } else {
    const std::string user = r->smap ? strip(r->smap->name) : "";
    const std::string source = user.empty() ? "Factory" : "USER " + user + ", no SET samples";
    interp.call(snd_lab, "configure", "-text",
                fmt::format("Sound: {} - factory/ROM preview: {}", source, r->plan ? r->plan->label : ""));
    interp.call(status, "configure", "-text", "Click the keys or press Play  |  GM approximation, not the Pa ROM");
  }
  interp.call(btn, "configure", "-state", "normal");
}

// ================================================================ demo

void PrfMiniDeck::toggle() {
  if (_demo)
    stop();
  else
    play();
}

void PrfMiniDeck::play() {
  // There is no effect without a sampler or while a demo runs. run_ grows with each start, so
  // timers left from an earlier run can tell they are stale.
  if (!sampler || _demo) return;
  _demo = true;
  ++run_;
  interp.call(btn, "configure", "-text", STOP_TEXT);
  _step(0, std::nullopt);
}

void PrfMiniDeck::_schedule_step(int ms, int i, int prev) {
  // Finished timers are dropped before adding one, so the list stays short over a long demo.
  std::erase_if(step_timers_, [](const tk::Timer& t) { return !t.pending(); });
  const int run = run_;
  step_timers_.push_back(_after(ms, [this, run, i, prev] {
    // A timer from an earlier run only ends the note it would have replaced. This happens after a
    // stop and replay before the timer fired.
    if (run != run_) {
      note_off(prev);
      return;
    }
    _step(i, prev);
  }));
}

void PrfMiniDeck::_step(int i, std::optional<int> prev) {
  // The previous note ends even when the demo has stopped, so the last note of a demo does not
  // hang.
  if (prev) note_off(*prev);
  if (!_demo || closed) return;
  // The index wraps, so the demo loops: at i equal to DEMO.size(), it plays DEMO[0] again.
  const int k = DEMO[static_cast<size_t>(i) % DEMO.size()];
  note_on(k);
  _schedule_step(static_cast<int>(DEMO_STEP * 1000), i + 1, k);
}

void PrfMiniDeck::stop() {
  _demo = false;
  // Controller 123 is MIDI's All Notes Off. Every key highlight is cleared too, since pending step
  // timers only end their own note.
  if (sampler) sampler->send({0xB0, 123, 0});
  for (const auto& [k, item] : keys) _hl(k, false);
  // try_call is used because stop can run while the window is being torn down.
  interp.try_call(btn, "configure", "-text", PLAY_TEXT);
}

void PrfMiniDeck::close() {
  // closed is set first, so any timer callback that still runs does nothing.
  closed = true;
  try {
    stop();
  } catch (const std::exception& e) {
    logger()->debug("stop while closing: {}", e.what());
  }
  // The window goes whatever the sampler does: a sampler that cannot close
  // must not leave a window behind that can never be closed.
  if (sampler) {
    try {
      sampler->close();
    } catch (const std::exception& e) {
      logger()->warn("closing the sampler: {}", e.what());
    }
  }
  poll_timer_.cancel();
  mx.stop();
  caption_timer_.cancel();
  step_timers_.clear();
  // The toplevel is destroyed last, after its timers and animation are stopped. try_call is used
  // because the window may already be gone.
  interp.try_call("destroy", top);
}

// ================================================================ opening

bool can_play(const Entry& entry, std::string_view model) {
  return mini_deck::enabled() && perf_player::can_play(entry, model);
}

std::shared_ptr<PrfMiniDeck> open_player(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                         std::string model, std::shared_ptr<SetStore> src) {
  // No window opens without an entry, or when the mini decks are disabled or the entry cannot be
  // played.
  if (!entry || !can_play(*entry, model)) return nullptr;
  auto& reg = registry(interp);
  // Players are keyed by the parent's toplevel. Opening another for the same toplevel closes the
  // existing one first, so each toplevel has at most one player.
  const std::string key = toplevel_of(interp, parent);
  reg.close_for(key);
  return reg.put(key, PrfMiniDeck::create<PrfMiniDeck>(interp, key, std::move(entry), std::move(model), std::move(src)));
}

std::shared_ptr<PrfMiniDeck> open_for(tk::Interp& interp, const std::string& toplevel) {
  // Returns whatever the registry holds for that toplevel path.
  return registry(interp).find(toplevel);
}

}  // namespace vantor::gui::prf_mini_deck
