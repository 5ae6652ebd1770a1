#pragma once
// The software sampler of the previews: sample maps (which pool samples play
// on which keys), a polyphonic sampler whose voices a device-independent mixer
// renders, and the audio outputs that pull the mix (SDL2, or a null output).
//
// Threads: note-ons and other messages come from the playback engine thread
// and from the Tk thread (`send`); the output's own thread calls `render`.
// `lock` guards `voices`; `send` never holds it while it calls `note_on`, and
// a `note_on` holds it only for the append.
//
// The sampler's own sample-map builder reads no pool layout: its maps carry
// a reason that begins with "Sample preview not supported", and the previews
// then build the map with the pool reader of `pad_samples`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::set_store {
struct SetStore;
}

namespace vantor::pad_sampler {

// The mixer's output rate in Hz.
inline constexpr int OUT_SR = 44100;

// A sound reference: bank MSB, bank LSB, program.
using SoundRef = std::array<int, 3>;

// A mono buffer of 32-bit floats at OUT_SR, shared and never changed.
using Buffer = std::shared_ptr<const std::vector<float>>;

// One key zone: lowest key, highest key, root key and the pool samples.
struct Zone {
  int lo = 0;
  int hi = 127;
  int root = 60;
  std::vector<int64_t> samples;

  bool operator==(const Zone&) const = default;
};

// The pool a map's samples come from: its kind ("pa3x", "g1", "tessal") and
// its sample-record kind.
struct PoolTag {
  std::string kind;
  int srec = 0;

  bool operator==(const PoolTag&) const = default;
};

struct SampleMap {
  std::optional<SoundRef> ref;
  std::string root_dir;
  std::string name;
  std::string kind = "instrument";  // or "drum kit"
  std::vector<Zone> zones;
  std::string reason;
  std::optional<PoolTag> pool;

  // Playable: at least one zone.
  bool ok() const { return !zones.empty(); }
  // The first zone that covers `key`, or null.
  const Zone* zone(int key) const;

  bool operator==(const SampleMap&) const = default;
};

// One playing voice. `state` is the mixer's: -1 while the key is held, else
// the frames of release left.
struct Voice {
  Buffer buffer;
  double position = 0.0;
  double step = 1.0;
  double gain = 0.0;
  int key = 0;
  int state = -1;
  std::pair<double, double> pan{1.0, 1.0};
};

// Frames a released voice takes to fade out (about 60 ms).
inline constexpr int RELEASE_FRAMES = OUT_SR * 6 / 100;

class Sampler;

// An audio output that pulls the mix from a sampler.
class Output {
 public:
  virtual ~Output();
  // Starts pulling from `s`; throws std::runtime_error when it cannot start.
  virtual void start(Sampler& s) = 0;
  // Stops; the sampler is not touched afterwards. Harmless when stopped.
  virtual void stop() = 0;
};

// No device: nothing pulls; tests call render themselves.
class NullOutput : public Output {
 public:
  void start(Sampler&) override {}
  void stop() override {}
};

// SDL2 audio at OUT_SR, stereo F32. It uses SDL's own choice of driver (the
// SDL_AUDIODRIVER variable; "disk" writes the mix to SDL_DISKAUDIOFILE) and
// falls back to the "dummy" driver when no device opens.
std::shared_ptr<Output> sdl_output();

// The one place a sampler made without an output of its own takes it from,
// asked when the sampler first opens: sdl_output() unless replaced (tests
// hand in a NullOutput or one that fails). `set_output_source` returns the
// source in force before; an empty function restores sdl_output. Safe on
// any thread.
using OutputSource = std::function<std::shared_ptr<Output>()>;
OutputSource set_output_source(OutputSource source);
std::shared_ptr<Output> default_output();

class Sampler {
 public:
  // Over map `m`; with no output given, plays through default_output() once
  // opened.
  explicit Sampler(SampleMap m, std::shared_ptr<Output> out = nullptr);
  virtual ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Starts the audio output; harmless when open. Throws std::runtime_error
  // with the text for the user when no output can start.
  void open();
  // One short MIDI message on any channel: note-on (velocity above 0) calls
  // note_on, note-off (or note-on with velocity 0) releases the key,
  // controller 123 releases every voice, controller 120 silences at once.
  // Other messages are ignored. A derived sampler may look at every message
  // (a recording one in tests) and hand it on.
  virtual void send(std::span<const int> msg);
  void send(std::initializer_list<int> msg) { send(std::span<const int>(msg.begin(), msg.size())); }
  // Starts one note. The base sampler has no sample data of its own and
  // starts nothing; the pool and factory samplers replace it.
  virtual void note_on(int key, int vel);
  // Stops the output and drops every voice; harmless when closed.
  void close();
  bool is_open() const;

  // Mixes `frames` stereo frames into `out` (interleaved left, right; the
  // buffer is overwritten), advancing and ending voices. Returns the number
  // of voices still playing.
  std::size_t render(float* out, std::size_t frames);
  // The mixing itself over a voice list (no lock taken).
  static void mix(std::vector<Voice>& voices, float* out, std::size_t frames);

  const SampleMap m;
  std::mutex lock;
  std::vector<Voice> voices;

 private:
  std::shared_ptr<Output> out_;
  mutable std::mutex open_lock_;
  bool open_ = false;
};

// A sampler kind: builds a sampler over a sample map (the base Sampler, the
// pool sampler, a drum-kit fill around either).
using SamplerKind = std::function<std::shared_ptr<Sampler>(const SampleMap&)>;
// Derives one sampler kind from another (the previews' drum-kit fill).
using KitFillFn = std::function<SamplerKind(SamplerKind)>;

// The sample rates, in Hz, a preview takes from a file; a sample outside
// them is refused rather than resampled (a rate of 1 would turn one second
// of data into 44,100).
inline constexpr int64_t MIN_SAMPLE_RATE = 1000;
inline constexpr int64_t MAX_SAMPLE_RATE = 192000;
// The longest stretch of a sample a preview holds, in frames at OUT_SR (two
// minutes); the rest of a longer sample is not read.
inline constexpr int64_t MAX_PREVIEW_FRAMES = int64_t{OUT_SR} * 120;

// Why a sample of `rate` Hz cannot be previewed, naming it by `what` ("sample
// 3 of the SET's pool"); "" when the rate lies within MIN_SAMPLE_RATE to
// MAX_SAMPLE_RATE.
std::string rate_refusal(int64_t rate, std::string_view what);

// How many of `frames` frames at `rate` Hz (an accepted rate) are worth
// decoding: those that give at most MAX_PREVIEW_FRAMES at OUT_SR.
int64_t frames_kept(int64_t frames, int64_t rate);

// `in`, frames at `rate` Hz (an accepted rate), brought to OUT_SR: cut to
// frames_kept and resampled, so never longer than MAX_PREVIEW_FRAMES.
std::vector<float> to_out_rate(std::vector<float> in, int64_t rate);

// `in` resampled to `n` values by linear interpolation at n positions spread
// evenly from 0 to in.size() - 1, both ends included (position 0 alone when n
// is 1; nothing when n is 0 or `in` is empty).
std::vector<float> resample_linear(const std::vector<float>& in, int64_t n);

// The sampler's own sample map of a sound: no sound for an empty reference,
// and for any other the reason "Sample preview not supported ..." (see the
// top of this file).
SampleMap sample_map(const set_store::SetStore* src, const std::optional<SoundRef>& ref);
// Preloads the samples of a map built by sample_map; returns how many it
// loaded (always 0: its maps hold no zones).
int preload(const SampleMap& m);

}  // namespace vantor::pad_sampler
