// The reports of a large SET and the audit of the demo SET, against writing
// the same bytes.
//
// BM_report/<kind>: make_large_set's SET (every bank of a PA4X layout full,
// 16 times over), read once; then the text, HTML or spreadsheet report of the
// whole SET written to a file, as the report command does. The floor writes
// the report's own bytes, taken from memory, to another file (what `cat`
// of the finished report does). Counters: the medians and their ratio, the
// file's size, and the peak memory the work adds to the process as a
// multiple of the file's size (`peak_x`; peak RSS, reset before each run).
//
// BM_audit: the command-line audit of DEMO.SET (a process of its own, as a
// user runs it) against `cat` of its STYLE files into the same output path.
// `peak_mb`: the memory one audit adds to a process at its peak (measured in
// this process, on its first audit of the folder, peak RSS reset before),
// and `floor_peak_mb` the same for reading the STYLE files and writing the
// audit's bytes.
//
// The SETs are made once under "bench_sets/" beside this program and kept.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "paired.h"
#include "vantor/formats/set_reader.h"
#include "vantor/mini_deck_probe.h"
#include "vantor/reports.h"

extern char** environ;

namespace {

using namespace vantor;
namespace fs = std::filesystem;

fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path tools_dir() { return self_dir().parent_path() / "tools"; }
fs::path sets_dir() { return self_dir() / "bench_sets"; }

void run_tool(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

const set_store::SetStore& large_set() {
  static const std::shared_ptr<set_store::SetStore> set = [] {
    const fs::path dir = sets_dir() / "reports";
    if (!fs::exists(dir / "LARGE.SET" / ".complete")) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      run_tool(fmt::format("'{}' '{}' > /dev/null", (tools_dir() / "make_large_set").string(), dir.string()));
      std::ofstream(dir / "LARGE.SET" / ".complete") << "ok";
    }
    spdlog::set_level(spdlog::level::warn);
    return formats::set_reader::load_set(dir / "LARGE.SET");
  }();
  return *set;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Peak RSS of this process in bytes since the last reset.
int64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stoll(line.substr(std::string(key).size()));
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void write_plain(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void BM_report(benchmark::State& state, std::string ext) {
  const auto& set = large_set();
  const fs::path out = sets_dir() / ("report" + ext);
  const fs::path copy = sets_dir() / ("copy" + ext);
  const auto work = [&] {
    if (ext == ".txt")
      reports::export_txt(set, out.string());
    else if (ext == ".html")
      reports::export_html(set, out.string());
    else
      reports::export_excel(set, out.string());
  };
  work();
  const std::string bytes = read_all(out);
  vantor::bench::Paired p;
  double peak = 0;
  for (auto _ : state) {
    p.step(
        state,
        [&] {
          reset_peak();
          const int64_t before = status_kb("VmRSS:");
          work();
          peak = std::max(peak, static_cast<double>(status_kb("VmHWM:") - before) * 1024);
        },
        [&] { write_plain(copy, bytes); });
  }
  p.report(state);
  state.counters["file_mb"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["peak_x"] = peak / static_cast<double>(bytes.size());
}

struct Child {
  double seconds = 0;
  int64_t peak_bytes = 0;
};

// Runs argv[0] with its arguments, standard output to `out_file` when given.
Child run_child(const std::vector<std::string>& args, const std::string& out_file = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Child c;
  int status = 0;
  rusage ru{};
  c.seconds = vantor::bench::seconds_of([&] {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + args[0]);
    if (wait4(pid, &status, 0, &ru) != pid) throw std::runtime_error("lost " + args[0]);
  });
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
  c.peak_bytes = static_cast<int64_t>(ru.ru_maxrss) * 1024;
  return c;
}

void BM_audit(benchmark::State& state) {
  const fs::path dir = sets_dir() / "demo";
  if (!fs::exists(dir / "DEMO.SET")) {
    fs::create_directories(dir);
    run_tool(fmt::format("'{}' '{}' > /dev/null", (tools_dir() / "make_demo_set").string(), dir.string()));
  }
  const fs::path root = dir / "DEMO.SET";
  const std::string out = (sets_dir() / "audit.txt").string();
  std::vector<std::string> cat = {"/bin/cat"};
  for (const auto& f : fs::directory_iterator(root / "STYLE")) cat.push_back(f.path().string());
  const std::vector<std::string> audit = {(tools_dir() / "mini_deck_probe").string(), root.string(), out};
  vantor::bench::Paired p;
  run_child(cat, out);  // the files in the page cache for both
  for (auto _ : state) p.step(state, [&] { run_child(audit); }, [&] { run_child(cat, out); });
  p.report(state);
  const auto added = [](auto&& f) {
    reset_peak();
    const int64_t before = status_kb("VmRSS:");
    f();
    return static_cast<double>(status_kb("VmHWM:") - before) * 1024 / 1e6;
  };
  state.counters["peak_mb"] = added([&] { mini_deck_probe::audit_set(root.string(), out); });
  const std::string audit_bytes = read_all(out);
  state.counters["floor_peak_mb"] = added([&] {
    std::string styles;
    for (size_t i = 1; i < cat.size(); ++i) styles += read_all(cat[i]);
    benchmark::DoNotOptimize(styles);
    write_plain(out, audit_bytes);
  });
}
// The audit first, while this process is small: a child's peak RSS starts
// from its parent's.
BENCHMARK(BM_audit)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_report, txt, std::string(".txt"))->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_report, html, std::string(".html"))->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_report, xlsx, std::string(".xlsx"))->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
