/*
 * Implements the pad preview window and the glue that points the style player's engine at a
 * software sampler. `create` builds the window in two steps: the constructor decodes the pad, then
 * `_open` builds the widgets and starts two things. One is the sound lookup on a detached thread;
 * the other is the display tick. The thread fills a `Load` block and publishes it through `done`
 * with release ordering. `_poll` reschedules itself on the Tk thread until it sees `done` with
 * acquire, and `_finish` then installs one of three samplers in the `SampleEngine`: the SET map,
 * the pool map or the factory plan. Tk variables feed the `Shared` atomics that the engine thread
 * reads. Every callback holds only weak pointers.
 */
#include "vantor/gui/pad_mini_deck.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "vantor/formats/set_reader.h"
#include "vantor/log.h"
#include "vantor/numeric.h"
#include "vantor/pa5x_related.h"
#include "vantor/pad_samples.h"

namespace vantor::gui::pad_mini_deck {

using mini_deck::BG;
using mini_deck::FG;
using mini_deck::MUTED;
using mini_deck::PANEL;
using mini_deck::RED;

namespace {

// All messages of this module go to one named logger, looked up on each call.
std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.pad_mini_deck"); }

// Prefix of a SET sampler's failure reason that makes `work` retry the same sound through the pool
// reader.
constexpr std::string_view NOT_SUPPORTED = "Sample preview not supported";

// Converts byte by byte through unsigned char, so bytes above 127 never reach `toupper` as
// negative values; used for the case-blind ".KST" and "PA5X" tests.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A string of only whitespace, or an empty one, gives "".
std::string rstrip(std::string_view s) {
  const size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return b == std::string_view::npos ? std::string() : std::string(s.substr(0, b + 1));
}

std::string strip(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r\n\f\v");
  return a == std::string_view::npos ? std::string() : rstrip(s.substr(a));
}

// A SamplerKind is a factory from a map to a sampler; this one constructs an `S` over the map with
// its default output.
template <class S>
SamplerKind kind_of() {
  return [](const SampleMap& m) -> std::shared_ptr<Sampler> { return std::make_shared<S>(m); };
}

// Built anew for every KitFill. When the plan throws, the fallback plan carries the error text as
// its `reason` instead of failing the sampler's construction.
std::shared_ptr<const factory_kits::Plan> standard_kit_plan() {
  try {
    return std::make_shared<const factory_kits::Plan>(factory_kits::plan(nullptr, STANDARD_KIT, nullptr));
  } catch (const std::exception& e) {
    // A sound bank that cannot be parsed: the kit plays as its base does.
    logger()->warn("no standard kit for the drum-kit fill: {}", e.what());
    factory_kits::Plan p{.ref = STANDARD_KIT, .kit = true};
    p.reason = e.what();
    return std::make_shared<const factory_kits::Plan>(std::move(p));
  }
}

// The registry of open windows, by the path of their top-level window.
struct Registry {
  // Keyed by the `winfo toplevel` path; `open_player` replaces an entry, and nothing erases one on
  // close.
  std::map<std::string, std::shared_ptr<PadMiniDeck>> open;
};

}  // namespace

// ================================================================ sampler glue

SampleEngine::SampleEngine(std::shared_ptr<mini_deck::Clock> clock)
    : Engine(clock ? std::move(clock) : mini_deck::real_clock()) {}

// The pointer is stored under the mutex before the sink is swapped. A null sampler clears the
// sink, so the engine's messages then go nowhere.
void SampleEngine::set_sampler(std::shared_ptr<Sampler> sampler) {
  {
    std::lock_guard g(m_);
    sampler_ = sampler;
  }
  if (!sampler) return set_sink({});
  // The lambda owns its own reference, so messages keep going to this sampler even if `sampler_`
  // is replaced meanwhile.
  set_sink([s = std::move(sampler)](std::span<const int> msg) {
    try {
      s->send(msg);
    } catch (const std::exception& e) {
      logger()->debug("the sampler dropped a message: {}", e.what());
    }
  });
}

// Returns a copy taken under the lock, so the caller keeps the sampler alive even if `set_sampler`
// replaces it concurrently.
std::shared_ptr<Sampler> SampleEngine::sampler() const {
  std::lock_guard g(m_);
  return sampler_;
}

// An empty `base` leaves `base_` null, and base notes then go to this sampler's own
// `Sampler::note_on`.
KitFill::KitFill(const SampleMap& map, const SamplerKind& base, std::shared_ptr<pad_sampler::Output> out)
    : Sampler(map, std::move(out)), p(standard_kit_plan()), base_(base ? base(map) : nullptr) {}

void KitFill::note_on(int key, int vel) {
  if (!m.zone(key) && p->ok()) {
    factory_kits::factory_note_on(*this, *p, key, vel);
    return;
  }
  base_note_on(key, vel);
}

// The base sampler starts its voices in its own list. They are swapped out under its lock, then
// appended under this sampler's lock. The two locks are never held at once, so no lock order can
// deadlock.
void KitFill::base_note_on(int key, int vel) {
  if (!base_) return Sampler::note_on(key, vel);
  base_->note_on(key, vel);
  std::vector<pad_sampler::Voice> moved;
  {
    std::lock_guard g(base_->lock);
    moved.swap(base_->voices);
  }
  // A note that started no voice skips taking this sampler's lock.
  if (moved.empty()) return;
  std::lock_guard g(lock);
  for (auto& v : moved) voices.push_back(std::move(v));
}

// Each KitFill made by the returned kind builds its own base sampler from the captured `base`.
SamplerKind _kit_fill(SamplerKind base) {
  return [base = std::move(base)](const SampleMap& m) -> std::shared_ptr<Sampler> {
    return std::make_shared<KitFill>(m, base);
  };
}

SamplerKind sampler_kind() { return kind_of<Sampler>(); }
SamplerKind any_sampler_kind() { return kind_of<pad_samples::AnySampler>(); }

// Walks from the leaf upward, testing the whole upper-cased path. For "sets/A.kst/PAD/x" it
// returns "sets/A.kst". An empty path returns "" at once.
std::string _kst_root(const Entry& entry) {
  std::filesystem::path p = entry.tree_path;
  while (!p.empty()) {
    if (upper(p.string()).ends_with(".KST")) return p.string();
    std::filesystem::path parent = p.parent_path();
    // A path whose parent is itself (a root such as "/") ends the walk instead of looping forever.
    if (parent == p) break;
    p = std::move(parent);
  }
  return {};
}

// Only the first related row is used when the relation table yields several.
std::optional<SampleMap> _pa5x_map(Entry& entry, const PadRender& pr) {
  const std::string root = _kst_root(entry);
  if (root.empty() || !pr.sound) return std::nullopt;
  const auto raw = pad_playback::detail::pa5x_raw(entry);
  const auto rows = pa5x_related::related_rows(root, bytes::view(raw), "PAD");
  if (rows.empty()) return std::nullopt;
  return pad_samples::sample_map(nullptr, pr.sound, root, rows.front().entry);
}

// ================================================================ module surface

bool can_play(const Entry& entry) { return mini_deck::enabled() && pad_playback::can_play(entry); }

// Any exception from the decoder counts as not playable and is logged at debug level.
bool can_play_pa5x(Entry& entry) {
  if (!mini_deck::enabled()) return false;
  try {
    return pad_playback::can_play_pa5x(entry);
  } catch (const std::exception& e) {
    logger()->debug("can_play_pa5x: {}", e.what());
    return false;
  }
}

// ================================================================ the window

struct PadMiniDeck::Shared {
  // Starts at the fallback until the constructor sets the pad's own play tempo. Both fields are
  // atomic because the engine thread reads them through the lambdas `play` passes.
  std::atomic<int> tempo{pad_playback::NO_TEMPO_FALLBACK};
  std::atomic<bool> loop{true};
};

// One lookup: what the loading thread leaves for the poll. The thread writes
// the fields, then `done`; the poll reads them only after seeing `done`.
struct PadMiniDeck::Load {
  std::atomic<bool> done{false};
  // Empty, or a map that failed (with its reason), when no usable sound was found.
  std::optional<SampleMap> m;
  // Chooses `any_sampler_kind` over `sampler_kind` in `_finish`.
  bool any = false;  // the map comes from the pool reader
  // Set by `work` only when no usable map was found; null otherwise.
  std::shared_ptr<const factory_kits::Plan> f;
  // Set when `_load_samples` makes the block, and measured by `_poll` against ANIMATION_AFTER_S.
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

// The Tcl command holds only a weak pointer, so it never keeps the window alive and does nothing
// after the window is gone. The returned Command objects are kept in `commands_`.
template <class F>
tk::Command PadMiniDeck::cmd(F&& fn) {
  std::weak_ptr<PadMiniDeck> weak = weak_from_this();
  return interp.command([weak, f = std::forward<F>(fn)](const tk::Args&) mutable {
    if (auto self = weak.lock()) f(*self);
  });
}

// A decode error is only logged. `pr` then stays null, which leaves the Play button disabled and
// skips the lookup.
PadMiniDeck::PadMiniDeck(tk::Interp& ip, std::string root_path, std::shared_ptr<Entry> e, std::string m,
                         std::shared_ptr<SetStore> s)
    : interp(ip), root(std::move(root_path)), entry(std::move(e)), src(std::move(s)), model(std::move(m)), mx(ip),
      shared_(std::make_shared<Shared>()) {
  if (entry) {
    try {
      if (auto r = pad_playback::decode_pad(*entry, model)) pr = std::make_shared<const PadRender>(std::move(*r));
    } catch (const std::exception& ex) {
      logger()->info("pad '{}' does not decode: {}", entry->name, ex.what());
    }
  }
  eng = std::make_unique<SampleEngine>(mini_deck::services().clock);
  if (pr) {
    shared_->tempo = pr->play_tempo();
    loop_ = std::make_shared<const mini_deck::Loop>(pr->loop());
  }
}

// Cancels the timers and stops the engine like `close`, but leaves the Tk window alone.
PadMiniDeck::~PadMiniDeck() {
  closed = true;
  poll_timer_.cancel();
  tick_timer_.cancel();
  if (eng) {
    eng->stop();
    if (auto s = eng->sampler()) s->close();
  }
}

// Two steps, because `weak_from_this` is still empty inside the constructor and `_open` needs it
// for every callback.
std::shared_ptr<PadMiniDeck> PadMiniDeck::create(tk::Interp& interp, std::string root, std::shared_ptr<Entry> entry,
                                                 std::string model, std::shared_ptr<SetStore> src) {
  auto deck = std::make_shared<PadMiniDeck>(interp, std::move(root), std::move(entry), std::move(model), std::move(src));
  deck->_open();
  return deck;
}

void PadMiniDeck::_open() {
  if (opened_) return;
  opened_ = true;
  auto& ip = interp;
  // For the root window "." the name would otherwise start with "..", which is not a valid Tk
  // path.
  top = ip.unique_name(root == "." ? ".paddeck" : root + ".paddeck");
  ip.call("toplevel", top, "-background", BG);
  ip.call("wm", "resizable", top, 0, 0);
  // `try_call`, so a window manager that refuses the transient hint does not stop the opening.
  ip.try_call("wm", "transient", top, root);
  const std::string name = rstrip(pr ? pr->name : (entry ? entry->name : ""));
  ip.call("wm", "title", top, fmt::format("MINI Player - {} | CV1", name));

  loop = tk::BoolVar(ip, true);
  std::weak_ptr<Shared> weak_shared = shared_;
  // Writes from the checkbutton reach the engine only through the atomic. A weak pointer keeps the
  // Tcl variable from holding `Shared` alive.
  loop.on_write([weak_shared](const bool& on) {
    if (auto sh = weak_shared.lock()) sh->loop = on;
  });
  tempo = tk::IntVar(ip, shared_->tempo.load());
  std::weak_ptr<PadMiniDeck> weak = weak_from_this();
  // Every write of the spinbox, valid or not, goes through `_on_tempo`, which filters it.
  tempo.on_write([weak](const int64_t&) {
    if (auto self = weak.lock()) self->_on_tempo();
  });

  _build();
  auto& c = commands_.emplace_back(cmd([](PadMiniDeck& d) { d.close(); }));
  ip.call("wm", "protocol", top, "WM_DELETE_WINDOW", c.name());

  mini_deck::keep_colours(ip, top);

  // Started before the first tick is scheduled; `_load_samples` disables the button until the
  // sound is ready.
  _load_samples();
  tick_timer_ = ip.after(TICK_UI_MS, [weak] {
    if (auto self = weak.lock()) self->_tick_ui();
  });
}

// `fg` records whether the caller gave a foreground. The counter, for example, passes RED, so FG
// is not appended after it.
std::string PadMiniDeck::_lab(const std::string& path, std::string_view text, LabelOptions options) {
  std::vector<tk::Word> words{"label", path, "-text", text, "-background", PANEL};
  bool fg = false;
  for (auto& [option, value] : options) {
    fg = fg || option == "-foreground";
    words.emplace_back(option);
    words.push_back(std::move(value));
  }
  if (!fg) {
    words.emplace_back("-foreground");
    words.emplace_back(FG);
  }
  interp.call_words(words);
  return path;
}

void PadMiniDeck::_build() {
  auto& ip = interp;
  const std::string panel = top + ".panel";
  ip.call("frame", panel, "-background", PANEL, "-padx", 10, "-pady", 8);
  ip.call("pack", panel, "-fill", "both", "-expand", 1);

  const std::string transport = panel + ".transport";
  ip.call("frame", transport, "-background", PANEL);
  ip.call("pack", transport, "-fill", "x");
  ip.call("checkbutton", transport + ".loop", "-text", "Loop", "-variable", loop.name(), "-background", PANEL,
          "-foreground", FG, "-selectcolor", BG, "-activebackground", PANEL, "-activeforeground", FG);
  ip.call("pack", transport + ".loop", "-side", "left");
  btn = transport + ".play";
  auto& cp = commands_.emplace_back(cmd([](PadMiniDeck& d) { d.toggle(); }));
  ip.call("button", btn, "-text", PLAY_TEXT, "-width", 8, "-command", cp.name(), "-background", "#2b2b2b",
          "-foreground", FG, "-activebackground", mini_deck::ACCENT, "-activeforeground", "black",
          "-disabledforeground", MUTED, "-relief", "flat", "-highlightthickness", 0);
  ip.call("pack", btn, "-side", "left", "-padx", 6);
  counter = _lab(transport + ".counter", "001.01.000",
                 {{"-foreground", RED}, {"-font", tk::Word({"Consolas", 14, "bold"})}});
  ip.call("pack", counter, "-side", "left", "-padx", 8);

  const std::string info = panel + ".info";
  ip.call("frame", info, "-background", PANEL);
  // A two-element Tk list: 6 pixels above, none below.
  ip.call("pack", info, "-fill", "x", "-pady", tk::Word({6, 0}));
  meter = _lab(info + ".meter", pr ? fmt::format("Meter {}/{}", pr->meter.first, pr->meter.second) : "Meter -");
  ip.call("pack", meter, "-side", "left");
  len_lab = _lab(info + ".len", pr ? fmt::format("L 1/{}", pr->bars) : "L -");
  ip.call("pack", len_lab, "-side", "left", "-padx", 8);
  ip.call("pack", _lab(info + ".key", "Key " + (pr ? pr->key() : std::string("-"))), "-side", "left", "-padx", 8);
  ip.call("pack", _lab(info + ".auto", "Auto"), "-side", "left", "-padx", 8);
  ip.call("pack", _lab(info + ".tlbl", "Tempo"), "-side", "left", "-padx", tk::Word({8, 2}));
  tempo_box = info + ".tempo";
  ip.call("spinbox", tempo_box, "-from", pad_playback::MIN_PLAY_TEMPO, "-to", pad_playback::MAX_PLAY_TEMPO, "-width",
          4, "-textvariable", tempo.name(), "-background", PANEL, "-foreground", FG, "-buttonbackground", PANEL,
          "-insertbackground", FG);
  ip.call("pack", tempo_box, "-side", "left");

  // This placeholder stays until `_finish` writes the result of the lookup.
  snd_lab = _lab(panel + ".sound", "Sound: detecting...", {{"-anchor", "w"}});
  ip.call("pack", snd_lab, "-fill", "x", "-pady", tk::Word({6, 0}));
  std::string st = "Sound -";
  if (pr && pr->sound)
    st = fmt::format("Sound ({}, {}, {}){}", (*pr->sound)[0], (*pr->sound)[1], (*pr->sound)[2], pr->kit ? " kit" : "");
  if (pr) st += fmt::format("  |  {} notes", pr->notes);
  status = _lab(panel + ".status", "", {{"-foreground", MUTED}, {"-anchor", "w"}});
  ip.call("pack", status, "-fill", "x", "-pady", tk::Word({6, 0}));
  // `_load_samples` returns early for these same pads, so their button is never enabled again.
  if (!pr || pr->notes == 0) {
    ip.call(btn, "configure", "-state", "disabled");
    // A pad the decoder could not unpack is not an empty one.
    st = !pr && entry && pad_playback::stored_compressed(*entry) ? COMPRESSED : NO_NOTES;
  }
  _set_status(st);
}

// A `src` with an empty `root` counts as no folder and falls through to the entry's own source
// SET.
std::shared_ptr<SetStore> PadMiniDeck::_src_set(const std::shared_ptr<SetStore>& src, const Entry& entry) {
  if (src && !src->root.empty()) return src;
  if (entry.source_set.empty()) return nullptr;
  return formats::set_reader::load_set(entry.source_set, {.inject_virtual = false});
}

// ---------------------------------------------------------------- sound loading

namespace {

// The lookup, on the loading thread: touches no widget and nothing of the
// window but the values it was handed.
void work(const std::string& model, const std::shared_ptr<Entry>& entry, const std::shared_ptr<SetStore>& src,
          const PadRender& pr, std::optional<SampleMap>& out_m, bool& out_any,
          std::shared_ptr<const factory_kits::Plan>& out_f) {
  // The attempts run in a fixed order. A Pa5X model tries only its related USER sound. Other
  // models try the SET's samples, then the pool reader when the SET sampler reports NOT_SUPPORTED.
  // Whatever failed then goes to the factory plan. `found` preloads the sample data here, so the
  // Tk thread does not wait on it.
  std::optional<SampleMap> m;
  std::shared_ptr<SetStore> set;
  auto found = [&](SampleMap map, bool any) {
    if (any)
      pad_samples::preload(map);
    else
      pad_sampler::preload(map);
    if (map.kind == "drum kit") {
      // Warms the standard kit that fills the keys without a sample, so the
      // sampler is made at once on the Tk thread.
      try {
        factory_kits::preload(factory_kits::plan(nullptr, STANDARD_KIT, nullptr));
      } catch (const std::exception& e) {
        logger()->debug("standard kit not preloaded: {}", e.what());
      }
    }
    out_m = std::move(map);
    out_any = any;
  };
  // Case-blind, so "pa5x" and "Pa5X" take this branch too. `set` stays null on this branch, so the
  // factory plan gets no SET.
  if (upper(model) == "PA5X") {
    m = _pa5x_map(*entry, pr);
    if (m && m->ok()) return found(std::move(*m), true);
  } else {
    set = PadMiniDeck::_src_set(src, *entry);
    if (set) m = pad_sampler::sample_map(set.get(), pr.sound);
    if (m && m->ok()) return found(std::move(*m), false);
    if (m && m->reason.starts_with(NOT_SUPPORTED)) {
      SampleMap m2 = pad_samples::sample_map(set.get(), pr.sound);
      if (m2.ok()) return found(std::move(m2), true);
      // The pool reader's failed map replaces the SET one, so the factory plan and the final
      // reason see the later attempt.
      m = std::move(m2);
    }
  }
  // The failed map, or null, is passed to the plan and also kept in `out_m`, so `_finish` can show
  // its name or reason.
  auto f = std::make_shared<const factory_kits::Plan>(factory_kits::plan(set.get(), pr.sound, m ? &*m : nullptr));
  if (f->ok()) factory_kits::preload(*f);
  out_f = std::move(f);
  out_m = std::move(m);
}

}  // namespace

// The thread captures copies of `model`, `entry`, `src` and `pr`, not the window. An exception
// becomes a map carrying a reason, so `done` is set on every path and the poll always ends.
void PadMiniDeck::_load_samples() {
  if (!pr || pr->notes == 0) return;
  interp.call(btn, "configure", "-state", "disabled");
  auto load = std::make_shared<Load>();
  load_ = load;
  auto token = std::make_shared<mini_deck::LoaderToken>();  // made here, so exit waits even for a thread not yet running
  std::thread([load, token, model = model, e = entry, s = src, p = pr]() mutable {
    log::name_this_thread("pad-samples");
    try {
      work(model, e, s, *p, load->m, load->any, load->f);
    } catch (const std::exception& ex) {
      load->m = SampleMap{.reason = fmt::format("Sound load failed: {}", ex.what())};
    } catch (...) {
      load->m = SampleMap{.reason = "Sound load failed: unknown error"};
    }
    load->done.store(true, std::memory_order_release);
    token.reset();
  }).detach();
  std::weak_ptr<PadMiniDeck> weak = weak_from_this();
  try {
    // A Tcl error while scheduling the first poll is only logged at debug level.
    poll_timer_ = interp.after(POLL_MS, [weak, load] {
      if (auto self = weak.lock()) self->_poll(load);
    });
  } catch (const tk::TclError& e) {
    logger()->debug("no poll: {}", e.what());
  }
}

// With POLL_MS 100 and ANIMATION_AFTER_S 0.3, the animation starts at about the fourth poll (t ≈
// 0.4 s), and only once, since `showing` is then true.
void PadMiniDeck::_poll(std::shared_ptr<Load> load) {
  if (closed) return;
  if (!load->done.load(std::memory_order_acquire)) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - load->t0).count();
    if (!mx.showing() && t > ANIMATION_AFTER_S) {
      mx.start(top, LOADING_CAPTION);
    }
    std::weak_ptr<PadMiniDeck> weak = weak_from_this();
    poll_timer_ = interp.after(POLL_MS, [weak, load] {
      if (auto self = weak.lock()) self->_poll(load);
    });
    return;
  }
  mx.stop();
  // Cleared before `_finish`, so `loading()` is already false when autoplay starts playback.
  load_.reset();
  _finish(*load);
}

std::string PadMiniDeck::_ref_text() const { return mini_deck::ref_text(pr ? pr->sound : std::nullopt); }

// For a drum kit, the chosen kind (pool or base) is wrapped by `_kit_fill`. The button is enabled
// only for a SET map or a usable factory plan; the third branch returns and leaves it disabled.
void PadMiniDeck::_finish(const Load& load) {
  const std::string ref = _ref_text();
  const auto& m = load.m;
  const auto& f = load.f;
  if (m && m->ok()) {
    const bool kit = m->kind == "drum kit";
    _set_text(snd_lab, fmt::format("Sound: {} {} - {}, {} {}", m->name, ref, m->kind, m->zones.size(),
                                   kit ? "keys" : "zones"));
    SamplerKind kind = load.any ? any_sampler_kind() : sampler_kind();
    if (kit) kind = _kit_fill(kind);
    eng->set_sampler(kind(*m));
    _set_status(fmt::format("{} notes  |  computer audio (SET samples)", pr->notes));
  } else if (f && f->ok()) {
    const std::string desc = m && !m->name.empty() ? fmt::format("USER {} {}, no SET samples", strip(m->name), ref)
                                                   : "Factory " + ref;
    _set_text(snd_lab, fmt::format("Sound: {} - factory/ROM preview: {}", desc, f->label));
    eng->set_sampler(std::make_shared<factory_kits::FactorySampler>(f));
    _set_status(fmt::format("{} notes  |  computer audio (GM approximation, not the Pa ROM)", pr->notes));
  } else {
    // The factory plan's reason wins. Without one, no map gives "Nothing to preview.", and
    // otherwise the map's own reason is shown.
    const std::string reason = f && !f->reason.empty() ? f->reason : !m ? "Nothing to preview." : m->reason;
    _set_text(snd_lab, "Sound: " + ref);
    _set_status(reason);
    return;
  }
  interp.call(btn, "configure", "-state", "normal");
  if (autoplay) play();
}

bool PadMiniDeck::loading() const { return load_ != nullptr; }

// ---------------------------------------------------------------- playback

void PadMiniDeck::toggle() {
  if (eng->playing())
    stop();
  else
    play();
}

// The sampler is opened on every start. An open error goes straight to the status label, without
// the cut-pad prefix of `_set_status`.
void PadMiniDeck::play() {
  if (!pr || pr->notes == 0 || !loop_) return;
  auto s = eng->sampler();
  if (!s) return;
  try {
    s->open();
  } catch (const std::exception& e) {
    _set_text(status, fmt::format("Audio output error: {}", e.what()));
    return;
  }
  std::weak_ptr<Shared> weak = shared_;
  // The engine thread reads tempo and loop through these lambdas and never touches Tk. Once
  // `Shared` is gone, they give the fallback tempo and no loop.
  eng->start(
      loop_, {pad_playback::PAD_CHANNEL}, std::make_shared<mini_deck::VelScales>(std::vector<double>{1.0}),
      [weak]() -> double {
        auto sh = weak.lock();
        return sh ? sh->tempo.load() : pad_playback::NO_TEMPO_FALLBACK;
      },
      [weak] {
        auto sh = weak.lock();
        return sh && sh->loop.load();
      });
  _set_text(btn, STOP_TEXT);
  btn_text_ = STOP_TEXT;
}

void PadMiniDeck::_on_tempo() {
  const int64_t v = tempo.get();  // a box that does not read as a number reads 0
  // Values outside the range, such as the 0 of a cleared box, are ignored and the last valid tempo
  // stays.
  if (v >= pad_playback::MIN_PLAY_TEMPO && v <= pad_playback::MAX_PLAY_TEMPO) shared_->tempo = static_cast<int>(v);
}

int PadMiniDeck::_tempo() const { return shared_->tempo.load(); }

bool PadMiniDeck::_loop_val() const { return shared_->loop.load(); }

void PadMiniDeck::stop() {
  eng->stop();
  // Silences notes still sounding on the pad channel after the run stops.
  eng->all_off({pad_playback::PAD_CHANNEL});
  interp.try_call(btn, "configure", "-text", PLAY_TEXT);
  btn_text_ = PLAY_TEXT;
}

// Labels are reconfigured only when their text changed. A run that ended on its own, with loop
// off, gets its button reset here. A Tcl error ends the refresh, because the next tick is then not
// scheduled.
void PadMiniDeck::_tick_ui() {
  if (closed) return;
  try {
    if (pr) {
      auto [pos, len] = pad_playback::position(*pr, static_cast<double>(eng->tick()));
      if (pos != shown_counter_) interp.call(counter, "configure", "-text", pos);
      shown_counter_ = pos;
      std::string l = "L " + len;
      if (l != shown_len_) interp.call(len_lab, "configure", "-text", l);
      shown_len_ = std::move(l);
    }
    if (!eng->playing() && btn_text_ != PLAY_TEXT) {
      interp.call(btn, "configure", "-text", PLAY_TEXT);
      btn_text_ = PLAY_TEXT;
    }
    std::weak_ptr<PadMiniDeck> weak = weak_from_this();
    tick_timer_ = interp.after(TICK_UI_MS, [weak] {
      if (auto self = weak.lock()) self->_tick_ui();
    });
  } catch (const tk::TclError& e) {
    logger()->debug("display refresh ended: {}", e.what());
  }
}

// Runs `stop` first, so `all_off` reaches the sampler before it is closed. The registry keeps the
// closed window until the next `open_player`.
void PadMiniDeck::close() {
  closed = true;
  poll_timer_.cancel();
  tick_timer_.cancel();
  mx.stop();
  stop();
  if (auto s = eng->sampler()) s->close();
  interp.try_call("destroy", top);
}

void PadMiniDeck::_set_text(const std::string& widget, std::string_view t) {
  interp.try_call(widget, "configure", "-text", t);
}

void PadMiniDeck::_set_status(std::string_view t) {
  // Example: a cut pad of 12345 events shows "The pad was cut at 12,345 messages: …" followed by
  // `t`, in red.
  if (!pr || !pr->cut) return _set_text(status, t);
  const std::string cut =
      fmt::format("The pad was cut at {} messages: its stored data are not plausible. ",
                  numeric::thousands(static_cast<int64_t>(pr->events.size())));
  interp.try_call(status, "configure", "-text", cut + std::string(t), "-foreground", RED);
}

// Uses `call`, not `try_call`, so a missing widget raises to the caller.
std::string PadMiniDeck::text(const std::string& widget) const {
  return interp.call(widget, "cget", "-text").str();
}

std::string PadMiniDeck::title() const { return interp.call("wm", "title", top).str(); }

// ================================================================ opening

std::shared_ptr<PadMiniDeck> open_player(tk::Interp& interp, const std::string& parent, std::shared_ptr<Entry> entry,
                                         std::string model, std::shared_ptr<SetStore> src) {
  // The previous window is closed before the new one is created, and the key, not `parent`,
  // becomes the new window's root.
  if (!mini_deck::enabled()) return nullptr;
  const std::string key = interp.call("winfo", "toplevel", parent).str();
  auto& reg = interp.slot<Registry>().open;
  if (auto it = reg.find(key); it != reg.end() && it->second) {
    try {
      it->second->close();
    } catch (const std::exception& e) {
      logger()->debug("closing the previous pad window: {}", e.what());
    }
  }
  auto deck = PadMiniDeck::create(interp, key, std::move(entry), std::move(model), std::move(src));
  reg[key] = deck;
  return deck;
}

std::shared_ptr<PadMiniDeck> open_for(tk::Interp& interp, const std::string& toplevel) {
  // `find_slot` never creates the registry, so asking before any open gives null.
  auto* reg = interp.find_slot<Registry>();
  if (!reg) return nullptr;
  auto it = reg->open.find(toplevel);
  return it == reg->open.end() ? nullptr : it->second;
}

}  // namespace vantor::gui::pad_mini_deck
