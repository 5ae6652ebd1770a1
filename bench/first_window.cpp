// The first window with the full PA4X SET (the SET that the SET open
// benchmark writes under "bench_sets/"), in a fresh process as a user starts
// the program with a SET: from the start of the process until the main window
// is on the screen with the loading overlay ("shown"), and until the SET
// shows in it ("loaded"). The floor is a fresh process that puts a bare Tk
// window on the screen, timed the same way. Each
// figure is paired with the floor in the same run and prints the ratio.
// Needs a display (run under xvfb-run) and the SET of bench_set_open (run it
// once first).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paired.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Starts the child program in `mode` on `dir`; returns the seconds until it
// tells that its window is up, then waits for it to end.
double run_child(const char* mode, const fs::path& dir) {
  static const std::string child = (self_dir() / "bench_first_window_child").string();
  const std::string d = dir.string();
  char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(mode), const_cast<char*>(d.c_str()), nullptr};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  // The write end moves above 3, so that the child's descriptor 3 is a copy
  // of it and nothing else; every other copy closes on exec.
  const int high = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[1]);
  fds[1] = high;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  pid_t pid = 0;
  double seconds = 0;
  int status = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + child);
  }
  char told = 0;
  const bool up = read(fds[0], &told, 1) == 1;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(fds[0]);
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("lost " + child);
  if (!up || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(fmt::format("{} {} {} failed (status {})", child, mode, d, status));
  return seconds;
}

void BM_first_window(benchmark::State& state, const char* mode) {
  const fs::path dir = self_dir() / "bench_sets" / "FULL1X.SET";
  if (!fs::exists(dir / ".complete")) {
    state.SkipWithError("no full SET: run bench_set_open once first");
    return;
  }
  run_child("bare", dir);
  run_child(mode, dir);  // the program's files and the SET in the page cache
  // The two alternate; each time is the child's own, from its start until
  // its window is up.
  vantor::bench::Paired p;
  for (auto _ : state) {
    double work = 0, floor = 0;
    p.step(state, [&] { work = run_child(mode, dir); }, [&] { floor = run_child("bare", dir); });
    p.work.back() = work;
    p.floor.back() = floor;
    state.SetIterationTime(work);
  }
  p.report(state);
}

BENCHMARK_CAPTURE(BM_first_window, shown, "app")->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_first_window, loaded, "app-loaded")
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
