// Timing of the playback engine against the ideal schedule: a dense 8-track
// loop (sixteenths on every track, 2 bars) at 120 and 300 BPM on the real
// clock, into a recording port. Reports the median and p99 lateness of the
// messages (ms, measured from the ideal time counted from the first message,
// across passes) and the engine's wake-ups per second. The floor is a plain
// sleep_until loop over the same schedule, timed the same way in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "vantor/gui/mini_deck.h"

namespace md = vantor::gui::mini_deck;

namespace {

constexpr double RUN_S = 3.0;

class CountingClock final : public md::Clock {
 public:
  double now() override { return real_->now(); }
  void sleep(double s, std::mutex& m, std::condition_variable& cv, const std::atomic<bool>& stop) override {
    ++wakeups;
    real_->sleep(s, m, cv, stop);
  }
  std::atomic<int64_t> wakeups{0};

 private:
  std::shared_ptr<md::Clock> real_ = md::real_clock();
};

struct Stamps {
  std::mutex m;
  std::vector<double> t;
};

class StampPort final : public vantor::midi_port::Port {
 public:
  StampPort(std::shared_ptr<Stamps> s, std::shared_ptr<md::Clock> c) : s_(std::move(s)), c_(std::move(c)) {}
  void send_bytes(std::span<const int>) override {
    double now = c_->now();
    std::lock_guard lk(s_->m);
    s_->t.push_back(now);
  }
  void close() override {}

 private:
  std::shared_ptr<Stamps> s_;
  std::shared_ptr<md::Clock> c_;
};

md::Loop dense_loop() {
  md::Loop l;
  l.ticks = 2 * 4 * md::TPB;
  for (int64_t t = 0; t < l.ticks; t += md::TPB / 4)
    for (int tr = 0; tr < 8; ++tr) {
      l.events.push_back({t, tr, {0x90, static_cast<uint8_t>(40 + tr), 100}, 3});
      l.events.push_back({t + md::TPB / 8, tr, {0x80, static_cast<uint8_t>(40 + tr), 0}, 3});
    }
  std::stable_sort(l.events.begin(), l.events.end(), [](auto& a, auto& b) { return a.tick < b.tick; });
  return l;
}

// Ideal times of the messages of `passes` passes, from 0.
std::vector<double> ideal(const md::Loop& l, double bpm, size_t count) {
  double spt = 60.0 / (bpm * md::TPB);
  double pass = static_cast<double>(l.ticks) * spt;
  std::vector<double> out;
  for (int p = 0; out.size() < count; ++p)
    for (const auto& e : l.events) {
      if (out.size() == count) break;
      out.push_back(p * pass + static_cast<double>(e.tick) * spt);
    }
  return out;
}

struct Lateness {
  double median_ms = 0, p99_ms = 0;
};

Lateness lateness(const std::vector<double>& got, const std::vector<double>& want) {
  std::vector<double> late;
  for (size_t i = 0; i < got.size(); ++i) late.push_back(std::max(0.0, (got[i] - got[0]) - want[i]) * 1000);
  std::sort(late.begin(), late.end());
  if (late.empty()) return {};
  return {late[late.size() / 2], late[std::min(late.size() - 1, late.size() * 99 / 100)]};
}

void BM_engine_timing(benchmark::State& state) {
  const double bpm = static_cast<double>(state.range(0));
  md::Loop loop = dense_loop();
  for (auto _ : state) {
    auto clock = std::make_shared<CountingClock>();
    auto stamps = std::make_shared<Stamps>();
    md::Engine engine(clock, [&](std::string_view) { return std::make_unique<StampPort>(stamps, clock); });
    engine.open("bench");
    auto scales = std::make_shared<md::VelScales>(std::vector<double>(8, 1.0));
    engine.start(std::make_shared<md::Loop>(loop), {9, 9, 0, 1, 2, 3, 4, 5}, scales, [bpm] { return bpm; },
                 [] { return true; });
    std::this_thread::sleep_for(std::chrono::duration<double>(RUN_S));
    engine.stop();
    std::vector<double> got;
    {
      std::lock_guard lk(stamps->m);
      got = stamps->t;
    }
    // The held notes released by the stop are not part of the schedule.
    size_t n = 0;
    auto want = ideal(loop, bpm, got.size());
    while (n < got.size() && (got[n] - got[0]) <= RUN_S - 0.05) ++n;
    got.resize(n);
    want.resize(n);
    Lateness e = lateness(got, want);

    // Floor: the same schedule with plain sleep_until calls.
    std::vector<double> floor_got;
    auto t0 = std::chrono::steady_clock::now();
    for (double w : want) {
      std::this_thread::sleep_until(t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(w)));
      floor_got.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    for (auto& v : floor_got) v += 0;  // the first message is due at 0 as for the engine
    Lateness f = lateness(floor_got, want);

    state.counters["median_late_ms"] = e.median_ms;
    state.counters["p99_late_ms"] = e.p99_ms;
    state.counters["wakeups_per_s"] = static_cast<double>(clock->wakeups.load()) / RUN_S;
    state.counters["floor_median_ms"] = f.median_ms;
    state.counters["floor_p99_ms"] = f.p99_ms;
    state.counters["p99_ratio"] = f.p99_ms > 0 ? e.p99_ms / f.p99_ms : 0;
    state.counters["messages"] = static_cast<double>(n);
  }
}

}  // namespace

BENCHMARK(BM_engine_timing)->Arg(120)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
