// The whole-SET copy: copy_entire_set of a 40-bank SET B (1,160 entries,
// every style and performance playing four USER sounds) into a SET A whose
// sound slots are half taken, so that related sounds are copied and
// re-pointed. Reports the total time, the longest gap between two progress
// callbacks (the copy's start and end count as callbacks), and the floor:
// cloning every entry into a bank of the same name, which is the least work
// that gives the same entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantor/bulk_copy.h"
#include "vantor/copy_prefs.h"
#include "vantor/operations.h"
#include "vantor/sample_info.h"
#include "vantor/set_store.h"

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

}  // namespace
