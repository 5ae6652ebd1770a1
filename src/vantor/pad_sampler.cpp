/*
 * Runs the preview sampler: voices, the mixer that renders them, and an SDL2 output whose audio
 * callback pulls stereo float frames from Sampler::render. A process-wide output source supplies
 * the output for a sampler built without one; Sampler::open asks for it on the first open and
 * starts it. close stops the output before it clears the voices under the voice lock. send turns
 * short MIDI messages into note-ons or releases. Helpers check sample rates and bring decoded
 * sample data to OUT_SR within the preview length limit.
 */
#include "vantor/pad_sampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include "vantor/log.h"
#include "vantor/numeric.h"

namespace vantor::pad_sampler {

namespace {

auto logger() { return log::get("vantor.pad_sampler"); }

// SDL's audio subsystem is process-wide: it is started once, under this lock,
// and every device is opened and closed under it.
std::mutex& sdl_lock() {
  static std::mutex m;
  return m;
}

// Runs on SDL's audio thread. len is in bytes, and each frame holds two floats, so 4096 bytes give
// 512 frames. The voice count that render returns is not used here.
void sdl_callback(void* user, Uint8* stream, int len) {
  auto* s = static_cast<Sampler*>(user);
  s->render(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / (2 * sizeof(float)));
}

class SdlOutput : public Output {
 public:
  ~SdlOutput() override { stop(); }

  // A second start while dev_ is set does nothing. The subsystem init is recorded in a
  // function-static flag guarded by sdl_lock, so it runs once per process across all SdlOutput
  // objects. A failed init leaves the flag false, so the next start tries again.
  void start(Sampler& s) override {
    std::lock_guard g(sdl_lock());
    if (dev_ != 0) return;
    static bool inited = false;
    if (!inited) {
      // SDL would otherwise take SIGINT and SIGTERM for itself (whenever they
      // are at their default) and turn them into a quit event that nobody
      // reads, so neither Ctrl+C nor a logout would end the program any more.
      SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        throw std::runtime_error(fmt::format("No audio output: {}", SDL_GetError()));
      inited = true;
    }
    // Passing 0 as the allowed changes makes SDL convert to this spec when the device differs, so
    // the callback can always treat the stream as interleaved stereo floats.
    SDL_AudioSpec want{};
    want.freq = OUT_SR;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = sdl_callback;
    // The callback receives the sampler itself, so the sampler must outlive the open device;
    // stop() ends the callbacks.
    want.userdata = &s;
    SDL_AudioSpec have{};
    dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    // The first error is copied out because the dummy-driver attempt overwrites SDL_GetError; the
    // thrown message reports the original cause.
    if (dev_ == 0) {
      const std::string first = SDL_GetError();
      const char* cur = SDL_GetCurrentAudioDriver();
      logger()->info("no audio device on driver '{}' ({}); using the dummy driver", cur ? cur : "", first);
      // SDL_AudioInit switches SDL's current audio driver to dummy for the whole process.
      if (SDL_AudioInit("dummy") == 0) dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
      if (dev_ == 0) throw std::runtime_error(fmt::format("No audio output: {}", first));
    }
    const char* drv = SDL_GetCurrentAudioDriver();
    logger()->debug("audio output open on driver '{}'", drv ? drv : "");
    // Devices open paused. Unpausing starts the callbacks, which can then call render at the same
    // time as send.
    SDL_PauseAudioDevice(dev_, 0);
  }

  void stop() override {
    std::lock_guard g(sdl_lock());
    if (dev_ == 0) return;
    SDL_CloseAudioDevice(dev_);  // waits for a running callback
    dev_ = 0;
  }

 private:
  SDL_AudioDeviceID dev_ = 0;
};

}  // namespace

Output::~Output() = default;

std::shared_ptr<Output> sdl_output() { return std::make_shared<SdlOutput>(); }

namespace {

struct SourceSlot {
  std::mutex lock;
  OutputSource source;
};
SourceSlot& source_slot() {
  static SourceSlot& s = *new SourceSlot;  // never destroyed: samplers may open during exit
  return s;
}

}  // namespace

OutputSource set_output_source(OutputSource source) {
  auto& s = source_slot();
  std::lock_guard g(s.lock);
  return std::exchange(s.source, std::move(source));
}

std::shared_ptr<Output> default_output() {
  // The source is copied under the lock and called after the lock is released. A source that calls
  // set_output_source itself therefore does not deadlock on the non-recursive mutex.
  OutputSource src;
  {
    auto& s = source_slot();
    std::lock_guard g(s.lock);
    src = s.source;
  }
  return src ? src() : sdl_output();
}

// Zones are searched in order, so where ranges overlap the earlier zone wins. For example, with
// zones 0–59 and 50–127, key 55 gets the first.
const Zone* SampleMap::zone(int key) const {
  for (const auto& z : zones)
    if (z.lo <= key && key <= z.hi) return &z;
  return nullptr;
}

Sampler::Sampler(SampleMap map, std::shared_ptr<Output> out) : m(std::move(map)), out_(std::move(out)) {}

// An output that fails to stop must not end the program from a destructor.
Sampler::~Sampler() {
  try {
    close();
  } catch (const std::exception& e) {
    logger()->warn("audio output did not stop: {}", e.what());
  }
}

// open_ is set only after start returns. A start that throws leaves the sampler closed, and a
// later open retries with the same output.
void Sampler::open() {
  std::lock_guard g(open_lock_);
  if (open_) return;
  if (!out_) out_ = default_output();
  out_->start(*this);
  open_ = true;
}

bool Sampler::is_open() const {
  std::lock_guard g(open_lock_);
  return open_;
}

// open_lock_ is released before the voice lock is taken, so this method never holds both locks at
// once.
void Sampler::close() {
  {
    std::lock_guard g(open_lock_);
    if (open_ && out_) out_->stop();
    open_ = false;
  }
  std::lock_guard g(lock);
  voices.clear();
}

void Sampler::note_on(int, int) {}

// Only the high nibble of the status is compared, so the channel is ignored. Missing data bytes
// count as 0: a lone {0x90} is a note-on with velocity 0 and releases key 0.
void Sampler::send(std::span<const int> msg) {
  if (msg.empty()) return;
  const int status = msg[0] & 0xF0;
  const int d1 = msg.size() > 1 ? msg[1] : 0;
  const int d2 = msg.size() > 2 ? msg[2] : 0;
  // Velocities above 127 are clamped to 127; a velocity of 0 or below falls through to the release
  // branch.
  if (status == 0x90 && d2 > 0) {
    note_on(d1, std::min(d2, 127));  // without the voice lock: note_on takes it for its append
    return;
  }
  std::lock_guard g(lock);
  // Only held voices (state -1) are armed, so a repeated note-off never restarts a fade that is
  // already running.
  if (status == 0x80 || status == 0x90) {
    for (auto& v : voices)
      if (v.key == d1 && v.state < 0) v.state = RELEASE_FRAMES;
  } else if (status == 0xB0 && d1 == 123) {
    for (auto& v : voices)
      if (v.state < 0) v.state = RELEASE_FRAMES;
  } else if (status == 0xB0 && d1 == 120) {
    voices.clear();
  }
}

// Each voice reads its buffer at a fractional position, interpolating between neighbouring
// samples, and advances by step per frame; step 2.0 plays an octave up. A releasing voice scales
// each sample by state/RELEASE_FRAMES and counts state down, so it falls silent after 2646 frames.
void Sampler::mix(std::vector<Voice>& voices, float* out, std::size_t frames) {
  std::fill(out, out + 2 * frames, 0.0f);
  for (auto& v : voices) {
    // A voice with no buffer is marked as ended and removed after the pass.
    if (!v.buffer) {
      v.state = 0;
      continue;
    }
    const auto& b = *v.buffer;
    const double n = static_cast<double>(b.size());
    const float gl = static_cast<float>(v.gain * v.pan.first);
    const float gr = static_cast<float>(v.gain * v.pan.second);
    for (std::size_t f = 0; f < frames; ++f) {
      // Stopping one sample before the end keeps b[i + 1] inside the buffer. A one-sample buffer
      // ends at once, since its position 0 is already at or past n - 1 = 0.
      if (v.position >= n - 1.0 || v.state == 0) {
        v.state = 0;
        break;
      }
      const auto i = static_cast<std::size_t>(v.position);
      const double frac = v.position - static_cast<double>(i);
      float x = static_cast<float>(b[i] + (b[i + 1] - b[i]) * frac);
      if (v.state > 0) {
        x *= static_cast<float>(v.state) / RELEASE_FRAMES;
        --v.state;
      }
      out[2 * f] += x * gl;
      out[2 * f + 1] += x * gr;
      v.position += v.step;
    }
  }
  // Ended voices are removed only after the loop, so the loop's references into the vector stay
  // valid.
  std::erase_if(voices, [](const Voice& v) { return v.state == 0; });
  // The summed voices can exceed full scale; clamping keeps every output sample within [-1, 1].
  for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

std::size_t Sampler::render(float* out, std::size_t frames) {
  std::lock_guard g(lock);
  mix(voices, out, frames);
  return voices.size();
}

// Positions run from 0 to in.size() - 1 in n - 1 equal steps. For example, 3 inputs and n = 5 give
// positions 0, 0.5, 1, 1.5 and 2. At the last position, which lands exactly on the final index,
// the min on j and the fallback to in[j] keep the read inside the input.
std::vector<float> resample_linear(const std::vector<float>& in, int64_t n) {
  if (in.empty() || n <= 0) return {};
  std::vector<float> out(static_cast<std::size_t>(n));
  const double last = static_cast<double>(in.size() - 1);
  for (int64_t i = 0; i < n; ++i) {
    const double pos = n == 1 ? 0.0 : last * static_cast<double>(i) / static_cast<double>(n - 1);
    const auto j = std::min(static_cast<std::size_t>(pos), in.size() - 1);
    const double frac = pos - static_cast<double>(j);
    const double a = in[j];
    const double b = j + 1 < in.size() ? in[j + 1] : in[j];
    out[static_cast<std::size_t>(i)] = static_cast<float>(a + (b - a) * frac);
  }
  return out;
}

// Both limits are inclusive; an empty result means the rate is accepted.
std::string rate_refusal(int64_t rate, std::string_view what) {
  if (rate >= MIN_SAMPLE_RATE && rate <= MAX_SAMPLE_RATE) return "";
  return fmt::format("{} has a sample rate of {} Hz; a preview plays {} to {} Hz", what, numeric::thousands(rate),
                     numeric::thousands(MIN_SAMPLE_RATE), numeric::thousands(MAX_SAMPLE_RATE));
}

// A non-positive frame count or rate keeps nothing. Example: at 22050 Hz the most kept is
// 2,646,000 + 1 = 2,646,001 frames.
int64_t frames_kept(int64_t frames, int64_t rate) {
  if (frames <= 0 || rate <= 0) return 0;
  // Frames at `rate` for MAX_PREVIEW_FRAMES at OUT_SR, rounded up, plus one
  // for the interpolation's last step.
  const int64_t most = (MAX_PREVIEW_FRAMES * rate + OUT_SR - 1) / OUT_SR + 1;
  return std::min(frames, most);
}

// Input already at OUT_SR, or shorter than two frames, is only cut to MAX_PREVIEW_FRAMES.
// Otherwise the output length is in.size() × OUT_SR / rate, truncated and clamped to between 2 and
// MAX_PREVIEW_FRAMES; 1000 frames at 22050 Hz become 2000.
std::vector<float> to_out_rate(std::vector<float> in, int64_t rate) {
  in.resize(static_cast<std::size_t>(frames_kept(static_cast<int64_t>(in.size()), rate)));
  if (rate == OUT_SR || in.size() < 2) {
    if (static_cast<int64_t>(in.size()) > MAX_PREVIEW_FRAMES) in.resize(static_cast<std::size_t>(MAX_PREVIEW_FRAMES));
    return in;
  }
  const double n = static_cast<double>(in.size()) * static_cast<double>(OUT_SR) / static_cast<double>(rate);
  return resample_linear(in, std::clamp<int64_t>(static_cast<int64_t>(n), 2, MAX_PREVIEW_FRAMES));
}

// Builds no zones, so ok() is false. Only whether ref is set decides between the two reasons; the
// store pointer is not read.
SampleMap sample_map(const set_store::SetStore*, const std::optional<SoundRef>& ref) {
  SampleMap m;
  m.ref = ref;
  m.reason = ref ? "Sample preview not supported by the built-in sampler for this sample pool."
                 : "No sound detected on this pad.";
  return m;
}

int preload(const SampleMap&) { return 0; }

}  // namespace vantor::pad_sampler
