#pragma once
// A MIDI port for tests that records every message it is sent, and what it
// was asked to open, behind one lock (the player sends from its own thread).

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantor/midi_port.h"

namespace vantor::gui::test_support {

struct Recording {
  std::mutex m;
  std::vector<std::vector<int>> got;
  std::vector<std::string> opened;  // port names, for openers that note them
  std::string open_error;           // for openers that fail on demand

  // The messages so far, forgetting them.
  std::vector<std::vector<int>> take() {
    std::lock_guard lk(m);
    return std::exchange(got, {});
  }
  size_t size() {
    std::lock_guard lk(m);
    return got.size();
  }
  bool has_note_on() {
    std::lock_guard lk(m);
    for (const auto& g : got)
      if ((g[0] & 0xF0) == 0x90) return true;
    return false;
  }
};

class RecordingPort final : public midi_port::Port {
 public:
  explicit RecordingPort(std::shared_ptr<Recording> r) : r_(std::move(r)) {}
  void send_bytes(std::span<const int> d) override {
    std::lock_guard lk(r_->m);
    r_->got.emplace_back(d.begin(), d.end());
  }
  void close() override {}

 private:
  std::shared_ptr<Recording> r_;
};

}  // namespace vantor::gui::test_support
