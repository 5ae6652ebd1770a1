#include "vantor/pad_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "support/testing.h"

namespace vantor::pad_sampler {
namespace {

Buffer ramp(std::size_t n, float v = 0.5f) { return std::make_shared<const std::vector<float>>(n, v); }

// A sampler whose note-on starts one constant voice. With `probe` set (one
// thread only), it checks that the voice lock is free while it runs.
class ProbeSampler : public Sampler {
 public:
  using Sampler::Sampler;
  void note_on(int key, int vel) override {
    if (!probe) {
      lock.lock();
    } else if (!lock.try_lock()) {
      lock_held = true;
      return;
    }
    voices.push_back(Voice{ramp(OUT_SR), 0.0, 1.0, vel / 127.0, key, -1, {1.0, 1.0}});
    lock.unlock();
  }
  bool probe = false;
  std::atomic<bool> lock_held = false;
};

TEST(PadSamplerTest, zone_lookup_and_ok) {
  SampleMap m;
  EXPECT_FALSE(m.ok());
  m.zones = {Zone{0, 40, 36, {1}}, Zone{30, 70, 60, {2}}};
  EXPECT_TRUE(m.ok());
  EXPECT_EQ(m.zone(35)->samples, std::vector<int64_t>{1});  // the first zone that covers the key
  EXPECT_EQ(m.zone(70)->samples, std::vector<int64_t>{2});
  EXPECT_EQ(m.zone(71), nullptr);
}

TEST(PadSamplerTest, mixer_plays_pans_and_ends_voices) {
  std::vector<Voice> voices{Voice{ramp(4, 0.5f), 0.0, 1.0, 1.0, 60, -1, {1.0, 0.0}},
                            Voice{ramp(100, 0.25f), 0.0, 2.0, 0.5, 62, -1, {0.0, 1.0}}};
  std::vector<float> out(2 * 8);
  Sampler::mix(voices, out.data(), 8);
  EXPECT_FLOAT_EQ(out[0], 0.5f);   // left: first voice
  EXPECT_FLOAT_EQ(out[1], 0.125f); // right: second voice, gain 0.5
  EXPECT_FLOAT_EQ(out[2 * 5], 0.0f);  // the 4-frame voice is over
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_DOUBLE_EQ(voices[0].position, 16.0);  // step 2 for 8 frames
}

TEST(PadSamplerTest, note_off_releases_and_controllers_silence) {
  ProbeSampler s(SampleMap{}, std::make_shared<NullOutput>());
  s.probe = true;
  s.open();
  s.send({0x99, 60, 127});
  s.send({0x90, 62, 0});  // velocity 0: a note-off, no voice
  EXPECT_EQ(s.voices.size(), 1u);
  EXPECT_FALSE(s.lock_held);
  s.send({0x89, 60, 0});
  EXPECT_EQ(s.voices[0].state, RELEASE_FRAMES);
  std::vector<float> out(2 * RELEASE_FRAMES + 2);
  EXPECT_EQ(s.render(out.data(), RELEASE_FRAMES + 1), 0u);  // faded out and removed
  s.send({0x90, 64, 100});
  s.send({0x90, 65, 100});
  s.send({0xB0, 123, 0});
  for (const auto& v : s.voices) EXPECT_EQ(v.state, RELEASE_FRAMES);
  s.send({0xB0, 120, 0});
  EXPECT_TRUE(s.voices.empty());
  s.send({0xC0, 5});  // ignored
}

TEST(PadSamplerTest, open_and_close_are_harmless_twice) {
  ProbeSampler s(SampleMap{}, std::make_shared<NullOutput>());
  s.open();
  s.open();
  EXPECT_TRUE(s.is_open());
  s.send({0x90, 60, 100});
  s.close();
  s.close();
  EXPECT_FALSE(s.is_open());
  EXPECT_TRUE(s.voices.empty());
}

// An output whose device fails to stop (a device that went away).
class StuckOutput : public Output {
 public:
  void start(Sampler&) override {}
  void stop() override { throw std::runtime_error("device lost"); }
};

TEST(PadSamplerTest, an_output_that_fails_to_stop_fails_close_but_not_destruction) {
  auto s = std::make_unique<ProbeSampler>(SampleMap{}, std::make_shared<StuckOutput>());
  s->open();
  EXPECT_THROW(s->close(), std::runtime_error);
  EXPECT_NO_FATAL_FAILURE(s.reset());  // a throwing destructor would end the program here
}

TEST(PadSamplerTest, sends_from_two_threads_while_rendering) {
  ProbeSampler s(SampleMap{}, std::make_shared<NullOutput>());
  s.open();
  std::atomic<bool> done = false;
  std::thread mixer([&] {
    std::vector<float> out(2 * 64);
    while (!done) s.render(out.data(), 64);
  });
  auto notes = [&](int base) {
    for (int i = 0; i < 500; ++i) {
      s.send({0x90, base + i % 12, 100});
      s.send({0x80, base + i % 12, 0});
    }
  };
  std::thread a(notes, 36), b(notes, 72);
  a.join();
  b.join();
  done = true;
  mixer.join();
  s.close();
  EXPECT_TRUE(s.voices.empty());
}

TEST(PadSamplerTest, sdl_output_opens_on_the_dummy_driver_when_there_is_no_device) {
  // CI has no sound card: the output must still open and pull the mix.
  Sampler s(SampleMap{});
  ASSERT_NO_THROW(s.open());
  s.close();
}

// An output that cannot start, counting the samplers that asked for it.
class FailingOutput : public Output {
 public:
  void start(Sampler&) override { throw std::runtime_error("device busy"); }
  void stop() override {}
};

TEST(PadSamplerTest, samplers_without_an_output_take_the_one_source) {
  int asked = 0;
  auto before = set_output_source([&] {
    ++asked;
    return std::make_shared<FailingOutput>();
  });
  Sampler a(SampleMap{});
  EXPECT_EQ(asked, 0);  // asked at the first open, not before
  try {
    a.open();
    ADD_FAILURE() << "open did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "device busy");
  }
  EXPECT_FALSE(a.is_open());
  Sampler b(SampleMap{}, std::make_shared<NullOutput>());  // its own output: the source is not asked
  EXPECT_NO_THROW(b.open());
  EXPECT_EQ(asked, 1);
  set_output_source(before);
  Sampler c(SampleMap{});
  EXPECT_NO_THROW(c.open());  // back to SDL (its dummy driver here)
  EXPECT_EQ(asked, 1);
}

TEST(PadSamplerTest, resample_linear_keeps_the_endpoints) {
  const std::vector<float> in{0.0f, 1.0f, -1.0f};
  const auto out = resample_linear(in, 5);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.0f, -1.0f}));
  EXPECT_EQ(resample_linear(in, 1), std::vector<float>{0.0f});
  EXPECT_TRUE(resample_linear(in, 0).empty());
}

TEST(PadSamplerTest, own_sample_map_defers_to_the_pool_reader) {
  EXPECT_EQ(sample_map(nullptr, std::nullopt).reason, "No sound detected on this pad.");
  const auto m = sample_map(nullptr, SoundRef{121, 64, 0});
  EXPECT_FALSE(m.ok());
  EXPECT_TRUE(m.reason.starts_with("Sample preview not supported"));
  EXPECT_EQ(preload(m), 0);
}

// ---------------------------------------------------------------- signals

#ifdef VANTOR_SAMPLER_SIGNAL_HELPER

// Once a sampler has played through SDL, SIGINT (Ctrl+C) and SIGTERM (a
// logout, a kill) must still end the program as they end any program: the
// audio library must not have taken them over.
TEST(PadSamplerSignals, the_program_still_ends_on_sigint_and_sigterm_after_the_audio_output_closed) {
  vantor::testing::TempDir dir;
  const std::string disk = "SDL_DISKAUDIOFILE=" + (dir / "mix.raw").string();
  const struct {
    const char* driver;
    int sig;
  } cases[] = {
      {"dummy", SIGTERM},
      {"dummy", SIGINT},
      {"disk", SIGTERM},
      {"disk", SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.driver << " driver, " << ::strsignal(c.sig));
    // SIGINT and SIGTERM start at their defaults, as in a program run from a
    // terminal.
    vantor::testing::ChildProcess h(VANTOR_SAMPLER_SIGNAL_HELPER, {},
                                    {std::string("SDL_AUDIODRIVER=") + c.driver, disk});
    ASSERT_EQ(h.line(std::chrono::seconds(30)), "closed");
    h.signal(c.sig);
    const auto status = h.wait(std::chrono::seconds(5));
    if (!status) {
      ADD_FAILURE() << "still running 5 s after the signal";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.sig)
        << (WIFSIGNALED(*status) ? ::strsignal(WTERMSIG(*status)) : "exit status " + std::to_string(WEXITSTATUS(*status)));
  }
}
#endif

}  // namespace
}  // namespace vantor::pad_sampler
