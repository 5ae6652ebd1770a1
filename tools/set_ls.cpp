// set_ls FOLDER: lists the banks, entries, sample files and read warnings of
// a SET folder as plain text, for checking a folder by hand.
//
//   SET DEMO.SET  model PA4X  14 banks  4 sample files
//   STY  STYLE/FAVORITE01.STY  korf  12 entries
//     001  Pop Ballad  (66 bytes)
//   ...
//
// Names are printed as stored. Exit status 0, or 1 when the folder cannot be
// read as a SET (the reason goes to the error output).

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vantor/formats/set_reader.h"
#include "vantor/numeric.h"
#include "vantor/set_store.h"

namespace {

namespace fs = std::filesystem;
using vantor::set_store::BankFile;
using vantor::set_store::SetStore;

std::string where(const SetStore& set, const BankFile& bank) {
  const std::string& path = !bank.filepath.empty() ? bank.filepath : bank.bank_dir;
  if (path.empty()) return bank.filename + " (virtual)";
  return fs::path(path).lexically_relative(set.root).generic_string();
}

void print_set(const SetStore& set) {
  fmt::print("SET {}  model {}  {} banks  {} sample files\n", set.name, set.model.empty() ? "(open)" : set.model,
             set.banks.size(), set.samples.size());
  for (const auto& bank : set.banks) {
    fmt::print("{}  {}  {}  {} entries", bank->cat, where(set, *bank), bank->fmt.empty() ? "-" : bank->fmt,
               bank->entries.size());
    if (bank->error) fmt::print("  ERROR: {}", *bank->error);
    fmt::print("\n");
    for (const auto& e : bank->sorted_entries()) {
      fmt::print("  {:03d}  {}", e->slot, e->name);
      if (e->korf) fmt::print("  ({} bytes)", vantor::numeric::thousands(e->korf->chunk_size()));
      fmt::print("\n");
    }
  }
  if (!set.samples.empty()) {
    int64_t total = 0;
    for (const auto& s : set.samples) total += s.size;
    fmt::print("samples: {} files, {} bytes\n", set.samples.size(), vantor::numeric::thousands(total));
    for (const auto& s : set.samples) fmt::print("  {}  {}  {}\n", s.kind, s.relpath, vantor::numeric::thousands(s.size));
  }
  if (!set.warnings.empty()) {
    fmt::print("warnings: {}\n", set.warnings.size());
    for (const auto& w : set.warnings) fmt::print("  {}\n", w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The listing carries the SET's warnings itself; the log adds only errors.
  spdlog::set_level(spdlog::level::err);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SET_FOLDER\n", argc > 0 ? argv[0] : "set_ls");
    return 2;
  }
  try {
    print_set(*vantor::formats::set_reader::load_set(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "set_ls: %s\n", e.what());
    return 1;
  }
  return 0;
}
