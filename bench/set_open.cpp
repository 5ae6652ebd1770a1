// Opening a full PA4X SET: every bank of the model's layout full (each slot
// an item of 16,000 bytes), written through the SET writer, then opened in a
// fresh process as the program opens it. The floor is a fresh process that
// reads every byte of the same files into buffers of their size. The 4x and
// 16x runs add copies of the layout's banks (USER01_1.STY, ...) to show how
// the cost grows. Counters: the medians and their ratio (whole process, start
// to exit), the SET's bytes, and the peak memory of the opening process as a
// multiple of the SET's bytes (`peak_x`: its peak RSS; `peak_over_base_x`:
// less the peak of a process that does nothing).
//
// BM_open_large_set does the same for the SET of tools/make_large_set (528
// full banks of 4 KiB items).
//
// The SETs are made once under "bench_sets/" beside this program and kept for
// later runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paired.h"
#include "vantor/formats/set_reader.h"
#include "vantor/layouts.h"
#include "vantor/set_store.h"

extern char** environ;

namespace {

using namespace vantor;
namespace fs = std::filesystem;

constexpr size_t kItemBytes = 16000;

fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Writes the SET of `scale` times the layout's banks, unless a complete one
// is there already. Returns its folder.
fs::path full_set(int scale) {
  const fs::path dir = self_dir() / "bench_sets" / fmt::format("FULL{}X.SET", scale);
  const fs::path stamp = dir / ".complete";
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  set_store::SetStore set{.name = dir.filename().string(), .root = dir.string(), .model = "PA4X"};
  std::mt19937 rng(17);
  const auto layout = layouts::layout_for_model("PA4X");
  for (int copy = 0; copy < scale; ++copy)
    for (const auto& [cat, sec] : layout->sections)
      for (const auto& def : sec.banks()) {
        const fs::path file(def.file);
        const std::string name = copy == 0 ? def.file
                                           : fmt::format("{}_{}{}", file.stem().string(), copy,
                                                         file.extension().string());
        auto bank = std::make_shared<set_store::BankFile>(
            set_store::BankFile{.filename = name, .cat = cat, .model = "PA4X", .fmt = "korf", .dirty = true});
        for (int slot = 1; slot <= def.slots; ++slot) {
          set_store::Bytes chunk(kItemBytes);
          for (auto& b : chunk) b = static_cast<std::uint8_t>(rng());
          const std::string item = fmt::format("{} {:03d}", file.stem().string(), slot);
          bank->entries.push_back(std::make_shared<set_store::Entry>(set_store::Entry{
              .name = item, .slot = slot, .cat = cat,
              .korf = set_store::KorfStyle{.name = item, .bank = 0, .chunk_main = std::move(chunk)}}));
        }
        set.banks.push_back(bank);
      }
  formats::set_reader::save_set(set, {.folder = dir, .backup = false});
  std::ofstream(stamp) << "ok\n";
  return dir;
}

int64_t folder_bytes(const fs::path& dir) {
  int64_t n = 0;
  for (const auto& item : fs::recursive_directory_iterator(dir))
    if (item.is_regular_file()) n += static_cast<int64_t>(item.file_size());
  return n;
}

// The SET of tools/make_large_set, written by that tool once.
fs::path large_set() {
  const fs::path out = self_dir() / "bench_sets" / "large";
  const fs::path dir = out / "LARGE.SET";
  const fs::path stamp = out / ".complete";
  if (fs::exists(stamp)) return dir;
  fs::remove_all(out);
  fs::create_directories(out);
  static const std::string tool = (self_dir().parent_path() / "tools" / "make_large_set").string();
  const std::string o = out.string();
  char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(o.c_str()), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("cannot make the large SET with " + tool);
  std::ofstream(stamp) << "ok\n";
  return dir;
}

struct Run {
  double seconds = 0;
  int64_t peak_bytes = 0;
};

// Runs the child program in `mode` on `dir` and waits for it.
Run run_child(const char* mode, const fs::path& dir) {
  static const std::string child = (self_dir() / "bench_set_open_child").string();
  static const std::string out = (self_dir() / "bench_sets" / fmt::format("peak.{}", getpid())).string();
  const std::string d = dir.string();
  char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(mode), const_cast<char*>(d.c_str()),
                  const_cast<char*>(out.c_str()), nullptr};
  Run r;
  int status = 0;
  r.seconds = vantor::bench::seconds_of([&] {
    pid_t pid = 0;
    if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start " + child);
    if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("lost " + child);
  });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(fmt::format("{} {} {} failed (status {})", child, mode, d, status));
  long kb = -1;
  std::ifstream(out) >> kb;
  r.peak_bytes = static_cast<int64_t>(kb) * 1024;
  return r;
}

// Opens the SET in `dir` against reading its files, paired, and reports.
void open_against_read(benchmark::State& state, const fs::path& dir) {
  const int64_t bytes = folder_bytes(dir);
  vantor::bench::Paired p;
  int64_t peak = 0;
  run_child("read", dir);  // the files in the page cache for both
  for (auto _ : state) {
    Run opened;
    p.step(state, [&] { opened = run_child("load", dir); }, [&] { run_child("read", dir); });
    peak = std::max(peak, opened.peak_bytes);
  }
  const int64_t base = run_child("none", dir).peak_bytes;
  p.report(state);
  state.counters["set_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_x"] = static_cast<double>(peak) / static_cast<double>(bytes);
  state.counters["peak_over_base_x"] = static_cast<double>(peak - base) / static_cast<double>(bytes);
}
void BM_open_full_set(benchmark::State& state) { open_against_read(state, full_set(static_cast<int>(state.range(0)))); }

void BM_open_large_set(benchmark::State& state) { open_against_read(state, large_set()); }

BENCHMARK(BM_open_full_set)->Arg(1)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_full_set)->Arg(4)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_full_set)->Arg(16)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_large_set)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
