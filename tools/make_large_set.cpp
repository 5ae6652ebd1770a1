// make_large_set OUT [COPIES]: writes OUT/LARGE.SET, a PA4X SET whose every
// user bank is full, COPIES times over (default 16): USER01.STY to
// USER<n>.STY and so on. Each item carries a 4 KiB placeholder chunk. It is
// the SET for trying what a large SET does to opening and browsing; the
// banks are written by the SET writer, so the reader takes them as they are.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vantor/formats/set_reader.h"
#include "vantor/models.h"
#include "vantor/set_store.h"

namespace {

namespace fs = std::filesystem;
using vantor::set_store::BankFile;
using vantor::set_store::Entry;
using vantor::set_store::SetStore;

constexpr const char* kModel = "PA4X";

std::shared_ptr<BankFile> full_bank(const std::string& filename, const std::string& cat, int number) {
  auto bank = std::make_shared<BankFile>(BankFile{.filename = filename, .cat = cat, .model = kModel, .dirty = true});
  const int slots = vantor::models::slots_for_cat(cat, kModel);
  for (int slot = 1; slot <= slots; ++slot) {
    vantor::formats::korf::KorfStyle item{.name = fmt::format("{} {:03d}-{:03d}", cat, number, slot),
                                          .bank = bank->bank_byte()};
    if (cat == "PCG") item.slot = slot - 1;
    vantor::set_store::Bytes chunk(4096 + 8, static_cast<std::uint8_t>(slot));
    chunk[3] = 0x10;  // a raw chunk, not compressed
    item.chunk_main = std::move(chunk);
    bank->entries.push_back(std::make_shared<Entry>(
        Entry{.name = item.name, .slot = slot, .cat = cat, .korf = std::move(item)}));
  }
  return bank;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [COPIES]\n  writes OUTPUT_FOLDER/LARGE.SET (PA4X, every user bank full, COPIES times)\n",
                 argc > 0 ? argv[0] : "make_large_set");
    return 2;
  }
  const int copies = argc == 3 ? std::atoi(argv[2]) : 16;
  if (copies < 1 || copies > 99) {
    std::fprintf(stderr, "make_large_set: COPIES must be 1 to 99\n");
    return 2;
  }
  try {
    const auto counts = vantor::models::bank_counts_for_model(kModel);
    SetStore set{.name = "LARGE.SET", .model = kModel};
    const struct {
      const char* cat;
      const char* prefix;
      const char* ext;
      int count;
    } kinds[] = {{"STY", "USER", ".STY", counts.styles},
                 {"PRF", "USER", ".PRF", counts.performances},
                 {"PAD", "USER", ".PAD", counts.pads},
                 {"PCG", "USER", ".PCG", counts.sounds},
                 {"PCG", "USERDK", ".PCG", counts.drum_kits}};
    for (const auto& k : kinds)
      for (int n = 1; n <= k.count * copies; ++n)
        set.banks.push_back(full_bank(fmt::format("{}{:02d}{}", k.prefix, n, k.ext), k.cat, n));
    const fs::path folder = fs::path(argv[1]) / "LARGE.SET";
    vantor::formats::set_reader::save_set(set, {.folder = folder, .backup = false});
    std::printf("%s: %zu banks\n", folder.string().c_str(), set.banks.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_large_set: %s\n", e.what());
    return 1;
  }
  return 0;
}
