#pragma once
// Reading a SET folder on a thread of its own, so that the window stays
// responsive while a large SET loads.
//
// A LoadJob starts its thread at once. The thread touches nothing but the
// job's own slot: it leaves the latest progress report and, at the end, the
// SET or the failure there, under the job's lock. The Tk thread polls the
// slot with a timer (progress(), done(), take()) and takes the result on its
// own thread; no queue, no callback into the GUI.
//
// Destroying a job asks its thread to stop (the reader stops between two
// banks) and joins it; whatever the thread still produces is dropped.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vantor/formats/set_reader.h"
#include "vantor/set_store.h"

namespace vantor::set_loader {

// How far a load has come: 0 to 100 and the stage being read ("" before the
// first report).
struct Progress {
  int pct = 0;
  std::string stage;
  bool operator==(const Progress&) const = default;
};

// What a finished load gives: the SET, or the failure that ended it (an
// operations::OperationError for a folder that cannot be opened,
// set_reader::LoadStopped after a stop request, or any other exception).
struct Outcome {
  std::shared_ptr<set_store::SetStore> set;
  std::exception_ptr error;
};

// Reads a SET folder; runs on the job's thread. The options carry the
// progress report and the stop request.
using LoadFn = std::function<std::shared_ptr<set_store::SetStore>(const std::string& folder,
                                                                    const formats::set_reader::LoadOptions& options)>;

class LoadJob {
 public:
  // Starts reading `folder` with `load` (null: set_reader::load_set).
  LoadJob(std::string folder, LoadFn load = nullptr);
  ~LoadJob();
  LoadJob(const LoadJob&) = delete;
  LoadJob& operator=(const LoadJob&) = delete;

  const std::string& folder() const { return folder_; }
  // The latest progress report.
  Progress progress() const;
  // True once the thread has left its result.
  bool done() const;
  // The result, once done; none before that and after it was taken.
  std::optional<Outcome> take();
  // Asks the thread to stop; it ends with LoadStopped at the next bank.
  void cancel();

 private:
  struct Slot {
    mutable std::mutex mutex;
    Progress progress;
    bool done = false;
    bool taken = false;
    Outcome outcome;
  };
  std::string folder_;
  std::shared_ptr<Slot> slot_;
  std::jthread thread_;
};

}  // namespace vantor::set_loader
