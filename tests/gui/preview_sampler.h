#pragma once
// A software sampler for the preview window tests: it records every message
// it is sent (and hands it on to the real sampler), plays through an output
// that needs no device, and can be told to fail when its output starts
// ("open") or stops ("close").

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vantor/pad_sampler.h"

namespace vantor::gui::test_support {

struct SamplerLog {
  std::mutex m;
  std::vector<std::vector<int>> got;
  std::vector<std::chrono::steady_clock::time_point> at;  // when each message came
  std::string open_error;   // non-empty: the output fails to start with it
  std::string close_error;  // non-empty: the output fails to stop with it
  int starts = 0;

  std::vector<std::vector<int>> take() {
    std::lock_guard lk(m);
    at.clear();
    return std::exchange(got, {});
  }
  std::vector<std::vector<int>> all() {
    std::lock_guard lk(m);
    return got;
  }
  // When each note-on so far came, in order.
  std::vector<std::chrono::steady_clock::time_point> note_on_times() {
    std::lock_guard lk(m);
    std::vector<std::chrono::steady_clock::time_point> t;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i].size() == 3 && got[i][0] == 0x90) t.push_back(at[i]);
    return t;
  }
  // The keys of the note-ons so far, in order.
  std::vector<int> note_ons() {
    std::lock_guard lk(m);
    std::vector<int> keys;
    for (const auto& g : got)
      if (g.size() == 3 && g[0] == 0x90) keys.push_back(g[1]);
    return keys;
  }
};

class LogOutput final : public pad_sampler::Output {
 public:
  explicit LogOutput(std::shared_ptr<SamplerLog> log) : log_(std::move(log)) {}
  void start(pad_sampler::Sampler&) override {
    std::lock_guard lk(log_->m);
    if (!log_->open_error.empty()) throw std::runtime_error(log_->open_error);
    ++log_->starts;
  }
  void stop() override {
    std::lock_guard lk(log_->m);
    if (!log_->close_error.empty()) throw std::runtime_error(log_->close_error);
  }

 private:
  std::shared_ptr<SamplerLog> log_;
};

class RecordingSampler final : public pad_sampler::Sampler {
 public:
  explicit RecordingSampler(std::shared_ptr<SamplerLog> log, pad_sampler::SampleMap m = {})
      : Sampler(std::move(m), std::make_shared<LogOutput>(log)), log_(std::move(log)) {}
  void send(std::span<const int> msg) override {
    {
      std::lock_guard lk(log_->m);
      log_->got.emplace_back(msg.begin(), msg.end());
      log_->at.push_back(std::chrono::steady_clock::now());
    }
    Sampler::send(msg);
  }

 private:
  std::shared_ptr<SamplerLog> log_;
};

}  // namespace vantor::gui::test_support
