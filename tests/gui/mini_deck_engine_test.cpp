// The playback engine on its own: a recording port and a manual clock show
// the exact due times; the real clock shows that a stop wakes the run at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vantor/gui/mini_deck.h"
#include "vantor/pa5x_style.h"
#include "vantor/pad_playback.h"

namespace vantor::gui::mini_deck {
namespace {

using Msg = std::vector<int>;

// Time advances only by the engine's own sleeps.
class ManualClock final : public Clock {
 public:
  double now() override {
    std::lock_guard lk(m_);
    return t_;
  }
  void sleep(double s, std::mutex&, std::condition_variable&, const std::atomic<bool>&) override {
    std::lock_guard lk(m_);
    t_ += s;
  }

 private:
  std::mutex m_;
  double t_ = 0;
};

// What a port received, with the clock reading of each message.
struct Recording {
  std::shared_ptr<Clock> clock;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<double, Msg>> got;
  bool fail = false;

  std::vector<Msg> messages() {
    std::lock_guard lk(m);
    std::vector<Msg> out;
    for (auto& [t, msg] : got) out.push_back(msg);
    return out;
  }
  std::vector<double> times() {
    std::lock_guard lk(m);
    std::vector<double> out;
    for (auto& [t, msg] : got) out.push_back(t);
    return out;
  }
  // Waits (at most 5 s) until `pred` holds for the messages.
  bool wait_for(const std::function<bool(const std::vector<std::pair<double, Msg>>&)>& pred) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return pred(got); });
  }
};

class RecordingPort final : public midi_port::Port {
 public:
  explicit RecordingPort(std::shared_ptr<Recording> r) : r_(std::move(r)) {}
  void send_bytes(std::span<const int> d) override {
    if (r_->fail) throw std::runtime_error("port unplugged");
    {
      std::lock_guard lk(r_->m);
      r_->got.emplace_back(r_->clock->now(), Msg(d.begin(), d.end()));
    }
    r_->cv.notify_all();
  }
  void close() override {}

 private:
  std::shared_ptr<Recording> r_;
};

struct Rig {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Recording> rec = std::make_shared<Recording>();
  Engine engine;

  explicit Rig(std::shared_ptr<Clock> c = std::make_shared<ManualClock>())
      : clock(c), engine(c, [r = rec](std::string_view) { return std::make_unique<RecordingPort>(r); }) {
    rec->clock = clock;
    engine.open("rec");
  }
  // Waits until the run has ended by itself.
  void wait_idle() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (engine.playing() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_FALSE(engine.playing());
  }
};

LoopEvent ev(int64_t tick, int track, uint8_t s, uint8_t a, uint8_t b) { return {tick, track, {s, a, b}, 3}; }

// A loop in 1/4 bars, unless told otherwise.
std::shared_ptr<Loop> loop_of(int64_t ticks, std::vector<LoopEvent> events, int64_t bar_ticks = TPB) {
  auto l = std::make_shared<Loop>();
  l->ticks = ticks;
  l->bar_ticks = bar_ticks;
  l->events = std::move(events);
  return l;
}

auto scales(std::vector<double> v = std::vector<double>(8, 1.0)) { return std::make_shared<VelScales>(v); }
const std::vector<int> CH = {9, 9, 1, 2, 3, 4, 5, 6};
auto once = [] { return false; };

TEST(engine, events_are_due_at_exact_times_and_the_pass_lasts_the_loop) {
  Rig rig;
  rig.engine.start(loop_of(768, {ev(0, 0, 0x90, 36, 100), ev(384, 0, 0x80, 36, 64), ev(384, 2, 0x90, 40, 90)}), CH,
                   scales(), [] { return 120.0; }, once);
  rig.wait_idle();
  EXPECT_EQ(rig.rec->messages(), (std::vector<Msg>{{0x99, 36, 100}, {0x89, 36, 0}, {0x91, 40, 90}, {0x81, 40, 0}}));
  auto t = rig.rec->times();
  EXPECT_NEAR(t[0], 0.0, 1e-9);
  EXPECT_NEAR(t[1], 0.5, 1e-9);  // tick 384 at 120 BPM
  EXPECT_NEAR(t[2], 0.5, 1e-9);  // same tick: no sleep in between
  EXPECT_NEAR(t[3], 1.0, 1e-9);  // the held note ends with the run, after the closing wait
  // The closing wait shows the position up to its last 4 ms step.
  EXPECT_GE(rig.engine.tick(), 768 - 4);
  EXPECT_LT(rig.engine.tick(), 768);
}

TEST(engine, a_tempo_change_counts_from_the_next_interval) {
  Rig rig;
  int calls = 0;
  rig.engine.start(loop_of(1152, {ev(0, 2, 0x90, 40, 90), ev(384, 2, 0x80, 40, 0), ev(768, 2, 0x90, 41, 90),
                                  ev(1152, 2, 0x80, 41, 0)}),
                   CH, scales(), [&] { return ++calls <= 2 ? 120.0 : 60.0; }, once);
  rig.wait_idle();
  auto t = rig.rec->times();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_NEAR(t[1], 0.5, 1e-9);
  EXPECT_NEAR(t[2], 1.5, 1e-9);
  EXPECT_NEAR(t[3], 2.5, 1e-9);
}

TEST(engine, tempos_below_twenty_play_at_twenty) {
  for (double tempo : {10.0, 0.0, -5.0}) {
    Rig rig;
    rig.engine.start(loop_of(384, {ev(384, 2, 0xB0, 7, 100)}), CH, scales(), [=] { return tempo; }, once);
    rig.wait_idle();
    ASSERT_EQ(rig.rec->times().size(), 1u);
    EXPECT_NEAR(rig.rec->times()[0], 3.0, 1e-9) << tempo;
  }
}

TEST(engine, velocities_channels_and_other_messages) {
  Rig rig;
  rig.engine.start(loop_of(384, {ev(0, 0, 0x90, 36, 100), ev(0, 1, 0x90, 37, 1), ev(0, 3, 0x90, 38, 100),
                                 ev(0, 4, 0x90, 39, 0), ev(1, 3, 0x80, 38, 50), ev(2, 2, 0xB0, 7, 100),
                                 ev(3, 5, 0x80, 70, 9)}),
                   CH, scales({1.5, 0.5, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0}), [] { return 120.0; }, once);
  rig.wait_idle();
  EXPECT_EQ(rig.rec->messages(), (std::vector<Msg>{{0x99, 36, 127},  // 150 capped
                                                   {0x82, 38, 0},    // factor 0: no note-on, the note-off goes
                                                   {0xB1, 7, 100},
                                                   {0x84, 70, 0},  // a note-off for a note never sent goes too
                                                   {0x89, 36, 0}}));
}

TEST(engine, stop_wakes_the_run_at_once_and_releases_held_notes) {
  Rig rig(real_clock());
  rig.engine.start(loop_of(768 * 100, {ev(0, 2, 0x90, 40, 90), ev(768 * 100, 2, 0x80, 40, 0)}), CH, scales(),
                   [] { return 120.0; }, [] { return true; });
  ASSERT_TRUE(rig.rec->wait_for([](auto& g) { return !g.empty(); }));
  auto t0 = std::chrono::steady_clock::now();
  rig.engine.stop();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(took, 0.5);
  EXPECT_FALSE(rig.engine.playing());
  EXPECT_EQ(rig.rec->messages(), (std::vector<Msg>{{0x91, 40, 90}, {0x81, 40, 0}}));
  rig.engine.stop();  // twice: harmless
}

TEST(engine, an_empty_loop_of_zero_length_still_lasts_a_bar_per_pass) {
  Rig rig;
  int passes = 0;
  auto loop = loop_of(0, {}, 4 * TPB);
  rig.engine.start(loop, CH, scales(), [] { return 120.0; }, [&] { return ++passes < 4; });
  rig.wait_idle();
  EXPECT_EQ(passes, 4);
  EXPECT_NEAR(rig.clock->now(), 4 * 2.0, 1e-9);  // four 4/4 bars at 120 BPM
}

// A loop shorter than a bar repeats at its own length: half a bar of 4/4
// is not padded to a whole bar, and the position never runs past its end.
TEST(engine, a_loop_shorter_than_a_bar_repeats_at_its_own_length) {
  Rig rig;
  int passes = 0;
  int64_t highest = 0;
  auto loop = loop_of(768, {ev(0, 2, 0x90, 40, 90), ev(384, 2, 0x80, 40, 0)}, 4 * TPB);
  rig.engine.start(loop, CH, scales(), [&] {
    highest = std::max(highest, rig.engine.tick());
    return 120.0;
  }, [&] { return ++passes < 3; });
  rig.wait_idle();
  std::vector<double> t = rig.rec->times();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_NEAR(t[2], 1.0, 1e-9);  // the second pass begins after 768 ticks at 120 BPM
  EXPECT_NEAR(t[4], 2.0, 1e-9);
  EXPECT_NEAR(rig.clock->now(), 3.0, 1e-9);
  EXPECT_LE(highest, 768);
  EXPECT_LE(rig.engine.tick(), 768);
}

TEST(engine, all_off_sends_each_distinct_channel_in_order) {
  Rig rig;
  rig.engine.all_off({9, 9, 0});
  EXPECT_EQ(rig.rec->messages(), (std::vector<Msg>{{0xB0, 123, 0}, {0xB0, 120, 0}, {0xB9, 123, 0}, {0xB9, 120, 0}}));
}

TEST(engine, a_failing_port_keeps_the_timing_and_its_error_is_cleared_by_the_next_open) {
  Rig rig;
  rig.rec->fail = true;
  rig.engine.start(loop_of(768, {ev(0, 2, 0x90, 40, 90), ev(384, 2, 0x80, 40, 0)}), CH, scales(),
                   [] { return 120.0; }, once);
  rig.wait_idle();
  EXPECT_EQ(rig.engine.error(), "port unplugged");
  EXPECT_GE(rig.engine.tick(), 768 - 4);
  EXPECT_NEAR(rig.clock->now(), 1.0, 1e-9);
  rig.rec->fail = false;
  rig.engine.open("rec");
  EXPECT_EQ(rig.engine.error(), "");
  rig.engine.close_port();
  rig.engine.send({0x90, 1, 1});  // no port: dropped, no error
  EXPECT_EQ(rig.engine.error(), "");
  EXPECT_TRUE(rig.rec->messages().empty());
}

TEST(engine, a_bad_track_ends_the_run_like_a_stop) {
  Rig rig;
  rig.engine.start(loop_of(768, {ev(0, 2, 0x90, 40, 90), ev(1, 11, 0x90, 41, 90)}), CH, scales(),
                   [] { return 120.0; }, [] { return true; });
  rig.wait_idle();
  EXPECT_EQ(rig.rec->messages(), (std::vector<Msg>{{0x91, 40, 90}, {0x81, 40, 0}}));
  EXPECT_EQ(rig.engine.error(), "");
}

// A run that outlives the 1 s stop wait has its own stop token: it ends at its
// next check, and it cannot clear the next run's playing flag.
TEST(engine, a_run_that_outlives_its_stop_wait_cannot_go_on_beside_the_next) {
  Rig rig(real_clock());
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int calls = 0;
  auto stuck_tempo = [&]() -> double {
    std::unique_lock lk(m);
    if (++calls == 2) cv.wait(lk, [&] { return release; });
    return 120.0;
  };
  rig.engine.start(loop_of(768, {ev(0, 2, 0x90, 40, 90), ev(10, 3, 0x90, 50, 90)}), CH, scales(), stuck_tempo,
                   [] { return true; });
  ASSERT_TRUE(rig.rec->wait_for([](auto& g) { return g.size() == 1; }));
  rig.engine.stop();  // gives up after 1 s: the run is stuck in its tempo callback
  EXPECT_FALSE(rig.engine.playing());
  rig.engine.start(loop_of(768 * 100, {ev(768 * 100, 7, 0xB0, 7, 1)}), CH, scales(), [] { return 120.0; },
                   [] { return true; });
  {
    std::lock_guard lk(m);
    release = true;
  }
  cv.notify_all();
  // The old run ends: it releases its held note and sends nothing else.
  ASSERT_TRUE(rig.rec->wait_for([](auto& g) { return g.size() == 2; }));
  EXPECT_EQ(rig.rec->messages(), (std::vector<Msg>{{0x91, 40, 90}, {0x81, 40, 0}}));
  EXPECT_TRUE(rig.engine.playing());
  rig.engine.stop();
}

TEST(engine, a_decoded_pad_plays_on_the_pad_channel_with_its_set_up) {
  // A Pa5X pad recorded on channel 4: its loop plays on the pad channel, the
  // program change keeps its one data byte, and a pass lasts whole bars.
  namespace px = vantor::pa5x_style;
  namespace pp = vantor::pad_playback;
  set_store::Entry e;
  e.tree_raw = px::tree({{"Root/Pad/Main.mid", px::smf({{0, {0xB3, 0x00, 0x79}}, {0, {0xC3, 0x05}},
                                                         {0, {0x93, 60, 100}}, {192, {0x93, 60, 0}}},
                                                        TPB, 0)}});
  const auto pr = pp::decode_pad(e);
  ASSERT_TRUE(pr);
  Rig rig;
  rig.engine.start(std::make_shared<Loop>(pr->loop()), {pp::PAD_CHANNEL}, scales({1.0}),
                   [] { return 120.0; }, once);
  rig.wait_idle();
  EXPECT_EQ(rig.rec->messages(), (std::vector<Msg>{{0xB9, 0x00, 0x79}, {0xC9, 0x05}, {0x99, 60, 100}, {0x89, 60, 0}}));
  // One 4/4 bar at 120 BPM: 2 s.
  EXPECT_GE(rig.engine.tick(), 4 * TPB - 4);
}

}  // namespace
}  // namespace vantor::gui::mini_deck
