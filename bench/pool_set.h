#pragma once
// A SET folder for the preview benchmarks: a Pa3X-layout pool of one-megabyte
// samples (512K frames of a sine, alternately at 32 kHz and 44.1 kHz) and a
// USER sound (USER01.PCG, program 0) whose multisample spreads 16 of them
// over the keyboard. The folder is removed with the object.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vantor/formats/kmp_pool.h"
#include "vantor/formats/pool_sound.h"
#include "vantor/set_store.h"

namespace vantor::bench {

struct PoolSet {
  std::filesystem::path root;
  std::shared_ptr<set_store::SetStore> set;

  // `samples` samples; zone z plays sample z * `zone_step`.
  PoolSet(const std::string& folder, int samples, int zone_step)
      : root(std::filesystem::temp_directory_path() / folder) {
    namespace kp = formats::kmp_pool;
    namespace ps = formats::pool_sound;
    kp::PoolImage p{.layout = kp::Layout::pa3x, .srec = 99};
    std::vector<std::int16_t> pcm(512 * 1024);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.05));
    const bytes::Bytes one = kp::pcm16_be(pcm);
    for (int i = 0; i < samples; ++i) p.samples.push_back({.sample_rate = i % 2 ? 44100 : 32000, .channels = 1, .pcm = one});
    for (int z = 0; z < 16; ++z) p.zones.push_back(kp::zone_row(false, z * zone_step, z * 8 + 7, z * 8 + 4));
    p.ms.push_back(kp::ms_record(false, ps::hash_of("BIG"), 0, 16));
    const bytes::Bytes file = kp::write_pool(p);
    std::filesystem::create_directories(root / "MULTISMP");
    std::ofstream(root / "MULTISMP" / "RAM.KMP", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    set = std::make_shared<set_store::SetStore>(set_store::SetStore{.root = root.string(), .model = "PA4X"});
    auto bank = std::make_shared<set_store::BankFile>(set_store::BankFile{.filename = "USER01.PCG", .cat = "PCG", .filepath = "x"});
    auto e = std::make_shared<set_store::Entry>(set_store::Entry{.name = "Big Piano", .slot = 1, .cat = "PCG"});
    e->korf = formats::korf::KorfStyle{
        .name = "Big Piano", .chunk_main = ps::stored_chunk(bytes::view(ps::make_instrument({ps::hash_of("BIG")})))};
    bank->entries.push_back(e);
    set->banks.push_back(bank);
  }
  ~PoolSet() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  PoolSet(const PoolSet&) = delete;
  PoolSet& operator=(const PoolSet&) = delete;
};

}  // namespace vantor::bench
