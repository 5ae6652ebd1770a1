#pragma once
// Timing a piece of work against its floor (the least work that gives the
// same result) in one run: each iteration times both, in turn, so that load
// on a shared machine falls on both alike. The benchmark's own time is the
// work's (manual time); the counters give both medians and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace vantor::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F>
double seconds_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Paired {
  std::vector<double> work, floor;

  // Times `work` and `floor` once each, in an order that alternates, and
  // sets the iteration's time to the work's.
  template <class W, class F>
  void step(benchmark::State& state, W&& w, F&& f) {
    double tw = 0, tf = 0;
    if (work.size() % 2 == 0) {
      tw = seconds_of(w);
      tf = seconds_of(f);
    } else {
      tf = seconds_of(f);
      tw = seconds_of(w);
    }
    work.push_back(tw);
    floor.push_back(tf);
    state.SetIterationTime(tw);
  }

  // Median times in milliseconds, and the ratio of the medians.
  void report(benchmark::State& state) const {
    const double w = median(work), f = median(floor);
    state.counters["work_ms"] = w * 1e3;
    state.counters["floor_ms"] = f * 1e3;
    state.counters["ratio"] = f > 0 ? w / f : 0;
  }
};

}  // namespace vantor::bench
