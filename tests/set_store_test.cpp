/*
 * Tests the in-memory model of a SET folder: entries, the bank files that hold them, and the
 * SetStore that lists banks, samples and slot marks. Entries report their kind and label, and read
 * their leaf bytes lazily with load_tree_raw. That call goes through the same whole-file readers
 * whose size limit and refusal of special files are checked here. Bank rules cover stems, virtual,
 * tree and USERDK banks, free slot search and the bank byte. Set queries look banks up by name and
 * category, key user sound banks by stem, count contents and walk entries in bank and slot order.
 */
#include "vantor/set_store.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <latch>
#include <sstream>
#include <thread>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/testing.h"
#include "vantor/models.h"

namespace vantor::set_store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantor::testing::TempDir;
using vantor::testing::write_file;

// Entries default to the style category, as most tests here use styles.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string cat = "STY") {
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat)});
}

// Attaches a KORF item whose bank value is the vote bank_byte counts.
std::shared_ptr<Entry> korf_entry(std::string name, int slot, int bank_value, std::string cat = "STY") {
  auto e = entry(std::move(name), slot, std::move(cat));
  e->korf = KorfStyle{.name = e->name, .bank = bank_value};
  return e;
}

// A bank on disk (a file path set) with entries at `slots`.
std::shared_ptr<BankFile> bank(std::string filename, std::string cat, std::string model = "PA80",
                               std::vector<int> slots = {}) {
  // Setting filepath is what makes the bank count as on disk (is_virtual is false).
  auto b = std::make_shared<BankFile>(
      BankFile{.filename = filename, .cat = cat, .filepath = "/set/" + filename, .model = std::move(model)});
  // Entries are named E<slot> in the order of `slots`, which the walk tests rely on being
  // unsorted.
  for (int s : slots) b->entries.push_back(entry(fmt::format("E{}", s), s, cat));
  return b;
}

// No file path and no folder, so the bank is virtual.
std::shared_ptr<BankFile> virtual_bank(std::string filename, std::string cat) {
  return std::make_shared<BankFile>(BankFile{.filename = std::move(filename), .cat = std::move(cat)});
}

// Both ends are included: range(1, 16) is the sixteen slots 1 to 16.
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int s = from; s <= to; ++s) out.push_back(s);
  return out;
}

// ---------------------------------------------------------------- entries

TEST(set_store_test, entry_kind_and_label) {
  // kind() prefers korf, then tree (non-empty leaf bytes or a leaf path), then name; label()
  // prefers display_name over name.
  Entry e{.name = "Pop", .slot = 1, .cat = "STY"};
  EXPECT_EQ(e.kind(), "name");
  EXPECT_EQ(e.label(), "Pop");
  e.tree_raw = Bytes{};
  EXPECT_EQ(e.kind(), "name");  // empty bytes and no path
  e.tree_raw = Bytes{0x4d};
  EXPECT_EQ(e.kind(), "tree");
  e.tree_raw = std::nullopt;
  e.tree_path = "/set/STYLE/USER01/Pop.sty";
  EXPECT_EQ(e.kind(), "tree");
  e.korf = KorfStyle{.name = "Pop"};
  EXPECT_EQ(e.kind(), "korf");  // a KORF item wins over a leaf path

  e.display_name = "My Pop";
  EXPECT_EQ(e.label(), "My Pop");
  EXPECT_EQ((Entry{.name = "", .slot = 1, .cat = "STY"}).label(), "");
}

TEST(set_store_test, load_tree_raw_reads_once_and_keeps_empty_bytes) {
  // Without a leaf path there is nothing to read: the call gives nullptr and stores nothing.
  Entry none{.name = "A", .slot = 1, .cat = "STY"};
  EXPECT_EQ(none.load_tree_raw(), nullptr);
  EXPECT_FALSE(none.tree_raw.has_value());

  TempDir dir;
  const auto path = dir / "empty.leaf";
  write_file(path, "");
  // An empty leaf file still stores bytes, so the result is a non-null pointer to empty bytes and
  // is the same pointer as tree_raw.
  Entry e{.name = "A", .slot = 1, .cat = "STY", .tree_path = path.string()};
  const auto first = e.load_tree_raw();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(e.tree_raw.get(), first);

  write_file(path, "changed on disk");
  EXPECT_EQ(e.load_tree_raw(), first);  // not read again
}

// Both forms of the whole-file read, as bytes: into a vector and into
// storage of its own.
struct ItemReader {
  // Used only in failure messages to tell the readers apart.
  const char* name;
  // Both readers take a byte limit and throw filesystem_error when they refuse a path.
  Bytes (*read)(const std::string& path, int64_t limit);
};
// read_item_block is wrapped into Bytes so both forms can be compared with the same expected
// values.
const ItemReader kItemReaders[] = {
    {"read_item_file", [](const std::string& path, int64_t limit) { return read_item_file(path, limit); }},
    {"read_item_block", [](const std::string& path, int64_t limit) { return Bytes(read_item_block(path, limit)); }},
};

// Gives the error code of a refused read as errc, or a value-initialized errc when the read
// succeeds, so a test can tell every outcome apart in one comparison.
std::errc read_error(const ItemReader& reader, const std::string& path, int64_t limit = MAX_ITEM_FILE_SIZE) {
  try {
    reader.read(path, limit);
  } catch (const std::filesystem::filesystem_error& error) {
    return static_cast<std::errc>(error.code().value());
  }
  return std::errc{};
}

TEST(set_store_test, load_tree_raw_refuses_what_the_reader_would_not_read) {
  // A leaf put in place after loading: a FIFO (never waited on), a device, a
  // file past the size limit (not read at all: the sparse file costs nothing).
  TempDir dir;
  const auto fifo = dir / "001_Fifo.STG";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const auto huge = dir / "002_Huge.STG";
  write_file(huge, "");
  // One byte past the limit; the refusal must come from the size alone, since reading this file
  // would take the whole limit and more.
  std::filesystem::resize_file(huge, static_cast<uintmax_t>(MAX_ITEM_FILE_SIZE) + 1);
  const std::pair<std::string, std::errc> cases[] = {{fifo.string(), std::errc::invalid_argument},
                                                     {"/dev/zero", std::errc::invalid_argument},
                                                     {huge.string(), std::errc::file_too_large}};
  // Each path fails in load_tree_raw and in both readers with the same error code.
  for (const auto& [path, code] : cases) {
    SCOPED_TRACE(path);
    Entry e{.name = "A", .slot = 1, .cat = "STY", .tree_path = path};
    try {
      e.load_tree_raw();
      ADD_FAILURE() << "read";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_EQ(error.code(), code);
    }
    // A failed load stores nothing, so a later call tries again.
    EXPECT_FALSE(e.tree_raw.has_value());
    for (const auto& reader : kItemReaders) EXPECT_EQ(read_error(reader, path), code) << reader.name;
  }
  write_file(dir / "small", "abc");
  // The limit includes its own value: three bytes pass with a limit of 3 and fail with a limit of
  // 2.
  EXPECT_EQ(read_item_file((dir / "small").string(), 3), (Bytes{'a', 'b', 'c'}));
  EXPECT_THROW(read_item_file((dir / "small").string(), 2), std::filesystem::filesystem_error);
  write_file(dir / "empty", "");
  for (const auto& reader : kItemReaders) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(reader.read((dir / "small").string(), 3), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(read_error(reader, (dir / "small").string(), 2), std::errc::file_too_large);
    // An empty file passes even a limit of 0.
    EXPECT_EQ(reader.read((dir / "empty").string(), 0), Bytes{});
    // A directory is refused as invalid_argument and a missing file as no_such_file_or_directory,
    // the same as in load_tree_raw.
    EXPECT_EQ(read_error(reader, dir.path().string()), std::errc::invalid_argument);
    EXPECT_EQ(read_error(reader, (dir / "missing").string()), std::errc::no_such_file_or_directory);
  }
}

TEST(set_store_test, whole_file_reads_take_what_a_file_grew_by_after_its_size_was_told) {
  // Files of the proc file system tell a size of 0 and hold more. Many
  // mappings make the process's smaps longer than one step of growth.
  std::vector<void*> maps;
  // Every mapping is one page and the protections alternate, so neighbours differ and each one
  // shows as its own entry in smaps.
  const long page = ::sysconf(_SC_PAGESIZE);
  for (int i = 0; i < 200; ++i) {
    void* p = ::mmap(nullptr, static_cast<size_t>(page), i % 2 ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    maps.push_back(p);
  }
  for (const auto& reader : kItemReaders) {
    SCOPED_TRACE(reader.name);
    // /proc/self/status is short, so both its first and last lines must be present to show the
    // read went to the end.
    const Bytes status = reader.read("/proc/self/status", MAX_ITEM_FILE_SIZE);
    const std::string status_text(status.begin(), status.end());
    EXPECT_TRUE(status_text.starts_with("Name:\t")) << status_text;
    EXPECT_THAT(status_text, ::testing::HasSubstr(fmt::format("\nPid:\t{}\n", ::getpid())));
    EXPECT_TRUE(status_text.ends_with("\n"));
    const Bytes smaps = reader.read("/proc/self/smaps", MAX_ITEM_FILE_SIZE);
    // Well over 128 KiB, longer than the told size of 0 and than any small first read.
    EXPECT_GT(smaps.size(), size_t{128} << 10);
    // Every byte is the file's: none of the storage is left as it was.
    EXPECT_EQ(std::count(smaps.begin(), smaps.end(), 0), 0);
    const std::string smaps_text(smaps.begin(), smaps.end());
    EXPECT_TRUE(smaps_text.ends_with("\n"));
    size_t mappings = 0;
    // smaps has one VmFlags line per mapping, so counting them checks that no part of the file was
    // cut off.
    for (size_t at = smaps_text.find("\nVmFlags:"); at != std::string::npos; at = smaps_text.find("\nVmFlags:", at + 1))
      ++mappings;
    EXPECT_GE(mappings, maps.size());
    // The limit holds for what the file grew by.
    EXPECT_EQ(read_error(reader, "/proc/self/smaps", 1000), std::errc::file_too_large);
    // Both a small and a larger limit fail on a file that told a size of 0.
    EXPECT_EQ(read_error(reader, "/proc/self/smaps", 70000), std::errc::file_too_large);
  }
  // Removes the test mappings so later tests see the process as before.
  for (void* p : maps) ::munmap(p, static_cast<size_t>(page));
}

// A missing leaf throws with the leaf path as path1 and leaves tree_raw unset; a directory leaf
// throws too.
TEST(set_store_test, load_tree_raw_read_error_propagates_and_leaves_bytes_absent) {
  TempDir dir;
  const auto path = dir / "later.leaf";
  Entry e{.name = "A", .slot = 1, .cat = "STY", .tree_path = path.string()};
  try {
    e.load_tree_raw();
    FAIL() << "expected a file error";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.path1(), path);
  }
  EXPECT_FALSE(e.tree_raw.has_value());

  Entry folder{.name = "B", .slot = 1, .cat = "STY", .tree_path = dir.path().string()};
  EXPECT_THROW(folder.load_tree_raw(), std::filesystem::filesystem_error);
  EXPECT_FALSE(folder.tree_raw.has_value());

  // The file now exists, so the retry reads it, which is possible only because the earlier
  // failures stored nothing.
  write_file(path, "MThd");
  const auto bytes = e.load_tree_raw();  // a later call tries again
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(*bytes, (Bytes{'M', 'T', 'h', 'd'}));
}

// Two threads make the first load_tree_raw call together: both must get one and the same stored
// byte string. kind(), which reads tree_raw, runs meanwhile.
TEST(set_store_test, concurrent_first_load_tree_raw_calls_publish_one_byte_string) {
  TempDir dir;
  const std::string content(100000, 'x');
  const auto path = dir / "leaf.bin";
  write_file(path, content);
  const Bytes expected(content.begin(), content.end());

  // Fifty rounds with a fresh entry each give the race many chances to happen.
  for (int round = 0; round < 50; ++round) {
    auto e = std::make_shared<Entry>(Entry{.name = "A", .slot = 1, .cat = "STY", .tree_path = path.string()});
    std::shared_ptr<const Bytes> got[2];
    std::exception_ptr failure[2];
    std::latch start(2);
    auto load = [&](int i) {
      // Both threads are held here and let go together, so both calls can find tree_raw still
      // unset.
      start.arrive_and_wait();
      try {
        got[i] = e->load_tree_raw();
        (void)e->kind();
      } catch (...) {
        failure[i] = std::current_exception();
      }
    };
    std::thread other(load, 0);
    load(1);
    other.join();
    ASSERT_FALSE(failure[0] || failure[1]);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);  // both callers get the bytes stored first
    EXPECT_EQ(e->tree_raw.get(), got[0]);
    EXPECT_EQ(*got[0], expected);
  }
}

TEST(set_store_test, clone_is_an_equal_independent_record) {
  // Fills every optional field so that the equality check below covers all of them.
  Entry source{.name = "Pop",
               .slot = 4,
               .cat = "STY",
               .korf = KorfStyle{.name = "Pop", .bank = 2, .chunk_main = Bytes{1, 2}},
               .tree_raw = Bytes{9},
               .display_name = "Shown",
               .source_set = "/sets/B",
               .source_bank = "BANK01.STY",
               .source_model = "PA3X",
               .repointed = true};
  const auto copy = source.clone();
  EXPECT_EQ(*copy, source);
  // tree_raw is shared by pointer, while the KORF item below is copied deeply, so changing the
  // copy leaves the source untouched.
  EXPECT_EQ(copy->tree_raw.get(), source.tree_raw.get());  // leaf bytes are shared

  copy->korf->name = "Rock";
  copy->korf->chunk_main->push_back(3);
  copy->slot = 9;
  EXPECT_EQ(source.korf->name, "Pop");
  EXPECT_EQ(*source.korf->chunk_main, (Bytes{1, 2}));
  EXPECT_EQ(source.slot, 4);

  // An entry without a KORF item clones without one.
  EXPECT_FALSE(entry("Plain", 1)->clone()->korf.has_value());
}

// ------------------------------------------------------------ bank rules

TEST(set_store_test, stem_keeps_names_without_an_extension_whole) {
  struct Case {
    const char* file;
    const char* stem;
  };
  const Case cases[] = {
      {"USER01.PCG", "USER01"}, {"user01.pcg", "USER01"}, {"A.B.STY", "A.B"},   {"NODOT", "NODOT"},
      {".PCG", ".PCG"},         {"..PCG", "..PCG"},       {"x..pcg", "X."},     {"sound/user02.pcg", "SOUND/USER02"},
      {"dir.d\\bank", "DIR.D\\BANK"},
  };
  for (const auto& c : cases) EXPECT_EQ(virtual_bank(c.file, "PCG")->stem(), c.stem) << c.file;
}

TEST(set_store_test, virtual_tree_and_userdk_banks) {
  // A bank with no file path and no folder is virtual; a tree bank has fmt "tree" and a bank
  // folder, and is not virtual.
  EXPECT_TRUE(virtual_bank("USER01.PCG", "PCG")->is_virtual());
  EXPECT_FALSE(bank("USER01.PCG", "PCG")->is_virtual());
  BankFile folder{.filename = "USER01", .cat = "STY", .fmt = "tree", .bank_dir = "/set/STYLE/USER01"};
  EXPECT_FALSE(folder.is_virtual());
  EXPECT_TRUE(folder.is_tree());

  // USERDK matches without regard to case and with or without a number, but only in the PCG
  // category.
  EXPECT_TRUE(virtual_bank("USERDK01.PCG", "PCG")->is_userdk());
  EXPECT_TRUE(virtual_bank("userdk.pcg", "PCG")->is_userdk());
  EXPECT_FALSE(virtual_bank("USERDK01.STY", "STY")->is_userdk());
  EXPECT_FALSE(virtual_bank("USER01.PCG", "PCG")->is_userdk());
}

TEST(set_store_test, free_slots_wraps_before_it_goes_past_the_limit) {
  // free_slots searches from start to the bank's slot limit, wraps to slot 1, then goes on past
  // the limit from limit + 1, skipping used and excluded slots each time. A start of 0 or below
  // counts as 1. For example, with 14, 15 and 16 used and start 14 in a 16-slot bank, the search
  // wraps to 1 and 2.
  struct Case {
    const char* what;
    std::string model;
    std::vector<int> used;
    int count;
    FreeSlotOptions options;
    std::vector<int> expected;
  };
  // "PA80" style banks hold 16 slots; "PA80" pad banks have no number, so
  // the default limit applies.
  const int n = models::SLOTS_PER_BANK;
  // Fills all sixteen slots and 18, so the search past the limit takes 17, skips 18 and goes on to
  // 19 and 20.
  auto full_and_18 = range(1, 16);
  full_and_18.push_back(18);
  // Where a start lies past the limit, the search still runs 1 to n first and then continues from
  // n + 1, not from the start.
  const Case cases[] = {
      {"gaps after start", "PA80", {1, 2, 5}, 3, {.start = 4}, {4, 6, 7}},
      {"wraps to the front", "PA80", {14, 15, 16}, 2, {.start = 14}, {1, 2}},
      {"past the limit, skips used", "PA80", full_and_18, 3, {}, {17, 19, 20}},
      {"start 0 counts as 1", "PA80", {1}, 2, {.start = 0}, {2, 3}},
      {"negative start counts as 1", "PA80", {1}, 2, {.start = -5}, {2, 3}},
      {"start beyond the limit searches 1..n first", "PA80", {2}, 2, {.start = 20}, {1, 3}},
      {"start beyond a full bank goes on past it", "PA80", range(1, 16), 5, {.start = 20}, {17, 18, 19, 20, 21}},
      {"exclude inside the limit", "PA80", {1}, 2, {.exclude = {2, 4}}, {3, 5}},
      {"exclude past the limit", "PA80", range(1, 16), 2, {.exclude = {17, 19}}, {18, 20}},
      {"count 0", "PA80", {}, 0, {}, {}},
      {"count below 0", "PA80", {}, -2, {}, {}},
      {"no slot count: default limit", "PA9000", range(1, n), 1, {}, {n + 1}},
      {"default limit wraps", "PA9000", {}, 3, {.start = n - 1}, {n - 1, n, 1}},
  };
  for (const auto& c : cases) {
    // The model picks the category: PA80 cases use style banks with 16 slots, and the other model
    // uses pad banks with no known count.
    const std::string cat = c.model == "PA80" ? "STY" : "PAD";
    const auto b = bank("BANK01." + cat, cat, c.model, c.used);
    EXPECT_EQ(b->free_slots(c.count, c.options), c.expected) << c.what;
  }
  // A slot count of 0 means none is known, and free_slots then falls back to
  // models::SLOTS_PER_BANK.
  EXPECT_EQ(bank("BANK01.STY", "STY")->slot_count(), 16);
  EXPECT_EQ(bank("BANK01.PAD", "PAD")->slot_count(), 0);
}

TEST(set_store_test, bank_byte_votes_then_falls_back) {
  // bank_byte counts the bank values of entries with a named KORF item. The most frequent value
  // wins, and a tie goes to the value met first in list order: 3 and 5 each appear twice, and 3
  // comes first.
  auto b = bank("BANK07.STY", "STY");
  for (int v : {3, 5, 5, 3}) b->entries.push_back(korf_entry("S", 1, v));
  EXPECT_EQ(b->bank_byte(), 3);  // a tie goes to the value seen first

  b->entries.clear();
  b->entries.push_back(korf_entry("late slot", 9, 8));
  b->entries.push_back(korf_entry("early slot", 1, 2));
  EXPECT_EQ(b->bank_byte(), 8);  // list order, not slot order

  b->entries.clear();
  b->entries.push_back(korf_entry("", 1, 5));  // no name: no vote
  b->entries.push_back(entry("no item", 2));   // no KORF item: no vote
  b->entries.push_back(korf_entry("S", 3, 2));
  b->entries.push_back(korf_entry("", 4, 5));
  EXPECT_EQ(b->bank_byte(), 2);

  b->entries.clear();
  // With no votes, BANK07 gives 6, its file number less one.
  EXPECT_EQ(b->bank_byte(), 6);  // from the file name

  struct Case {
    const char* file;
    const char* cat;
    const char* model;
    int byte;
  };
  // A USERDK PCG bank in the Pa4X family takes its byte from a table. Any other model or category
  // falls back to the file number less one, and USER09 gives 8 for the same reason.
  const Case fallbacks[] = {
      {"USERDK01.PCG", "PCG", "PA4X", 6},   // the Pa4X family's table
      {"USERDK02.PCG", "PCG", "PA1000", 7},
      {"USERDK01.PCG", "PCG", "PA3X", 0},   // another generation: file name
      {"USERDK01.STY", "STY", "PA4X", 0},   // another category: file name
      {"USER09.PCG", "PCG", "PA4X", 8},     // stem not in the table
  };
  for (const auto& c : fallbacks) EXPECT_EQ(bank(c.file, c.cat, c.model)->bank_byte(), c.byte) << c.file;
}

TEST(set_store_test, entry_at_and_sorted_entries_with_a_shared_slot) {
  // Two entries share slot 5 here.
  auto b = bank("BANK01.STY", "STY");
  auto first = entry("first", 5);
  auto second = entry("second", 5);
  auto low = entry("low", 2);
  b->entries = {first, second, low};
  // entry_at gives the first entry at a slot in list order and nullptr for an empty slot.
  EXPECT_EQ(b->entry_at(5), first);
  EXPECT_EQ(b->entry_at(3), nullptr);
  // Sorting by slot keeps list order for a shared slot, and used_slots holds each slot once.
  EXPECT_THAT(b->sorted_entries(), ElementsAre(low, first, second));
  EXPECT_EQ(b->used_slots(), (std::set<int>{2, 5}));
}

// ------------------------------------------------------------- SET queries

TEST(set_store_test, find_bank_by_name_and_category) {
  // find_bank matches file names without regard to case. Given a category it looks only there;
  // without one it returns the first match in list order, here the stray PRF bank.
  SetStore set{.name = "S"};
  const auto pad = bank("BANK01.PAD", "PAD");
  const auto sty = bank("bank01.sty", "STY");
  const auto prf = bank("BANK01.STY", "PRF");  // a stray name in another category
  set.banks = {pad, prf, sty};
  EXPECT_EQ(set.find_bank("BANK01.STY", "STY"), sty);
  EXPECT_EQ(set.find_bank("BANK01.STY"), prf);
  EXPECT_EQ(set.find_bank("Bank01.Pad", "PAD"), pad);
  EXPECT_EQ(set.find_bank("BANK01.PAD", "STY"), nullptr);
  EXPECT_EQ(set.find_bank("BANK02.STY"), nullptr);
}

TEST(set_store_test, marks_follow_category_and_file_name) {
  // Marks are keyed by category and upper-cased file name, not by bank object, so a bank rebuilt
  // under the same name stays marked. A null bank is never marked.
  SetStore set{.name = "S"};
  const auto b = bank("user01.sty", "STY");
  set.mark(*b, {3, 7});
  EXPECT_TRUE(set.is_marked(b, 3));
  EXPECT_TRUE(set.is_marked(b, 7));
  EXPECT_FALSE(set.is_marked(b, 4));
  EXPECT_FALSE(set.is_marked(nullptr, 3));
  EXPECT_FALSE(set.is_marked(bank("USER01.STY", "PRF"), 3));
  EXPECT_TRUE(set.is_marked(bank("USER01.STY", "STY"), 3));  // rebuilt under the same name
  EXPECT_TRUE(set.marks.contains(SlotMark{"STY", "USER01.STY", 7}));
}

TEST(set_store_test, owner_of_compares_identity) {
  // owner_of looks for the very entry object, by pointer: an equal copy has no owner, and a null
  // pointer gives nullptr.
  SetStore set{.name = "S"};
  const auto a = bank("BANK01.STY", "STY", "PA80", {1, 2});
  const auto b = bank("BANK02.STY", "STY", "PA80", {1});
  set.banks = {a, b};
  EXPECT_EQ(set.owner_of(b->entries[0]), b);
  EXPECT_EQ(set.owner_of(*a->entries[1]), a);
  const Entry lookalike = *b->entries[0];
  EXPECT_EQ(lookalike, *b->entries[0]);
  EXPECT_EQ(set.owner_of(lookalike), nullptr);
  EXPECT_EQ(set.owner_of(std::shared_ptr<Entry>()), nullptr);
}

TEST(set_store_test, user_sound_bank_keys_by_stem) {
  // USER<n> maps to {121, 63 + n} and USERDK<n> to {120, 63 + n}, where USERDK with no number or
  // with 0 counts as 1. USER0 gives 63, a number too large clamps to INT_MAX, and a stem with no
  // number after USER or with letters after it gets no key. For example, USER10 gives 63 + 10 =
  // 73.
  struct Case {
    const char* file;
    std::optional<SoundBankKey> key;
  };
  const Case cases[] = {
      {"USER01.PCG", SoundBankKey{121, 64}},   {"USER1.PCG", SoundBankKey{121, 64}},
      {"USER10.PCG", SoundBankKey{121, 73}},   {"USER0.PCG", SoundBankKey{121, 63}},
      {"USER.PCG", std::nullopt},              {"USERDK.PCG", SoundBankKey{120, 64}},
      {"USERDK1.PCG", SoundBankKey{120, 64}},  {"USERDK01.PCG", SoundBankKey{120, 64}},
      {"USERDK0.PCG", SoundBankKey{120, 64}},  {"USERDK2.PCG", SoundBankKey{120, 65}},
      {"USERDK10.PCG", SoundBankKey{120, 73}}, {"user02.pcg", SoundBankKey{121, 65}},
      {"USER01X.PCG", std::nullopt},           {"BANK01.PCG", std::nullopt},
      {"USER99999999999999999999.PCG", SoundBankKey{121, INT_MAX}},
  };
  for (const auto& c : cases) {
    SetStore set{.name = "S"};
    set.banks = {bank(c.file, "PCG")};
    const auto map = set.user_sound_banks();
    if (c.key) {
      ASSERT_EQ(map.size(), 1u) << c.file;
      EXPECT_EQ(map.begin()->first, *c.key) << c.file;
    } else {
      EXPECT_THAT(map, IsEmpty()) << c.file;
    }
  }
}

TEST(set_store_test, user_sound_banks_prefer_banks_on_disk_then_earlier_banks) {
  // Each key goes to a bank on disk before a virtual one, and among banks of the same kind to the
  // earlier in the list. USERDK and USERDK01 share {120, 64}, so USERDK wins by order. The style
  // bank gets no key.
  SetStore set{.name = "S"};
  const auto empty_user01 = virtual_bank("USER01.PCG", "PCG");
  const auto disk_user01 = bank("USER01.PCG", "PCG");
  const auto dk = bank("USERDK.PCG", "PCG");
  const auto dk01 = bank("USERDK01.PCG", "PCG");
  const auto empty_user02 = virtual_bank("USER02.PCG", "PCG");
  const auto style = bank("USER03.STY", "STY");
  set.banks = {empty_user01, dk, style, disk_user01, dk01, empty_user02};
  const auto map = set.user_sound_banks();
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at({121, 64}), disk_user01);
  EXPECT_EQ(map.at({120, 64}), dk);
  EXPECT_EQ(map.at({121, 65}), empty_user02);  // virtual banks are mapped too
  EXPECT_FALSE(map.contains({121, 66}));
}

TEST(set_store_test, ref_key_maps_a_scanned_kit_2_to_the_numberless_kit_bank) {
  struct Case {
    std::vector<const char*> banks;
    int msb, lsb;
    const char* label;
    SoundBankKey key;
  };
  // Only msb 120, lsb 65 with the exact label SCAN is remapped, to {120, 64}. This happens only
  // when the set has a numberless USERDK.PCG and no PCG bank keyed {120, 65}, such as USERDK02 or
  // USERDK2. Every other reference keeps its own key.
  const Case cases[] = {
      {{"USER01.PCG", "USERDK.PCG"}, 120, 65, "SCAN", {120, 64}},
      {{"USER01.PCG", "USERDK.PCG", "USERDK02.PCG"}, 120, 65, "SCAN", {120, 65}},
      {{"USER01.PCG", "USERDK.PCG", "USERDK2.PCG"}, 120, 65, "SCAN", {120, 65}},
      {{"USER01.PCG", "USERDK01.PCG"}, 120, 65, "SCAN", {120, 65}},
      {{"USER01.PCG", "USERDK.PCG"}, 120, 65, "", {120, 65}},
      {{"USER01.PCG", "USERDK.PCG"}, 120, 65, "scan", {120, 65}},
      {{"USER01.PCG", "USERDK.PCG"}, 120, 66, "SCAN", {120, 66}},
      {{"USER01.PCG", "USERDK.PCG"}, 121, 65, "SCAN", {121, 65}},
  };
  for (const auto& c : cases) {
    SetStore set{.name = "S"};
    // Virtual banks still count as present when ref_key checks which kit banks exist.
    for (const char* f : c.banks) set.banks.push_back(virtual_bank(f, "PCG"));  // virtual banks count
    EXPECT_EQ(set.ref_key(c.msb, c.lsb, c.label), c.key) << c.banks.size() << " banks, " << c.label;
  }
  SetStore style_only{.name = "S"};
  style_only.banks = {bank("USERDK.STY", "STY")};
  // A USERDK bank in the style category does not count, so the key is left unchanged.
  EXPECT_EQ(style_only.ref_key(120, 65, "SCAN"), (SoundBankKey{120, 65}));
}

TEST(set_store_test, stats_in_category_order_then_samples_and_banks) {
  // Stats lists the four categories in a fixed order, then samples and banks, with zeros for an
  // empty set.
  EXPECT_EQ((SetStore{.name = "empty"}).stats(),
            (Stats{{"STY", 0}, {"PRF", 0}, {"PAD", 0}, {"PCG", 0}, {"samples", 0}, {"banks", 0}}));

  SetStore set{.name = "S"};
  auto pasted = virtual_bank("USER02.PCG", "PCG");
  pasted->entries.push_back(entry("Kit", 1, "PCG"));
  set.banks = {bank("USER01.PCG", "PCG", "PA80", {1, 2}), bank("BANK01.STY", "STY", "PA80", {1, 2, 3}), pasted,
               virtual_bank("BANK01.PRF", "PRF")};
  set.samples = {SampleFile{.path = "/s/a.pcm", .relpath = "a.pcm", .kind = "PCM", .size = 10}};
  // Entries count in every bank, including the virtual one's Kit, but banks counts only the two
  // with a file path.
  EXPECT_EQ(set.stats(), (Stats{{"STY", 3}, {"PRF", 0}, {"PAD", 0}, {"PCG", 3}, {"samples", 1}, {"banks", 2}}));
}

TEST(set_store_test, iter_entries_walks_banks_in_order_and_slots_sorted) {
  // iter_entries goes through banks in list order and each bank's entries by slot; styles, sounds
  // and pads filter it by category.
  SetStore set{.name = "S"};
  const auto sty1 = bank("BANK01.STY", "STY", "PA80", {3, 1});
  const auto pcg = bank("USER01.PCG", "PCG", "PA80", {2});
  const auto sty2 = bank("BANK02.STY", "STY", "PA80", {2, 1});
  set.banks = {sty1, pcg, sty2};

  std::vector<std::pair<std::string, int>> seen;
  for (const auto& [b, e] : set.iter_entries()) seen.emplace_back(b->filename, e->slot);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                      {"BANK01.STY", 1}, {"BANK01.STY", 3}, {"USER01.PCG", 2}, {"BANK02.STY", 1}, {"BANK02.STY", 2}}));
  EXPECT_THAT(set.styles(), ElementsAre(sty1->entries[1], sty1->entries[0], sty2->entries[1], sty2->entries[0]));
  EXPECT_THAT(set.sounds(), ElementsAre(pcg->entries[0]));
  EXPECT_THAT(set.pads(), IsEmpty());

  // A bank is sorted when the walk reaches it, not before.
  auto walk = set.iter_entries(std::string("STY"));
  auto it = walk.begin();
  EXPECT_EQ(it->first, sty1);
  const auto late = entry("late", 0);
  sty2->entries.push_back(late);
  ++it;
  ++it;
  ASSERT_FALSE(it == walk.end());
  EXPECT_EQ(it->second, late);
}

TEST(set_store_test, set_flags_and_dirty_banks) {
  struct Case {
    const char* model;
    const char* root;
    bool kst;
  };
  // is_kst holds for model PA5X in exactly that case, or for a root ending in .KST in any case. A
  // plain .SET root with no model does not count.
  const Case cases[] = {
      {"PA5X", "", true},         {"pa5x", "", false},         {"PA4X", "/sets/MY.KST", true},
      {"PA4X", "/sets/my.kSt", true}, {"", "/sets/MYSET.SET", false}, {"PA4X", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ((SetStore{.name = "S", .root = c.root, .model = c.model}).is_kst(), c.kst) << c.model << " " << c.root;
  // group() gives the generation digit in the model, here 3 for PA3X, and 0 without a model.
  EXPECT_EQ((SetStore{.name = "S", .model = "PA3X"}).group(), 3);
  EXPECT_EQ((SetStore{.name = "S"}).group(), 0);

  SetStore set{.name = "S"};
  const auto changed = bank("BANK02.STY", "STY");
  changed->dirty = true;
  set.banks = {bank("BANK01.STY", "STY"), changed};
  // dirty_banks and banks_for_cat both keep the list order of the set's banks.
  EXPECT_THAT(set.dirty_banks(), ElementsAre(changed));
  EXPECT_THAT(set.banks_for_cat("STY"), ElementsAre(set.banks[0], changed));
}

TEST(set_store_test, records_compare_by_value_and_print_without_raw_bytes) {
  const auto a = bank("BANK01.STY", "STY", "PA80", {1, 2});
  // The copy shares its entry pointers until each entry is replaced by a clone.
  auto b = std::make_shared<BankFile>(*a);
  for (auto& e : b->entries) e = e->clone();  // equal, but other records
  // Bank equality compares entries by value, so equal clones compare equal and a renamed entry
  // does not.
  EXPECT_EQ(*a, *b);
  b->entries[1]->name = "other";
  EXPECT_NE(*a, *b);

  BankFile with_raw{.filename = "BANK01.STY", .cat = "STY", .raw = Bytes(4096, 0xAB)};
  // Printing shows the file name but neither the raw bytes, their size nor the field name raw, so
  // a large bank prints briefly.
  std::ostringstream printed;
  printed << with_raw;
  EXPECT_THAT(printed.str(), ::testing::HasSubstr("BANK01.STY"));
  EXPECT_THAT(printed.str(), ::testing::Not(::testing::HasSubstr("4096")));
  EXPECT_THAT(printed.str(), ::testing::Not(::testing::HasSubstr("raw")));
}

}  // namespace
}  // namespace vantor::set_store
