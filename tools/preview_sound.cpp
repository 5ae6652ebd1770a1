// preview_sound: sounds a SET entry on the default audio output, as the
// preview windows would, and prints what it found.
//
//   preview_sound SET CAT BANK SLOT [SECONDS]
//       decodes slot SLOT of bank file BANK (such as USER01.PAD) of category
//       CAT (a category code: PAD, ...) and plays it: a pad's loop once (at
//       most SECONDS when given), printing its name, meter, bars, notes,
//       sound and tempo; a performance (PRF) or a sound or drum kit (PCG):
//       one key of its sound for SECONDS (default 1), printing the lead
//       track, the sound reference, the mode with the sample map's name or
//       the GM substitute's label, and the key. The key is 60, or for a drum
//       kit that plays SET samples the key of its first zone. It prints the
//       reason and exits with 1 when nothing can play or that key would
//       sound nothing.
//   preview_sound SET MSB LSB PROGRAM KEY [SECONDS]
//       plays one key of a USER sound through the pool sampler for SECONDS
//       (default 1) and prints the sound's sample map.
//
// With SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE=FILE the mix goes to FILE
// as raw 32-bit float stereo at 44100 Hz.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vantor/formats/set_reader.h"
#include "vantor/pad_playback.h"
#include "vantor/pad_sampler.h"
#include "vantor/pad_samples.h"
#include "vantor/perf_player.h"
#include "vantor/set_store.h"
#include "vantor/sound_audition.h"

namespace {

namespace pp = vantor::pad_playback;
namespace ps = vantor::pad_sampler;
using vantor::set_store::Entry;
using vantor::set_store::SetStore;

bool to_int(const char* s, int lo, int hi, int& out) {
  try {
    std::size_t used = 0;
    const int v = std::stoi(s, &used);
    if (s[used] != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s SET CAT BANK SLOT [SECONDS]   (CAT: a category code such as PAD)\n"
               "       %s SET MSB LSB PROGRAM KEY [SECONDS]\n",
               self, self);
}

// --- One key of a USER sound (the numeric form) -----------------------------

int play_key(const char* set_dir, int msb, int lsb, int program, int key, int seconds) {
  const auto set = vantor::formats::set_reader::load_set(set_dir);
  const auto m = vantor::pad_samples::sample_map(set.get(), ps::SoundRef{msb, lsb, program});
  if (!m.ok()) {
    std::fprintf(stderr, "preview_sound: %s\n", m.reason.c_str());
    return 1;
  }
  std::puts(fmt::format("{} ({}), {} zones, {} samples loaded", m.name, m.kind, m.zones.size(),
                        vantor::pad_samples::preload(m))
                .c_str());
  vantor::pad_samples::AnySampler s(m);
  s.open();
  s.send({0x90, key, 127});
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  s.send({0x80, key, 0});
  s.close();
  return 0;
}

// --- An entry by category ----------------------------------------------------

struct EntryArgs {
  std::shared_ptr<SetStore> set;
  std::shared_ptr<Entry> entry;
  std::optional<int> seconds;  // none: as long as the entry's preview lasts
};

std::string sound_text(const std::optional<pp::SoundRef>& s) {
  return s ? fmt::format("{} {} {}", (*s)[0], (*s)[1], (*s)[2]) : "none";
}

// Plays the pad's loop once on its channel at its playing tempo, then lets
// the last notes ring out briefly.
void play_loop(ps::Sampler& s, const pp::PadRender& pr, std::optional<int> seconds) {
  using clock = std::chrono::steady_clock;
  const double tick_s = 60.0 / (pr.play_tempo() * static_cast<double>(pp::TPB));
  const auto t0 = clock::now();
  const auto limit = seconds ? t0 + std::chrono::seconds(*seconds) : clock::time_point::max();
  s.open();
  for (const auto& e : pr.events) {
    const auto at = t0 + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(e.tick * tick_s));
    if (at > limit) break;
    std::this_thread::sleep_until(at);
    std::vector<int> msg(e.msg.begin(), e.msg.begin() + std::min<int>(e.len, 3));
    msg[0] |= pp::PAD_CHANNEL;
    s.send(msg);
  }
  const auto end = t0 + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(pr.ticks * tick_s));
  std::this_thread::sleep_until(std::min(end, limit));
  s.send({0xB0 | pp::PAD_CHANNEL, 123, 0});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  s.close();
}

int preview_pad(const EntryArgs& a) {
  const auto pr = pp::decode_pad(*a.entry, a.set->model);
  if (!pr) {
    std::fprintf(stderr, "preview_sound: \"%s\" is not a pad that can be decoded\n", a.entry->name.c_str());
    return 1;
  }
  std::puts(fmt::format("pad: {}\nmeter: {}/{}\nbars: {}\nnotes: {}\nsound: {}{}\ntempo: {} (plays at {})",
                        pr->name, pr->meter.first, pr->meter.second, pr->bars, pr->notes, sound_text(pr->sound),
                        pr->kit ? " (drum kit)" : "", pr->tempo, pr->play_tempo())
                .c_str());
  if (pr->notes == 0) {
    std::fprintf(stderr, "preview_sound: the pad has nothing to play\n");
    return 1;
  }
  const auto loaded = vantor::perf_player::load(a.set.get(), pr->sound, {.hint = pr->name});
  if (!loaded.sampler) {
    std::fprintf(stderr, "preview_sound: %s\n", loaded.reason.c_str());
    return 1;
  }
  std::puts(fmt::format("source: {}", loaded.mode).c_str());
  std::fflush(stdout);
  play_loop(*loaded.sampler, *pr, a.seconds);
  return 0;
}

// --- A performance or a sound: one key of its sound -------------------------

namespace pf = vantor::perf_player;

// The key a sound is heard on: 60, or for a drum kit of SET samples (which
// maps only the keys it has samples for) the key of its first zone.
int preview_key(const pf::Loaded& l) {
  if (l.mode == "samples" && l.smap && l.smap->kind == "drum kit" && !l.smap->zones.empty())
    return l.smap->zones.front().lo;
  return 60;
}

// Why a note just started on `key` sounds nothing, or "" when one of its
// voices will be heard.
std::string silence_reason(const pf::Loaded& l, ps::Sampler& s, int key) {
  {
    std::lock_guard g(s.lock);
    bool started = false;
    for (const auto& v : s.voices) {
      if (v.key != key || !v.buffer) continue;
      started = true;
      if (v.gain > 0.0 && std::any_of(v.buffer->begin(), v.buffer->end(), [](float x) { return std::abs(x) > 1e-6f; }))
        return "";
    }
    if (started) return fmt::format("key {} would sound nothing: its samples hold only silence.", key);
  }
  if (l.mode == "samples" && l.smap && !l.smap->zone(key))
    return fmt::format("key {} would sound nothing: no zone of {} covers it.", key, l.smap->name);
  if (l.mode == "samples") return fmt::format("key {} would sound nothing: its samples could not be read.", key);
  return fmt::format("key {} would sound nothing: {} has no sound on it.", key, l.plan ? l.plan->label : "the substitute");
}

// Prints the mode (with what plays) or the reason, and plays the sound's
// preview key for `seconds` (1 when not given); a key that would sound
// nothing is refused with the reason. Gives the exit code.
int play_sound(const pf::Loaded& l, std::optional<int> seconds) {
  if (l.mode.empty()) {
    std::puts(fmt::format("reason: {}", l.reason).c_str());
    return 1;
  }
  const std::string what = l.mode == "samples" ? fmt::format("{}, {}", l.smap->name, l.smap->kind) : l.plan->label;
  const int key = preview_key(l);
  std::puts(fmt::format("mode: {} ({})\nkey: {}", l.mode, what, key).c_str());
  // The note starts before the output opens, so that a silent one is
  // refused without writing anything; an open output then plays it from its
  // start.
  l.sampler->send({0x90, key, 100});
  if (const std::string why = silence_reason(l, *l.sampler, key); !why.empty()) {
    l.sampler->send({0xB0, 120, 0});
    std::puts(fmt::format("reason: {}", why).c_str());
    return 1;
  }
  std::fflush(stdout);
  l.sampler->open();
  std::this_thread::sleep_for(std::chrono::seconds(seconds.value_or(1)));
  l.sampler->send({0x80, key, 0});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  l.sampler->close();
  return 0;
}

int preview_performance(const EntryArgs& a) {
  if (!pf::can_play(*a.entry, a.set->model)) {
    std::fprintf(stderr, "preview_sound: \"%s\" is not a performance that can be previewed here\n", a.entry->name.c_str());
    return 1;
  }
  const auto lead = pf::first_sound(*a.entry, a.set->model, a.set.get());
  std::puts(fmt::format("performance: {}\ntrack: {}\nreference: {}", a.entry->name, lead.ref ? lead.label : "none",
                        sound_text(lead.ref))
                .c_str());
  return play_sound(pf::load(a.set.get(), lead.ref, {.hint = a.entry->name}), a.seconds);
}

int preview_sound_entry(const EntryArgs& a) {
  namespace sa = vantor::sound_audition;
  const auto ref = sa::sound_ref(*a.entry, a.set.get());
  if (!ref) {
    std::fprintf(stderr, "preview_sound: \"%s\" is not a USER sound or drum kit that can be previewed here\n",
                 a.entry->name.c_str());
    return 1;
  }
  std::puts(fmt::format("sound: {}\nreference: {}{}", a.entry->name, sound_text(ref),
                        sa::is_kit(*a.entry, a.set.get()) ? " (drum kit)" : "")
                .c_str());
  return play_sound(sa::load(a.set.get(), ref), a.seconds);
}

// What each category code plays; a code without a line here is refused.
using Preview = std::function<int(const EntryArgs&)>;
const std::vector<std::pair<std::string_view, Preview>>& previews() {
  static const std::vector<std::pair<std::string_view, Preview>> table = {
      {"PAD", preview_pad},
      {"PRF", preview_performance},
      {"PCG", preview_sound_entry},
  };
  return table;
}

int play_entry(const char* set_dir, std::string_view cat, std::string_view bank_name, int slot,
               std::optional<int> seconds) {
  const auto it = std::find_if(previews().begin(), previews().end(), [&](const auto& p) { return p.first == cat; });
  if (it == previews().end()) {
    std::fprintf(stderr, "preview_sound: no preview for category %.*s\n", static_cast<int>(cat.size()), cat.data());
    return 2;
  }
  EntryArgs a{.set = vantor::formats::set_reader::load_set(set_dir), .seconds = seconds};
  const auto bank = a.set->find_bank(bank_name, cat);
  if (!bank) {
    std::fprintf(stderr, "preview_sound: no %.*s bank \"%.*s\" in the SET\n", static_cast<int>(cat.size()), cat.data(),
                 static_cast<int>(bank_name.size()), bank_name.data());
    return 1;
  }
  a.entry = bank->entry_at(slot);
  if (!a.entry) {
    std::fprintf(stderr, "preview_sound: slot %d of %s is empty\n", slot, bank->filename.c_str());
    return 1;
  }
  return it->second(a);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const char* self = argc > 0 ? argv[0] : "preview_sound";
  try {
    int msb = 0, lsb = 0, program = 0, key = 0, seconds = 1;
    if (argc >= 3 && to_int(argv[2], 0, 127, msb)) {
      if ((argc != 6 && argc != 7) || !to_int(argv[3], 0, 127, lsb) || !to_int(argv[4], 0, 127, program) ||
          !to_int(argv[5], 0, 127, key) || (argc == 7 && !to_int(argv[6], 1, 60, seconds))) {
        usage(self);
        return 2;
      }
      return play_key(argv[1], msb, lsb, program, key, seconds);
    }
    int slot = 0;
    if ((argc != 5 && argc != 6) || !to_int(argv[4], 1, 65535, slot) || (argc == 6 && !to_int(argv[5], 1, 600, seconds))) {
      usage(self);
      return 2;
    }
    return play_entry(argv[1], argv[2], argv[3], slot, argc == 6 ? std::optional<int>(seconds) : std::nullopt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "preview_sound: %s\n", e.what());
    return 1;
  }
}
