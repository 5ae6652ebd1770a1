/*
 * Loads a SET on a background std::jthread and hands its result back through a mutex-guarded Slot
 * shared with the thread. The caller polls progress() and done(), then collects the result once
 * with take(); cancel() and the destructor only request a stop.
 */
#include "vantor/set_loader.h"

#include <utility>

#include "vantor/log.h"

namespace vantor::set_loader {
namespace {

auto logger() { return log::get("vantor.set_loader"); }

}  // namespace

LoadJob::LoadJob(std::string folder, LoadFn load) : folder_(std::move(folder)), slot_(std::make_shared<Slot>()) {
  // Without a loader the format reader's load_set is used.
  if (!load)
    load = [](const std::string& f, const formats::set_reader::LoadOptions& o) {
      return formats::set_reader::load_set(f, o);
    };
  thread_ = std::jthread([slot = slot_, folder = folder_, load = std::move(load)](std::stop_token stop) {
    Outcome outcome;
    try {
      formats::set_reader::LoadOptions options{
          .progress =
              [&slot](int pct, std::string_view stage) {
                std::lock_guard lock(slot->mutex);
                slot->progress = Progress{.pct = pct, .stage = std::string(stage)};
              },
          .stop = stop};
      outcome.set = load(folder, options);
      // A stop requested while load ran turns even a returned SET into a LoadStopped error.
      if (stop.stop_requested()) throw formats::set_reader::LoadStopped("loading SET '" + folder + "' was stopped");
    } catch (...) {
      outcome.set = nullptr;
      outcome.error = std::current_exception();
    }
    std::lock_guard lock(slot->mutex);
    slot->outcome = std::move(outcome);
    slot->done = true;
  });
  logger()->debug("loading SET '{}' in the background", folder_);
}

// Blocks until the load function returns, since the stop is only a request it must honour.
LoadJob::~LoadJob() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

Progress LoadJob::progress() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->progress;
}

bool LoadJob::done() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->done;
}

std::optional<Outcome> LoadJob::take() {
  std::lock_guard lock(slot_->mutex);
  // Only the first call after completion gets the outcome; later calls get none.
  if (!slot_->done || slot_->taken) return std::nullopt;
  slot_->taken = true;
  return std::move(slot_->outcome);
}

void LoadJob::cancel() { thread_.request_stop(); }

}  // namespace vantor::set_loader
