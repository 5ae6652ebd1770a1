// The whole-SET copy: copy_entire_set of a 40-bank SET B (1,160 entries,
// every style and performance playing four USER sounds) into a SET A whose
// sound slots are half taken, so that related sounds are copied and
// re-pointed. Reports the total time, the longest gap between two progress
// callbacks (the copy's start and end count as callbacks), and the floor:
// cloning every entry into a bank of the same name, which is the least work
// that gives the same entries.
//
// The whole-SET copy and save: an 80 MB PA4X SET on disk (every bank of the
// layout full, 16 MB, and a 64 MiB sample pool), opened, copied whole into
// an empty SET and saved into a new folder, against its floor, `cp -r` of
// the same folder and one sync of the copy's file system (interleaved
// rounds, medians). The SET is made once under "bench_sets/" beside this
// program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paired.h"
#include "vantor/formats/kmp_pool.h"
#include "vantor/formats/set_reader.h"
#include "vantor/layouts.h"

#include "vantor/bulk_copy.h"
#include "vantor/copy_prefs.h"
#include "vantor/operations.h"
#include "vantor/sample_info.h"
#include "vantor/set_store.h"

extern char** environ;

namespace {

namespace bc = vantor::bulk_copy;
namespace si = vantor::sample_info;
using vantor::set_store::BankFile;
using vantor::set_store::Bytes;
using vantor::set_store::Entry;
using vantor::set_store::KorfStyle;
using vantor::set_store::SetStore;
using Clock = std::chrono::steady_clock;

// Sound references as text lines "msb lsb program label" in the settings chunk.
Bytes refs_chunk(const std::vector<si::SoundRef>& refs) {
  std::string text;
  for (const auto& r : refs) text += fmt::format("{} {} {} {}\n", r.msb, r.lsb, r.program, r.label);
  return Bytes(text.begin(), text.end());
}

std::vector<si::SoundRef> read_chunk(const Entry& e, const std::string&) {
  std::vector<si::SoundRef> out;
  if (!e.korf || !e.korf->chunk_alt) return out;
  std::istringstream in(std::string(e.korf->chunk_alt->begin(), e.korf->chunk_alt->end()));
  si::SoundRef r;
  while (in >> r.msb >> r.lsb >> r.program >> r.label) out.push_back(r);
  return out;
}

void write_chunk(Entry& e, const std::string&, const std::vector<std::pair<si::SoundRef, si::SoundRef>>& map) {
  auto refs = read_chunk(e, "");
  for (auto& r : refs)
    for (const auto& [from, to] : map)
      if (r == from) r = to;
  e.korf->chunk_alt = refs_chunk(refs);
}

std::shared_ptr<Entry> item(const std::string& name, int slot, const std::string& cat, std::vector<si::SoundRef> refs) {
  auto e = std::make_shared<Entry>(Entry{.name = name, .slot = slot, .cat = cat});
  e->korf = KorfStyle{.name = name, .slot = slot - 1, .chunk_main = Bytes(256, static_cast<uint8_t>(slot))};
  if (!refs.empty()) e->korf->chunk_alt = refs_chunk(refs);
  return e;
}

std::shared_ptr<BankFile> bank(const std::string& file, const std::string& cat) {
  return std::make_shared<BankFile>(BankFile{.filename = file, .cat = cat, .filepath = "/x", .model = "PA4X"});
}

std::shared_ptr<SetStore> make_b() {
  auto s = std::make_shared<SetStore>(SetStore{.name = "B.SET", .root = "/sets/B.SET", .model = "PA4X"});
  const auto add = [&](const std::string& file, const std::string& cat, int n) {
    auto b = bank(file, cat);
    for (int slot = 1; slot <= n; ++slot) {
      std::vector<si::SoundRef> refs;
      if (cat == "STY" || cat == "PRF")
        for (int t = 0; t < 4; ++t)
          refs.push_back({.msb = 121, .lsb = 64 + (slot + t) % 5, .program = (slot * 7 + t * 13) % 64,
                          .label = cat == "STY" ? "ACC" + std::to_string(t + 1) : "UPPER" + std::to_string(t + 1)});
      b->entries.push_back(item(fmt::format("{} {}", file, slot), slot, cat, refs));
    }
    s->banks.push_back(b);
  };
  for (int i = 1; i <= 10; ++i) add(fmt::format("FAVORITE{:02}.STY", i), "STY", 32);
  for (int i = 1; i <= 10; ++i) add(fmt::format("USER{:02}.STY", i), "STY", 32);
  for (int i = 1; i <= 10; ++i) add(fmt::format("USER{:02}.PRF", i), "PRF", 40);
  for (int i = 1; i <= 5; ++i) add(fmt::format("USER{:02}.PAD", i), "PAD", 16);
  for (int i = 1; i <= 5; ++i) add(fmt::format("USER{:02}.PCG", i), "PCG", 64);
  return s;
}

// SET A: the sound banks hold other sounds in every second slot.
std::shared_ptr<SetStore> make_a() {
  auto s = std::make_shared<SetStore>(SetStore{.name = "A.SET", .root = "/sets/A.SET", .model = "PA4X"});
  for (int i = 1; i <= 5; ++i) {
    auto b = bank(fmt::format("USER{:02}.PCG", i), "PCG");
    for (int slot = 1; slot <= 128; slot += 2) b->entries.push_back(item(fmt::format("A sound {}", slot), slot, "PCG", {}));
    s->banks.push_back(b);
  }
  return s;
}

std::vector<std::shared_ptr<BankFile>> all_banks(const SetStore& s) { return s.banks; }

// The least work with the same entries: a clone of every entry in a bank of its name.
void floor_copy(SetStore& a, const SetStore& b) {
  for (const auto& sb : b.banks) {
    auto tb = a.find_bank(sb->filename, sb->cat);
    if (!tb) {
      tb = std::make_shared<BankFile>(BankFile{.filename = sb->filename, .cat = sb->cat, .model = a.model});
      a.banks.push_back(tb);
    }
    for (const auto& e : sb->entries) {
      if (tb->entry_at(e->slot)) continue;
      tb->entries.push_back(e->clone());
    }
    tb->dirty = true;
  }
}

void BM_copy_entire_set(benchmark::State& state) {
  auto old_reader = si::set_ref_reader(read_chunk);
  auto old_writer = bc::set_ref_writer(write_chunk);
  vantor::operations::set_copy_prefs(vantor::copy_prefs::DEFAULTS());
  const auto b = make_b();
  double max_gap = 0, floor_s = 0, total_s = 0;
  size_t related = 0;
  for (auto _ : state) {
    auto a = make_a();
    auto a_floor = make_a();
    const auto start = Clock::now();
    auto last = start;
    double gap = 0;
    const auto tick = [&](const std::string&) {
      const auto now = Clock::now();
      gap = std::max(gap, std::chrono::duration<double>(now - last).count());
      last = now;
    };
    auto res = bc::copy_entire_set(*a, *b, all_banks(*b),
                                   {.related = {{"STY", true}, {"PRF", true}, {"PAD", true}, {"PCG", true}},
                                    .progress_callback = tick});
    const auto end = Clock::now();
    gap = std::max(gap, std::chrono::duration<double>(end - last).count());
    max_gap = std::max(max_gap, gap);
    total_s += std::chrono::duration<double>(end - start).count();
    related = res.related_sounds.size();
    benchmark::DoNotOptimize(res);
    const auto f0 = Clock::now();
    floor_copy(*a_floor, *b);
    floor_s += std::chrono::duration<double>(Clock::now() - f0).count();
    // The copy alone is the iteration's time: making the two SETs is set-up.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["copy_ms"] = total_s / n * 1000;
  state.counters["max_gap_ms"] = max_gap * 1000;
  state.counters["floor_ms"] = floor_s / n * 1000;
  state.counters["ratio"] = floor_s > 0 ? total_s / floor_s : 0;
  state.counters["related"] = static_cast<double>(related);
  si::set_ref_reader(old_reader);
  bc::set_ref_writer(old_writer);
}
BENCHMARK(BM_copy_entire_set)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;

fs::path bench_dir() { return fs::read_symlink("/proc/self/exe").parent_path() / "bench_sets"; }

// The SET to copy: every bank of the PA4X layout full, items sized so that
// the banks hold about 16 MB, and a 64 MiB pool. Written once.
fs::path source_set() {
  const fs::path dir = bench_dir() / "COPY80.SET";
  const fs::path stamp = dir / ".complete";
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  SetStore set{.name = dir.filename().string(), .root = dir.string(), .model = "PA4X"};
  const auto layout = vantor::layouts::layout_for_model("PA4X");
  int64_t slots = 0;
  for (const auto& [cat, sec] : layout->sections)
    for (const auto& def : sec.banks()) slots += def.slots;
  const auto item_bytes = static_cast<size_t>(16'000'000 / std::max<int64_t>(slots, 1));
  std::mt19937 rng(5);
  for (const auto& [cat, sec] : layout->sections)
    for (const auto& def : sec.banks()) {
      auto b = std::make_shared<BankFile>(BankFile{.filename = def.file, .cat = cat, .model = "PA4X", .fmt = "korf", .dirty = true});
      for (int slot = 1; slot <= def.slots; ++slot) {
        Bytes chunk(item_bytes);
        for (auto& x : chunk) x = static_cast<uint8_t>(rng());
        const std::string name = fmt::format("{} {:03d}", fs::path(def.file).stem().string(), slot);
        b->entries.push_back(std::make_shared<Entry>(
            Entry{.name = name, .slot = slot, .cat = cat, .korf = KorfStyle{.name = name, .chunk_main = std::move(chunk)}}));
      }
      set.banks.push_back(b);
    }
  vantor::formats::set_reader::save_set(set, {.folder = dir, .backup = false});
  namespace kp = vantor::formats::kmp_pool;
  kp::PoolImage pool{.layout = kp::Layout::pa3x, .srec = 99};
  Bytes pcm(1 << 20);
  for (auto& x : pcm) x = static_cast<uint8_t>(rng());
  for (int i = 0; i < 64; ++i) pool.samples.push_back({.sample_rate = 44100, .channels = 1, .pcm = pcm});
  const Bytes file = kp::write_pool(pool);
  fs::create_directories(dir / "MULTISMP");
  std::ofstream(dir / "MULTISMP" / "RAM.KMP", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  std::ofstream(stamp) << "ok\n";
  return dir;
}

void run_cp(const fs::path& from, const fs::path& to) {
  const std::string a = from.string(), b = to.string();
  char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-r"), const_cast<char*>(a.c_str()),
                  const_cast<char*>(b.c_str()), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("cp -r failed");
}

void sync_fs_of(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) throw std::runtime_error("cannot sync " + p.string());
  ::close(fd);
}

int64_t folder_bytes(const fs::path& dir) {
  int64_t n = 0;
  for (const auto& item : fs::recursive_directory_iterator(dir))
    if (item.is_regular_file() && item.path().filename() != ".complete") n += static_cast<int64_t>(item.file_size());
  return n;
}

void BM_copy_and_save_set(benchmark::State& state) {
  vantor::operations::set_copy_prefs(vantor::copy_prefs::DEFAULTS());
  const fs::path src_dir = source_set();
  const fs::path work_dir = bench_dir() / "COPY_TARGET.SET", floor_dir = bench_dir() / "COPY_FLOOR.SET";
  const auto src = vantor::formats::set_reader::load_set(src_dir);
  vantor::bench::Paired p;
  int64_t written = 0;
  for (auto _ : state) {
    fs::remove_all(work_dir);
    fs::remove_all(floor_dir);
    sync_fs_of(bench_dir());  // the removals' own writes fall on neither side
    p.step(
        state,
        [&] {
          auto dst = std::make_shared<SetStore>(SetStore{.name = work_dir.filename().string(), .model = "PA4X"});
          auto res = bc::copy_entire_set(*dst, *src, src->banks, {});
          if (res.samples.empty()) throw std::runtime_error("the pool was not copied: " + fmt::format("{}", fmt::join(res.warnings, "; ")));
          vantor::formats::set_reader::save_set(*dst, {.folder = work_dir, .backup = false});
        },
        [&] {
          run_cp(src_dir, floor_dir);
          sync_fs_of(floor_dir);
        });
    written = folder_bytes(work_dir);
  }
  p.report(state);
  state.counters["set_mb"] = static_cast<double>(folder_bytes(src_dir)) / 1e6;
  state.counters["written_mb"] = static_cast<double>(written) / 1e6;
  fs::remove_all(work_dir);
  fs::remove_all(floor_dir);
}
BENCHMARK(BM_copy_and_save_set)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
