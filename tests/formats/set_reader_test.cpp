/*
 * Tests load_set, which reads a SET folder into a SetStore of BankFile and Entry records, and
 * save_set, which writes those records back to disk. A SET folder holds category folders, each
 * with KORF bank files or bank folders of leaf files, and sample folders. Most tests either build
 * a store in memory with the helpers below, save it, reload it and compare with operator==, or
 * write raw files and check the banks, model and warnings that loading reports. save_set rewrites
 * the store's root, paths, format and dirty flags, which is why a saved store can compare equal to
 * a fresh load. The crash tests run a helper process that saves and is killed at each numbered
 * step; they then check that every slot holds its old or new item exactly once and that no
 * temporary files remain.
 */
#include "vantor/formats/set_reader.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "persist_helper.h"
#include "support/testing.h"
#include "vantor/formats/korf.h"
#include "vantor/operations.h"
#include "vantor/safe_io.h"

namespace vantor::formats::set_reader {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using korf::KorfFile;
using korf::KorfStyle;
using operations::OperationError;
using set_store::BankFile;
using set_store::Bytes;
using set_store::Entry;
using set_store::SetStore;
using set_store::SharedBytes;
using vantor::testing::read_file;
using vantor::testing::TempDir;
using vantor::testing::write_file;

// Copies each character into Bytes with no terminator; an empty view gives empty Bytes.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Builds the string from the byte range, so zero bytes inside the data are kept.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds an entry whose KORF item carries the same name. The name is copied into item.name before
// the move below empties it. A defaulted item leaves every other KORF field at its default.
std::shared_ptr<Entry> korf_entry(std::string name, int slot, std::string cat, KorfStyle item = {}) {
  item.name = name;
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat), .korf = item});
}

// Builds an entry with raw leaf bytes and no KORF item, which is the form a bank folder stores. An
// empty leaf gives zero-size bytes, as the Piano entry below uses.
std::shared_ptr<Entry> leaf_entry(std::string name, int slot, std::string cat, std::string_view leaf) {
  return std::make_shared<Entry>(
      Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat), .tree_raw = SharedBytes(bytes_of(leaf))});
}

// A new bank has no filepath yet; marking it dirty is what makes save_set write it.
std::shared_ptr<BankFile> new_bank(std::string filename, std::string cat, std::vector<std::shared_ptr<Entry>> entries) {
  auto bank = std::make_shared<BankFile>(BankFile{.filename = std::move(filename), .cat = std::move(cat)});
  bank->entries = std::move(entries);
  bank->dirty = true;
  return bank;
}

// A bank file in the KORF form with the given items.
std::string korf_file(std::string model, std::vector<korf::KorfSlotItem> items) {
  // Serializes through korf_write and returns text so the result can go straight to write_file.
  return text_of(korf::korf_write(KorfFile{.model = std::move(model), .items = std::move(items)}));
}

// Slot 1 has a main chunk and slot 2 has none. The damage test cuts and patches this exact output,
// so its byte offsets depend on this layout.
std::string good_bank() {
  return korf_file("PA4X", {{.slot = 1, .item = {.name = "Pop", .bank = 0, .chunk_main = Bytes{6, 0, 0, 0x10}}},
                            {.slot = 2, .item = {.name = "Rock", .bank = 0}}});
}

// Names in the bank's stored order, which after a save or load is slot order.
std::vector<std::string> names_of(const BankFile& bank) {
  std::vector<std::string> out;
  for (const auto& e : bank.entries) out.push_back(e->name);
  return out;
}

// The leaf bytes read back are not part of a freshly loaded record.
void forget_leaf_bytes(SetStore& set) {
  // A loaded record fetches leaf bytes through load_tree_raw instead, so clearing them lets a
  // saved store compare equal to a reload.
  for (auto& bank : set.banks)
    for (auto& e : bank->entries) e->tree_raw = SharedBytes();
}

TEST(set_reader_test, each_category_round_trips_through_a_korf_bank) {
  // One case per category: its code, the bank file name and the category folder the save must
  // choose.
  struct Case {
    std::string cat;
    std::string filename;
    std::string folder;
  };
  const Case cases[] = {{"STY", "USER01.STY", "STYLE"},
                        {"PRF", "USER02.PRF", "PERFORM"},
                        {"PAD", "USER01.PAD", "PAD"},
                        {"PCG", "USERDK01.PCG", "SOUND"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cat);
    TempDir tmp;
    SetStore set{.name = "new", .model = "PA4X"};
    // The entries are out of slot order (9 before 1), and the third has neither a KORF item nor
    // leaf bytes. The item slot 8 inside entry slot 9 checks that the two slot numbers are kept
    // apart.
    set.banks.push_back(new_bank(
        c.filename, c.cat,
        {korf_entry("Second", 9, c.cat,
                    {.bank = 3, .slot = 8, .chunk_main = Bytes{6, 0, 0, 0x10, 1, 2}, .chunk_alt = Bytes{}}),
         korf_entry("First", 1, c.cat, {.bank = 3, .chunk_alt = Bytes{0xFF}}),
         std::make_shared<Entry>(Entry{.name = "Name only", .slot = 64, .cat = c.cat})}));
    const fs::path folder = tmp / "RT.SET";
    // Passing a folder saves as a new SET; written lists paths relative to that folder, such as
    // "STYLE/USER01.STY".
    const SaveResult saved = save_set(set, {.folder = folder});
    EXPECT_THAT(saved.written, ElementsAre(c.folder + "/" + c.filename));

    // The records now describe the disk, and loading gives them back.
    EXPECT_EQ(set.root, folder.string());
    // The SET's name becomes the last component of the folder it was saved to.
    EXPECT_EQ(set.name, "RT.SET");
    const auto& bank = *set.banks[0];
    EXPECT_EQ(bank.filepath, (folder / c.folder / c.filename).string());
    EXPECT_EQ(bank.fmt, "korf");
    EXPECT_FALSE(bank.dirty);
    // Saving sorts the entries by slot, so "First" (1) comes before "Second" (9) and "Name only"
    // (64).
    EXPECT_THAT(names_of(bank), ElementsAre("First", "Second", "Name only"));
    const auto loaded = load_set(folder);
    EXPECT_EQ(*loaded, set);
    EXPECT_EQ(loaded->model, "PA4X");
    ASSERT_EQ(loaded->banks.size(), 1u);
    const auto& second = *loaded->banks[0]->entry_at(9);
    // The item's own slot (8) survives apart from the entry's slot (9).
    EXPECT_EQ(second.korf->slot, 8);
    EXPECT_EQ(second.korf->chunk_main, (Bytes{6, 0, 0, 0x10, 1, 2}));
    EXPECT_EQ(second.korf->chunk_alt, Bytes{});
    EXPECT_EQ(loaded->banks[0]->entry_at(1)->korf->chunk_main, std::nullopt);
    // The entry saved without an item comes back with one, carrying the bank value 3 that the
    // other items held.
    EXPECT_EQ(loaded->banks[0]->entry_at(64)->korf->bank, 3);  // the bank's byte

    // Saving unchanged content touches no file; loading again gives equal records.
    loaded->banks[0]->dirty = true;
    const SaveResult again = save_set(*loaded);
    EXPECT_TRUE(again.written.empty());
    EXPECT_TRUE(again.backups.empty());
    EXPECT_EQ(*load_set(folder), *loaded);
  }
}

// In the bank-folder form each bank is a folder, and each item is a leaf file named by leaf_name,
// such as "001_Pop.STG".
TEST(set_reader_test, pa5x_banks_are_folders_of_leaves_that_round_trip) {
  TempDir tmp;
  SetStore set{.name = "new", .model = "PA5X"};
  // Banks made in the viewer carry the empty format tag; the SET decides the form.
  set.banks.push_back(new_bank("USER01.STG", "STY",
                               {leaf_entry("Pop", 1, "STY", "leaf-pop"), leaf_entry("Ballad", 2, "STY", "leaf-ballad"),
                                leaf_entry("Rock", 3, "STY", "leaf-rock")}));
  // An empty leaf must still be written and read back, with size 0.
  set.banks.push_back(new_bank("USER01.PCG", "PCG", {leaf_entry("Piano", 5, "PCG", "")}));
  const fs::path folder = tmp / "RT.KST";
  const SaveResult saved = save_set(set, {.folder = folder});
  // The sound bank first: the styles may play its sounds.
  EXPECT_THAT(saved.written, ElementsAre("SOUND/USER01.PCG/005_Piano.PCG", "STYLE/USER01.STG/001_Pop.STG",
                                         "STYLE/USER01.STG/002_Ballad.STG", "STYLE/USER01.STG/003_Rock.STG"));
  EXPECT_EQ(read_file(folder / "STYLE/USER01.STG/002_Ballad.STG"), "leaf-ballad");
  // The save records the form it chose ("tree") and the folder the bank now lives in.
  EXPECT_EQ(set.banks[0]->fmt, "tree");
  EXPECT_EQ(set.banks[0]->bank_dir, (folder / "STYLE/USER01.STG").string());

  auto loaded = load_set(folder);
  EXPECT_EQ(loaded->model, "PA5X");
  EXPECT_TRUE(loaded->warnings.empty());
  // Leaf bytes are dropped only from the in-memory store, so both sides compare without them.
  forget_leaf_bytes(set);
  EXPECT_EQ(*loaded, set);
  // load_tree_raw reads the leaf from disk when asked; slot 5's empty leaf gives a zero-size
  // buffer.
  EXPECT_EQ(text_of(*loaded->banks[0]->entry_at(3)->load_tree_raw()), "leaf-rock");
  EXPECT_EQ(loaded->banks[1]->entry_at(5)->load_tree_raw()->size(), 0u);

  // Rename slot 2 and delete slot 3: the old leaves go into the backup area.
  BankFile& bank = *loaded->banks[0];
  bank.entry_at(2)->name = "New [Name]";
  // Erasing the entry alone leaves no record of its file. removed_leaves names the leaf by
  // tree_path so the save moves it into the backup area.
  bank.removed_leaves.push_back(bank.entry_at(3)->tree_path);
  std::erase(bank.entries, bank.entry_at(3));
  bank.dirty = true;
  const SaveResult edited = save_set(*loaded);
  // Only the renamed leaf is written; the unchanged Pop leaf is left alone. The brackets stay as
  // they are in the leaf name, while quotes would be percent-escaped.
  EXPECT_THAT(edited.written, ElementsAre("STYLE/USER01.STG/002_New [Name].STG"));
  // The rename removes the leaf under its old name, and the deletion removes slot 3, in that
  // order.
  EXPECT_THAT(edited.removed, ElementsAre("STYLE/USER01.STG/002_Ballad.STG", "STYLE/USER01.STG/003_Rock.STG"));
  ASSERT_EQ(edited.backups.size(), 2u);
  for (const auto& b : edited.backups)
    EXPECT_EQ(b.parent_path(), folder / "_vantor_backup" / "STYLE" / "USER01.STG");
  // Backups come in the same order as removed, so the first one holds the old Ballad content.
  EXPECT_EQ(read_file(edited.backups[0]), "leaf-ballad");
  forget_leaf_bytes(*loaded);
  EXPECT_EQ(*load_set(folder), *loaded);
}

// Every check below must fail before the target folder is created or any record changes.
TEST(set_reader_test, items_that_do_not_fit_the_bank_form_are_refused_before_any_write) {
  TempDir tmp;
  {
    SetStore set{.name = "new", .model = "PA5X"};
    set.banks.push_back(new_bank("USER01.STG", "STY", {korf_entry("Pop", 1, "STY")}));
    try {
      // A KORF item cannot be stored in a bank folder, so this save must throw.
      save_set(set, {.folder = tmp / "A.KST"});
      FAIL();
    } catch (const OperationError& e) {
      EXPECT_STREQ(e.what(),
                   "cannot save 'Pop' (slot 1) in bank 'USER01.STG': a KORF item cannot be stored in a Pa5X bank folder");
    }
    // The check runs before any write: the folder is never made and the bank stays dirty for a
    // later attempt.
    EXPECT_FALSE(fs::exists(tmp / "A.KST"));
    EXPECT_TRUE(set.banks[0]->dirty);
  }
  {
    SetStore set{.name = "new", .model = "PA4X"};
    set.banks.push_back(new_bank("USER01.STY", "STY", {korf_entry("Pop", 1, "STY")}));
    // The first bank would fit the KORF form, but the leaf entry in the second does not. The whole
    // save is refused before B.SET exists, so every bank is checked before anything is written.
    set.banks.push_back(new_bank("USER02.STY", "STY", {leaf_entry("Leaf", 1, "STY", "x")}));
    EXPECT_THROW(save_set(set, {.folder = tmp / "B.SET"}), OperationError);
    EXPECT_FALSE(fs::exists(tmp / "B.SET"));
  }
  {
    SetStore set{.name = "new", .model = "PA4X"};
    // A file name that climbs out of its category folder is refused, both on save-as and on a
    // plain save of a store that has no root yet.
    set.banks.push_back(new_bank("../USER01.STY", "STY", {korf_entry("Pop", 1, "STY")}));
    EXPECT_THROW(save_set(set, {.folder = tmp / "C.SET"}), OperationError);
    EXPECT_THROW(save_set(set), OperationError);  // no folder yet
    EXPECT_FALSE(fs::exists(tmp / "USER01.STY"));
  }
  {
    SetStore set{.name = "new", .model = "PA4X"};
    set.banks.push_back(new_bank("USER01.STY", "STY", {korf_entry("Pop", 1, "STY")}));
    // The two names differ only in case, so they would land on one file on a case-blind disk; the
    // message names the later bank's path.
    set.banks.push_back(new_bank("user01.sty", "STY", {korf_entry("Rock", 1, "STY")}));
    try {
      save_set(set, {.folder = tmp / "D.SET"});
      FAIL();
    } catch (const OperationError& e) {
      EXPECT_STREQ(e.what(), "cannot save SET 'new': two banks would be saved as 'STYLE/user01.sty'");
    }
    EXPECT_FALSE(fs::exists(tmp / "D.SET"));
  }
}

TEST(set_reader_test, damaged_bank_files_are_listed_with_an_error_and_a_warning) {
  const std::string good = good_bank();
  std::vector<std::pair<std::string, std::string>> cases;
  // Every proper prefix of the good bank, from 0 bytes up to one byte short, must be reported as
  // damaged.
  for (std::size_t len = 0; len < good.size(); ++len) cases.emplace_back(fmt::format("cut at {}", len), good.substr(0, len));
  std::string magic = good;
  magic.replace(0, 4, "FROK");
  cases.emplace_back("wrong magic", magic);
  std::string past_end = good;
  // These offsets depend on the byte layout korf_write gives good_bank; changing good_bank moves
  // them.
  past_end.replace(26, 4, std::string("\x00\x01\x00\x00", 4));  // the first main chunk runs past the end
  cases.emplace_back("size past the end", past_end);
  std::string huge_count = good;
  huge_count.replace(11, 4, "\xFF\xFF\xFF\xFF");
  cases.emplace_back("item count 2^32-1", huge_count);
  // The explicit length 22 keeps the zero byte at the start of the literal.
  cases.emplace_back("random bytes", std::string("\x00\xFF\x13\x37 not a bank at all", 22));

  for (const auto& [label, content] : cases) {
    SCOPED_TRACE(label);
    TempDir tmp;
    // The damaged BANK01 sorts before USER01, so it is banks[0], and the intact file shows that
    // one bad bank does not stop the others.
    write_file(tmp / "X.SET/STYLE/BANK01.STY", content);
    write_file(tmp / "X.SET/STYLE/USER01.STY", good);
    const auto set = load_set(tmp / "X.SET");
    ASSERT_EQ(set->banks.size(), 2u);
    const BankFile& bad = *set->banks[0];
    EXPECT_EQ(bad.filename, "BANK01.STY");
    ASSERT_TRUE(bad.error.has_value());
    EXPECT_FALSE(bad.error->empty());
    EXPECT_TRUE(bad.entries.empty());
    // raw keeps the unreadable bytes, which a save-as copies verbatim, as the save_as test shows.
    EXPECT_EQ(bad.raw, bytes_of(content));
    EXPECT_THAT(set->warnings, ElementsAre("cannot read bank 'STYLE/BANK01.STY': " + *bad.error));
    EXPECT_THAT(names_of(*set->banks[1]), ElementsAre("Pop", "Rock"));
    // A damaged bank contributes no model, so the intact bank alone decides PA4X.
    EXPECT_EQ(set->model, "PA4X");  // a damaged bank names no model
  }
}

TEST(set_reader_test, names_with_metacharacters_survive_byte_for_byte) {
  // Names with shell, glob, format and path characters, non-ASCII and invalid UTF-8, surrounding
  // spaces, dots and the empty name. The explicit length 11 keeps the embedded NUL.
  const std::vector<std::string> names = {
      "[exit] $x {y}",  "Say \"Hi\" \\ |", "a/b:c*d?e<f>g", "100% %41 %zz %", "Café Ñandú 日本 🎹",
      std::string("nul\0tab\tnl\n", 11), "\xFF\xFE bad utf-8", "  spaces  ", "dots...", "",
  };
  // Runs once in the KORF file form and once in the bank-folder form, where names also become file
  // names.
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "bank folder" : "KORF bank");
    TempDir tmp;
    SetStore set{.name = "new", .model = tree ? "PA5X" : "PA4X"};
    std::vector<std::shared_ptr<Entry>> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int slot = static_cast<int>(i) + 1;
      entries.push_back(tree ? leaf_entry(names[i], slot, "STY", "x") : korf_entry(names[i], slot, "STY"));
    }
    set.banks.push_back(new_bank(tree ? "USER01.STG" : "USER01.STY", "STY", entries));
    const fs::path folder = tmp / (tree ? "M.KST" : "M.SET");
    save_set(set, {.folder = folder});
    const auto loaded = load_set(folder);
    EXPECT_TRUE(loaded->warnings.empty());
    ASSERT_EQ(loaded->banks.size(), 1u);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto e = loaded->banks[0]->entry_at(static_cast<int>(i) + 1);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->name, names[i]);
      if (tree) {
        const std::string leaf = fs::path(e->tree_path).filename().string();
        // A leaf file name may contain none of these characters, including NUL, tab and newline;
        // the length 12 makes the NUL part of the set. The name still reads back exactly, so
        // leaf_name must encode them reversibly.
        EXPECT_EQ(leaf.find_first_of(std::string("\"*/:<>?\\|\0\t\n", 12)), std::string::npos) << leaf;
      } else {
        // In the KORF form the item's own name must round-trip too, not only the entry name.
        EXPECT_EQ(e->korf->name, names[i]);
      }
    }
  }
}

TEST(set_reader_test, leaf_names_give_slot_and_name) {
  // The slot is padded to three digits, and a quote becomes %22. A literal % becomes %25, as in
  // the next line, so decoding %22 is never ambiguous.
  EXPECT_EQ(leaf_name(7, "Pop \"Live\"", ".STG"), "007_Pop %22Live%22.STG");
  EXPECT_EQ(leaf_name(1234, "a%b", ".PCG"), "1234_a%25b.PCG");
  EXPECT_EQ(parse_leaf_name("007_Pop %22Live%22.STG", ".STG"), (LeafName{7, "Pop \"Live\""}));
  // Parsing accepts any digit count ("12") and matches the extension regardless of case.
  EXPECT_EQ(parse_leaf_name("12_Mr. Blue.stg", ".STG"), (LeafName{12, "Mr. Blue"}));
  // Rejected cases: no slot prefix, an empty number, slot 0, 65536, a number too long for any
  // integer, a non-digit, the wrong extension, and an extension with no name. The accepted slots
  // run from 1 to 65535.
  for (const char* bad : {"Pop.STG", "_Pop.STG", "000_Pop.STG", "65536_Pop.STG", "99999999999999999999_x.STG",
                          "1x_Pop.STG", "001_Pop.PCG", ".STG"})
    EXPECT_EQ(parse_leaf_name(bad, ".STG"), std::nullopt) << bad;
  // category_of ignores case and maps several extensions to one category, so STG gives STY, KSC
  // gives PRF and PDC gives PAD. A bare ".PCG" has no stem and gives nullopt.
  EXPECT_EQ(category_of("user01.stg"), "STY");
  EXPECT_EQ(category_of("USER01.KSC"), "PRF");
  EXPECT_EQ(category_of("USER01.PDC"), "PAD");
  EXPECT_EQ(category_of(".PCG"), std::nullopt);
  EXPECT_EQ(category_folder("PRF"), "PERFORM");
}

TEST(set_reader_test, a_missing_or_wrong_folder_is_an_operation_error) {
  TempDir tmp;
  write_file(tmp / "file.SET", "x");
  struct Case {
    fs::path folder;
    std::string message;
  };
  // Each failure names the folder as given and why it was refused: missing, a regular file, or an
  // empty path.
  const Case cases[] = {
      {tmp / "NONE.SET", fmt::format("cannot open SET folder '{}': no such folder", (tmp / "NONE.SET").string())},
      {tmp / "file.SET", fmt::format("cannot open SET folder '{}': not a folder", (tmp / "file.SET").string())},
      {"", "cannot open SET folder '': no folder given"},
  };
  for (const auto& c : cases) {
    try {
      load_set(c.folder);
      ADD_FAILURE() << c.folder;
    } catch (const OperationError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // An empty folder is a SET without banks.
  fs::create_directories(tmp / "EMPTY.SET");
  // The trailing slash is dropped, so name and root match the folder without it.
  const auto empty = load_set((tmp / "EMPTY.SET").string() + "/");
  EXPECT_EQ(empty->name, "EMPTY.SET");
  EXPECT_EQ(empty->root, (tmp / "EMPTY.SET").string());
  EXPECT_TRUE(empty->banks.empty());
  // With no banks there is nothing to name a model, so it stays empty.
  EXPECT_EQ(empty->model, "");
}

TEST(set_reader_test, the_model_is_what_the_banks_name_and_open_when_they_disagree) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;
    std::string model;
    std::vector<std::string> warnings;
  };
  // The lower-case "pa4x" is expected back as "PA4X", so model names are compared regardless of
  // case.
  const std::string pa4x = korf_file("pa4x", {});
  const std::string pa3x = korf_file("PA3X", {});
  const std::string none = korf_file("", {});
  // Banks with no model do not vote. Disagreeing models are listed sorted and leave the model
  // open, an unknown model is warned about and left open, and a bank folder counts as PA5X against
  // a KORF file's PA4X.
  const Case cases[] = {
      {"agree", {{"STYLE/USER01.STY", pa4x}, {"SOUND/USER01.PCG", pa4x}, {"PAD/USER01.PAD", none}}, "PA4X", {}},
      {"disagree",
       {{"STYLE/USER01.STY", pa4x}, {"SOUND/USER01.PCG", pa3x}},
       "",
       {"the banks name different models (PA3X, PA4X); the SET's model is left open"}},
      {"none", {{"STYLE/USER01.STY", none}}, "", {}},
      {"unknown", {{"STYLE/USER01.STY", korf_file("PA9000", {})}}, "", {"bank 'STYLE/USER01.STY' names an unknown model 'PA9000'"}},
      {"folder and file",
       {{"STYLE/USER01.STY", pa4x}, {"SOUND/USER01.PCG/001_Piano.PCG", "x"}},
       "",
       {"the banks name different models (PA4X, PA5X); the SET's model is left open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    for (const auto& [rel, content] : c.files) write_file(tmp / "S.SET" / rel, content);
    const auto set = load_set(tmp / "S.SET");
    EXPECT_EQ(set->model, c.model);
    EXPECT_EQ(set->warnings, c.warnings);
    // Every bank takes the SET's settled model, including the empty one, rather than the model its
    // own file names.
    for (const auto& bank : set->banks) EXPECT_EQ(bank->model, c.model);
  }
}

TEST(set_reader_test, banks_are_listed_case_blind_links_followed_and_repeated_slots_named_once) {
  TempDir tmp;
  const fs::path root = tmp / "S.SET";
  // Builds one item per listed slot, named after it; repeated slots are allowed on purpose.
  const auto items = [](std::initializer_list<int> slots) {
    std::vector<korf::KorfSlotItem> out;
    for (int slot : slots) out.push_back({.slot = slot, .item = {.name = fmt::format("Item {}", slot)}});
    return out;
  };
  write_file(root / "STYLE/USER10.STY", korf_file("PA4X", items({1})));
  write_file(root / "STYLE/User05.sty", korf_file("PA4X", items({2, 5, 2, 5, 2, 1})));
  write_file(root / "STYLE/USER05.STY", korf_file("PA4X", items({3})));
  write_file(tmp / "outside/BANK.STY", korf_file("PA4X", items({4})));
  // A link to a bank file outside the SET is followed and read as a bank.
  fs::create_symlink(tmp / "outside/BANK.STY", root / "STYLE/USER07.STY");
  // A link whose target does not exist is not a readable bank and is skipped with a warning.
  fs::create_symlink(tmp / "outside/GONE.STY", root / "STYLE/USER08.STY");
  const auto set = load_set(root);
  std::vector<std::string> files;
  for (const auto& b : set->banks) files.push_back(b->filename);
  // In capitals first, then byte by byte: "User05" before "USER10".
  EXPECT_THAT(files, ElementsAre("USER05.STY", "User05.sty", "USER07.STY", "USER10.STY"));
  EXPECT_THAT(names_of(*set->banks[2]), ElementsAre("Item 4"));
  // Repeated slots are all kept in file order. The warning names each repeated slot once: slot 2
  // appears three times but is reported once.
  EXPECT_THAT(names_of(*set->banks[1]), ElementsAre("Item 2", "Item 5", "Item 2", "Item 5", "Item 2", "Item 1"));
  EXPECT_THAT(set->warnings, ElementsAre("ignored 'STYLE/USER08.STY': not a bank of folder 'STYLE'",
                                         "bank 'STYLE/User05.sty' holds more than one item in slot 2",
                                         "bank 'STYLE/User05.sty' holds more than one item in slot 5"));
}

TEST(set_reader_test, files_that_are_not_banks_are_skipped_with_a_warning) {
  TempDir tmp;
  const fs::path root = tmp / "S.SET";
  write_file(root / "STYLE/USER01.STY", good_bank());
  // Only one folder per category is read; the other spelling is ignored as a whole with one
  // warning.
  write_file(root / "style/USER02.STY", good_bank());  // a second STYLE folder on a case-aware disk
  write_file(root / "STYLE/readme.txt", "notes");
  // A temporary file left by a crashed write is skipped without a warning, which the list below
  // shows.
  write_file(root / "STYLE/.USER09.STY.abc.tmp", "left by a crash");
  write_file(root / "PERFORM/USER01.STY", good_bank());
  // Inside a bank folder, files and subfolders that are not leaf files of that bank are warned
  // about, sorted by name.
  write_file(root / "PAD/USER01.PDC/notes.txt", "x");
  write_file(root / "PAD/USER01.PDC/002_Beat.PDC", "x");
  fs::create_directories(root / "PAD/USER01.PDC/003_Folder.PDC");
  // Sample folders are read recursively; hidden files are skipped, and each sample records its
  // size.
  write_file(root / "MULTISMP/RAM.KMP", std::string(100, 'k'));
  write_file(root / "PCM/B/two.pcm", std::string(20, 'p'));
  write_file(root / "PCM/A.PCM", std::string(10, 'p'));
  write_file(root / "PCM/.hidden", "h");
  const auto set = load_set(root);
  EXPECT_THAT(set->warnings,
              ElementsAre("ignored folder 'style': folder 'STYLE' is read instead",
                          "ignored 'STYLE/readme.txt': not a bank of folder 'STYLE'",
                          "ignored 'PERFORM/USER01.STY': not a bank of folder 'PERFORM'",
                          "ignored 'PAD/USER01.PDC/003_Folder.PDC': not a leaf file of its bank",
                          "ignored 'PAD/USER01.PDC/notes.txt': not a leaf file of its bank",
                          "the banks name different models (PA4X, PA5X); the SET's model is left open"));
  ASSERT_EQ(set->banks.size(), 2u);
  EXPECT_EQ(set->banks[0]->filename, "USER01.STY");
  EXPECT_THAT(names_of(*set->banks[1]), ElementsAre("Beat"));
  ASSERT_EQ(set->samples.size(), 3u);
  // A sample record holds its full path, its path relative to the SET, its kind and its size in
  // bytes.
  EXPECT_EQ(set->samples[0], (set_store::SampleFile{(root / "MULTISMP/RAM.KMP").string(), "MULTISMP/RAM.KMP", "KMP", 100}));
  EXPECT_EQ(set->samples[1].relpath, "PCM/A.PCM");
  EXPECT_EQ(set->samples[2].relpath, "PCM/B/two.pcm");
  EXPECT_EQ(set->samples[2].kind, "PCM");
  EXPECT_EQ(set->samples[2].size, 20);
}

TEST(set_reader_test, saving_writes_only_changed_banks_and_applies_removals) {
  TempDir tmp;
  const fs::path root = tmp / "S.SET";
  write_file(root / "STYLE/USER01.STY", good_bank());
  write_file(root / "STYLE/USER02.STY", good_bank());
  write_file(root / "SOUND/USER01.PCG", good_bank());
  write_file(tmp / "outside.txt", "keep me");
  // The PCG's time is set back an hour, so any rewrite of the untouched bank would show as a
  // changed time.
  const auto old_time = fs::last_write_time(root / "SOUND/USER01.PCG") - std::chrono::hours(1);
  fs::last_write_time(root / "SOUND/USER01.PCG", old_time);

  auto set = load_set(root);
  auto bank = set->find_bank("USER01.STY");
  bank->entry_at(2)->name = "Rock [Remix]";
  bank->dirty = true;
  // Dropping the bank from the list does not delete its file; only the pending_removes entry below
  // does.
  std::erase(set->banks, set->find_bank("USER02.STY"));
  write_file(tmp / "elsewhere/keep.txt", "keep me too");
  fs::create_directory_symlink(tmp / "elsewhere", root / "STYLE/link");
  // The entries are a path inside the SET, one climbing out with "..", an absolute path outside, a
  // file that does not exist, and a path reached through a link that leads outside.
  set->pending_removes = {"STYLE/USER02.STY", "../outside.txt", (tmp / "outside.txt").string(), "STYLE/GONE.STY",
                          "STYLE/link/keep.txt"};
  const SaveResult result = save_set(*set);

  EXPECT_THAT(result.written, ElementsAre("STYLE/USER01.STY"));
  EXPECT_THAT(result.removed, ElementsAre("STYLE/USER02.STY"));
  // Each path outside the SET, including the one reached through the link, is left alone with a
  // warning. The missing GONE.STY gets neither a removal nor a warning.
  EXPECT_THAT(result.warnings, ElementsAre("left '../outside.txt' alone: it is not inside the SET folder",
                                           fmt::format("left '{}' alone: it is not inside the SET folder",
                                                       (tmp / "outside.txt").string()),
                                           "left 'STYLE/link/keep.txt' alone: it is not inside the SET folder"));
  EXPECT_EQ(read_file(tmp / "outside.txt"), "keep me");
  EXPECT_EQ(read_file(tmp / "elsewhere/keep.txt"), "keep me too");
  EXPECT_EQ(fs::last_write_time(root / "SOUND/USER01.PCG"), old_time);
  EXPECT_FALSE(fs::exists(root / "STYLE/USER02.STY"));
  // The list is cleared once the save has dealt with it, so a later save does not act on it again.
  EXPECT_TRUE(set->pending_removes.empty());
  // The old content of both files is kept in the backup area.
  ASSERT_EQ(result.backups.size(), 2u);
  for (const auto& b : result.backups) {
    EXPECT_EQ(b.parent_path(), root / "_vantor_backup" / "STYLE");
    EXPECT_EQ(read_file(b), good_bank());
  }
  // The link is taken away before reloading, so the folder holds only what the saved store
  // describes.
  fs::remove(root / "STYLE/link");
  const auto again = load_set(root);
  EXPECT_EQ(*again, *set);
  EXPECT_THAT(names_of(*again->find_bank("USER01.STY")), ElementsAre("Pop", "Rock [Remix]"));
}

TEST(set_reader_test, a_bank_taken_from_another_set_is_written_into_this_one) {
  TempDir tmp;
  write_file(tmp / "A.SET/STYLE/USER01.STY", good_bank());
  const std::string other = korf_file("PA4X", {{.slot = 7, .item = {.name = "From B"}}});
  write_file(tmp / "B.SET/STYLE/USER05.STY", other);
  auto a = load_set(tmp / "A.SET");
  const auto b = load_set(tmp / "B.SET");
  // The copy keeps its filepath in B and is not dirty. The save writes it anyway because its file
  // lies outside this SET, copying the bytes unchanged.
  a->banks.push_back(std::make_shared<BankFile>(*b->banks[0]));  // not dirty, its file in B
  const SaveResult result = save_set(*a);
  EXPECT_THAT(result.written, ElementsAre("STYLE/USER05.STY"));
  EXPECT_EQ(read_file(tmp / "A.SET/STYLE/USER05.STY"), other);
  // Only the copy is moved to A; the BankFile in B keeps its own path because make_shared copied
  // it.
  EXPECT_EQ(a->banks[1]->filepath, (tmp / "A.SET/STYLE/USER05.STY").string());
  EXPECT_EQ(b->banks[0]->filepath, (tmp / "B.SET/STYLE/USER05.STY").string());
}

TEST(set_reader_test, save_as_copies_banks_verbatim_and_samples) {
  TempDir tmp;
  const fs::path root = tmp / "S.SET";
  write_file(root / "STYLE/USER01.STY", good_bank());
  write_file(root / "STYLE/BANK01.STY", "damaged, kept as it is");
  write_file(root / "PCM/A.PCM", "pcm");
  auto set = load_set(root);
  const SaveResult result = save_set(*set, {.folder = tmp / "COPY.SET"});
  // A save-as writes every bank and sample, including the damaged bank's raw bytes, listed in byte
  // order of their relative paths.
  EXPECT_THAT(result.written, ElementsAre("PCM/A.PCM", "STYLE/BANK01.STY", "STYLE/USER01.STY"));
  EXPECT_EQ(read_file(tmp / "COPY.SET/STYLE/BANK01.STY"), "damaged, kept as it is");
  EXPECT_EQ(read_file(tmp / "COPY.SET/PCM/A.PCM"), "pcm");
  // The store is moved to the new folder, while the files in the old folder stay as they were.
  EXPECT_EQ(set->root, (tmp / "COPY.SET").string());
  EXPECT_EQ(set->name, "COPY.SET");
  EXPECT_EQ(set->samples[0].path, (tmp / "COPY.SET/PCM/A.PCM").string());
  EXPECT_EQ(read_file(root / "STYLE/USER01.STY"), good_bank());
  const auto copy = load_set(tmp / "COPY.SET");
  ASSERT_EQ(copy->banks.size(), set->banks.size());
  for (std::size_t i = 0; i < copy->banks.size(); ++i) EXPECT_EQ(*copy->banks[i], *set->banks[i]);
  // The copied damaged bank reloads as damaged, since its bytes were copied verbatim.
  EXPECT_TRUE(copy->banks[0]->error.has_value());
  EXPECT_EQ(copy->samples, set->samples);
}

TEST(set_reader_test, inject_virtual_adds_the_missing_user_banks_of_the_layout) {
  TempDir tmp;
  write_file(tmp / "S.SET/STYLE/USER01.STY", good_bank());
  // Without the option only banks that exist on disk are listed.
  EXPECT_EQ(load_set(tmp / "S.SET")->banks.size(), 1u);
  // inject_virtual adds placeholder banks for the user banks the model's layout defines but the
  // disk lacks. They take the model found from the real bank and are not added a second time for a
  // bank already present.
  const auto set = load_set(tmp / "S.SET", {.inject_virtual = true});
  EXPECT_FALSE(set->banks[0]->is_virtual());
  const auto user02 = set->find_bank("USER02.STY", "STY");
  ASSERT_TRUE(user02);
  EXPECT_TRUE(user02->is_virtual());
  EXPECT_EQ(user02->model, "PA4X");
  EXPECT_EQ(set->find_bank("BANK01.STY"), nullptr);  // factory banks are not the SET's
  EXPECT_TRUE(set->find_bank("USERDK01.PCG", "PCG"));
  int named_user01 = 0;
  for (const auto& b : set->banks) named_user01 += b->filename == "USER01.STY";
  EXPECT_EQ(named_user01, 1);
}


// ------------------------------------------------------------------ links

// Every file, folder and link under `dir` (links not followed), with its
// content or link target.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // A missing folder gives an empty map, which the tests use as "nothing was created".
  if (!fs::exists(dir)) return out;
  // The iterator does not descend into linked folders, so a link is recorded by its target text
  // rather than by what lies behind it.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // Keys use forward slashes, and the sorted map makes equality compare the whole tree.
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "<folder>";
    else
      out[rel] = read_file(it->path());
  }
  return out;
}

// Where the link sits: on the bank folder itself, or on the whole STYLE folder in either the
// bank-folder or the KORF form.
enum class LinkKind { bank_folder, category_folder_pa5x, category_folder_korf };

// A SET in `tmp` whose USER01 style bank (3 items) lies in `tmp/outside`,
// reached through a link of the given kind.
fs::path linked_set(const TempDir& tmp, LinkKind kind) {
  const fs::path outside = tmp / "outside";
  // Only the KORF kind builds a SET of bank files; the other two build bank-folder SETs.
  const bool tree = kind != LinkKind::category_folder_korf;
  const fs::path root = tmp / (tree ? "S.KST" : "S.SET");
  if (tree) {
    const fs::path bank = kind == LinkKind::bank_folder ? outside / "USER01.STG" : outside / "STYLE/USER01.STG";
    // Leaf names come from leaf_name so the reader parses them back as slots 1 to 3.
    for (int slot = 1; slot <= 3; ++slot) write_file(bank / leaf_name(slot, fmt::format("Old {}", slot), ".STG"), "old");
    // A sound bank inside the SET gives the set a second bank of the same form without its own
    // link.
    write_file(root / "SOUND/USER01.PCG/001_Piano.PCG", "piano");
    if (kind == LinkKind::bank_folder) {
      fs::create_directories(root / "STYLE");
      fs::create_directory_symlink(bank, root / "STYLE/USER01.STG");
    } else {
      fs::create_directory_symlink(outside / "STYLE", root / "STYLE");
    }
  } else {
    write_file(outside / "STYLE/USER01.STY",
               korf_file("PA4X", {{.slot = 1, .item = {.name = "Old 1"}},
                                  {.slot = 2, .item = {.name = "Old 2"}},
                                  {.slot = 3, .item = {.name = "Old 3"}}}));
    // The empty KORF sound bank gives the KORF SET the same single model as its style bank.
    write_file(root / "SOUND/USER01.PCG", korf_file("PA4X", {}));
    fs::create_directory_symlink(outside / "STYLE", root / "STYLE");
  }
  return root;
}

TEST(set_reader_links, a_save_through_a_link_leading_outside_changes_nothing_out_there) {
  const std::pair<LinkKind, const char*> kinds[] = {{LinkKind::bank_folder, "bank folder link"},
                                                    {LinkKind::category_folder_pa5x, "category folder link, Pa5X"},
                                                    {LinkKind::category_folder_korf, "category folder link, KORF"}};
  // Three actions change the bank in place, and two save into a new folder, the second of which
  // has its own link leading outside.
  const char* actions[] = {"delete", "rename", "paste", "save as", "save as into a linked folder"};
  for (const auto& [kind, kind_name] : kinds) {
    for (const std::string action : actions) {
      SCOPED_TRACE(std::string(kind_name) + ", " + action);
      TempDir tmp;
      const fs::path root = linked_set(tmp, kind);
      const auto set = load_set(root);
      // A link into another folder raises no warning on load.
      ASSERT_TRUE(set->warnings.empty()) << set->warnings[0];
      const auto bank = set->find_bank(kind == LinkKind::category_folder_korf ? "USER01.STY" : "USER01.STG");
      ASSERT_TRUE(bank);
      ASSERT_EQ(bank->entries.size(), 3u);  // a link is read like a folder
      const bool tree = bank->is_tree();
      const auto outside_before = snapshot(tmp / "outside");
      const auto set_before = snapshot(root);

      bank->dirty = true;
      // In the bank-folder form a deleted slot's leaf must also be named in removed_leaves; the
      // KORF form only needs the erase.
      if (action == "delete") {
        for (int slot : {1, 2}) {
          const auto e = bank->entry_at(slot);
          if (tree) bank->removed_leaves.push_back(e->tree_path);
          std::erase(bank->entries, e);
        }
      } else if (action == "rename") {
        bank->entry_at(1)->name = "Renamed";
      } else if (action == "paste") {
        bank->entries.push_back(tree ? leaf_entry("Pasted", 20, "STY", "pasted") : korf_entry("Pasted", 20, "STY"));
      }

      // A save-as reads through the links but writes a real folder in the copy, so nothing outside
      // changes.
      if (action == "save as") {
        // Read through the links, written into the new folder only.
        const fs::path copy = tmp / (tree ? "COPY.KST" : "COPY.SET");
        save_set(*set, {.folder = copy});
        EXPECT_EQ(snapshot(tmp / "outside"), outside_before);
        EXPECT_FALSE(fs::is_symlink(copy / "STYLE"));
        // No edit is applied in this case, so the copy holds all 3 items.
        EXPECT_EQ(load_set(copy)->find_bank(bank->filename)->entries.size(), 3u);
        continue;
      }
      fs::path into = root;
      // A fresh target whose STYLE is a link to the empty outside2 folder.
      if (action == "save as into a linked folder") {
        into = tmp / (tree ? "COPY.KST" : "COPY.SET");
        fs::create_directories(tmp / "outside2");
        fs::create_directories(into);
        fs::create_directory_symlink(tmp / "outside2", into / "STYLE");
      }
      // The error names the linked bank folder when the link sits on it inside this SET; otherwise
      // it names the linked STYLE folder.
      const std::string folder = kind == LinkKind::bank_folder && into == root ? "STYLE/USER01.STG" : "STYLE";
      try {
        save_set(*set, {.folder = into});
        ADD_FAILURE() << "saved";
      } catch (const OperationError& e) {
        EXPECT_THAT(e.what(), HasSubstr("'" + folder + "' leads outside the SET folder")) << e.what();
      }
      // A refused save changes nothing outside, inside or in the new target, and the bank stays
      // dirty.
      EXPECT_EQ(snapshot(tmp / "outside"), outside_before);
      EXPECT_TRUE(snapshot(tmp / "outside2").empty());
      EXPECT_EQ(snapshot(root), set_before);
      EXPECT_TRUE(bank->dirty);
    }
  }
}

TEST(set_reader_links, a_backup_area_that_leads_outside_is_refused) {
  TempDir tmp;
  write_file(tmp / "S.SET/STYLE/USER01.STY", good_bank());
  fs::create_directories(tmp / "outside");
  // The backup area itself is a link to a folder outside the SET.
  fs::create_directory_symlink(tmp / "outside", tmp / "S.SET/_vantor_backup");
  auto set = load_set(tmp / "S.SET");
  set->banks[0]->entry_at(1)->name = "Changed";
  set->banks[0]->dirty = true;
  // The save would back up USER01 before changing it, so it is refused before the file changes.
  EXPECT_THROW(save_set(*set), OperationError);
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
  EXPECT_EQ(read_file(tmp / "S.SET/STYLE/USER01.STY"), good_bank());
  // Without backups the area is not used, and the save goes ahead.
  EXPECT_NO_THROW(save_set(*set, {.backup = false}));
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

// ------------------------------------------------------- files on disk

unsigned mode_of(const fs::path& p) {
  // stat follows links; only the nine permission bits are kept.
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(set_reader_files, saved_files_keep_their_permission_bits_and_new_ones_take_their_neighbours) {
  TempDir tmp;
  const fs::path root = tmp / "S.SET";
  write_file(root / "STYLE/USER01.STY", good_bank());
  fs::permissions(root / "STYLE/USER01.STY", fs::perms(0640));
  // A file in a folder that is no category folder is ignored with a warning and does not affect
  // the save.
  write_file(root / "KST/x", "");  // not a bank folder, ignored with a warning
  auto set = load_set(root);
  set->banks[0]->entry_at(1)->name = "Changed";
  set->banks[0]->dirty = true;
  // USER02 is a new file beside USER01, so it should take USER01's bits; USER01.PCG creates a new
  // SOUND folder with no neighbour.
  set->banks.push_back(new_bank("USER02.STY", "STY", {korf_entry("New", 1, "STY")}));
  set->banks.push_back(new_bank("USER01.PCG", "PCG", {korf_entry("Piano", 1, "PCG")}));
  save_set(*set);
  EXPECT_EQ(mode_of(root / "STYLE/USER01.STY"), 0640u);  // replaced: its own bits
  EXPECT_EQ(mode_of(root / "STYLE/USER02.STY"), 0640u);  // new: its neighbour's
  // umask can only be read by setting it, so it is set to 022 and then restored.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // With the usual umask 022, 0644 stays 0644.
  EXPECT_EQ(mode_of(root / "SOUND/USER01.PCG"), 0644u & ~mask);  // new and alone: 0644 less the umask

  TempDir tmp5;
  const fs::path kst = tmp5 / "S.KST";
  write_file(kst / "STYLE/USER01.STG/001_Pop.STG", "pop");
  fs::permissions(kst / "STYLE/USER01.STG/001_Pop.STG", fs::perms(0604));
  auto set5 = load_set(kst);
  // Changing only tree_raw changes the leaf's content without a rename.
  set5->banks[0]->entry_at(1)->tree_raw = SharedBytes(bytes_of("changed pop"));
  set5->banks[0]->entries.push_back(leaf_entry("Rock", 2, "STY", "rock"));
  set5->banks[0]->dirty = true;
  save_set(*set5);
  EXPECT_EQ(read_file(kst / "STYLE/USER01.STG/001_Pop.STG"), "changed pop");
  EXPECT_EQ(mode_of(kst / "STYLE/USER01.STG/001_Pop.STG"), 0604u);
  // The replaced leaf keeps 0604, and the new leaf in the same folder takes 0604 from its
  // neighbour.
  EXPECT_EQ(mode_of(kst / "STYLE/USER01.STG/002_Rock.STG"), 0604u);
}

TEST(set_reader_files, temporary_files_of_an_interrupted_write_go_when_their_bank_is_saved) {
  TempDir tmp;
  const fs::path root = tmp / "S.KST";
  write_file(root / "STYLE/USER01.STG/001_Pop.STG", "pop");
  write_file(root / "STYLE/USER02.STG/001_Rock.STG", "rock");
  // Temporary files in the writer's own pattern inside the bank being saved, including one for the
  // marker file and one in the matching backup folder.
  const std::vector<fs::path> ours = {
      root / "STYLE/USER01.STG/.001_Pop.STG.abc123_z.tmp",
      root / "STYLE/USER01.STG/.002_Half written.STG.zzzzzzzz.tmp",
      root / "STYLE/USER01.STG/..vantor_saving.a1b2c3d4.tmp",
      root / "_vantor_backup/STYLE/USER01.STG/.001_Pop.STG.20240101-120000.bak.qwertyui.tmp",
  };
  // Each of these stays: a temp file of a bank not saved now, a hidden file that is no temp file,
  // a suffix too short, and a temp file in the category folder rather than inside the bank.
  const std::vector<fs::path> others = {
      root / "STYLE/USER02.STG/.001_Rock.STG.abc123_z.tmp",  // a bank not saved now
      root / "STYLE/USER01.STG/.notes.txt",                   // not a temporary file
      root / "STYLE/USER01.STG/.001_Pop.STG.short.tmp",       // not the writer's pattern
      root / "STYLE/.USER01.STG.abc123_z.tmp",
  };
  for (const auto& p : ours) write_file(p, "partial");
  for (const auto& p : others) write_file(p, "keep");
  auto set = load_set(root);
  // The reader skips these hidden files without warnings.
  EXPECT_TRUE(set->warnings.empty());
  set->banks[0]->entry_at(1)->name = "Pop 2";
  set->banks[0]->dirty = true;
  save_set(*set);
  for (const auto& p : ours) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : others) EXPECT_EQ(read_file(p), "keep") << p;

  EXPECT_EQ(safe_io::temp_file_target(".001_Pop.STG.abc123_z.tmp"), "001_Pop.STG");
  // An upper-case eight-letter suffix is not accepted as the writer's pattern.
  EXPECT_EQ(safe_io::temp_file_target(".x.ABCDEFGH.tmp"), std::nullopt);
  // A backup name is the source name, a stamp, ".bak" and an optional number; a stamp one digit
  // short is refused.
  EXPECT_EQ(safe_io::backup_source("USER01.STY.20240101-120000.bak.12"), "USER01.STY");
  EXPECT_EQ(safe_io::backup_source("USER01.STY.2024010-120000.bak"), std::nullopt);
}

TEST(set_reader_files, a_leaf_replaced_by_a_fifo_is_refused_without_blocking) {
  TempDir tmp;
  const fs::path root = tmp / "S.KST";
  write_file(root / "STYLE/USER01.STG/001_Pop.STG", "pop");
  auto set = load_set(root);
  // The leaf is swapped for a FIFO after loading, so the store still believes it is a plain file.
  fs::remove(root / "STYLE/USER01.STG/001_Pop.STG");
  ASSERT_EQ(::mkfifo((root / "STYLE/USER01.STG/001_Pop.STG").c_str(), 0644), 0);
  set->banks[0]->entry_at(1)->name = "Renamed";
  set->banks[0]->dirty = true;
  // The save has to read the old leaf. Opening a FIFO for reading would wait for a writer, so the
  // save must check the file type first and refuse it.
  try {
    save_set(*set);
    FAIL() << "saved";
  } catch (const OperationError& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot be read: not a regular file"));
  }
}

TEST(set_reader_files, a_bank_that_runs_out_of_memory_fails_alone) {
  TempDir tmp;
  write_file(tmp / "S.SET/STYLE/USER01.STY", good_bank());
  write_file(tmp / "S.SET/STYLE/USER02.STY", good_bank());
  write_file(tmp / "S.SET/PAD/USER01.PDC/001_Beat.PDC", "beat");
  // The hook runs before each bank is read, with the bank file or bank folder path, and fails two
  // of them with bad_alloc.
  set_read_hook([](const fs::path& p) {
    if (p.filename() == "USER02.STY" || p.filename() == "USER01.PDC") throw std::bad_alloc();
  });
  const auto set = load_set(tmp / "S.SET");
  // The hook is process-wide, so it is cleared right after the load to keep later tests free of
  // it.
  set_read_hook({});
  ASSERT_EQ(set->banks.size(), 3u);
  EXPECT_EQ(set->banks[0]->entries.size(), 2u);
  // The failed bank is still listed, with its path and bank folder kept so a later save knows
  // where it lives.
  EXPECT_EQ(set->banks[1]->error, "not enough memory to read it");
  EXPECT_EQ(set->banks[1]->filepath, (tmp / "S.SET/STYLE/USER02.STY").string());
  EXPECT_EQ(set->banks[2]->bank_dir, (tmp / "S.SET/PAD/USER01.PDC").string());
  EXPECT_THAT(set->warnings, ElementsAre("cannot read bank 'STYLE/USER02.STY': not enough memory to read it",
                                         "cannot read bank 'PAD/USER01.PDC': not enough memory to read it"));
}

TEST(set_reader_files, the_reader_settles_the_slots_of_an_interrupted_bank_folder_save) {
  TempDir tmp;
  const fs::path bank = tmp / "S.KST/STYLE/USER01.STG";
  write_file(bank / "001_Pop.STG", "pop");
  write_file(bank / "002_Ballad.STG", "old ballad");
  write_file(bank / "002_Ballad Live.STG", "new ballad");
  write_file(bank / "003_Old.STG", "old");
  write_file(bank / "003_Other.STG", "other");  // two leaves the marker does not settle
  // The marker lists the leaves a save had finished writing; slot 3 is not listed.
  write_file(bank / ".vantor_saving", "001_Pop.STG\n002_Ballad Live.STG\n");
  const auto set = load_set(tmp / "S.KST");
  // In slot 2 the marker picks the new leaf and hides the old one with a warning. Slot 3 is not
  // settled, so both its leaves are kept and reported as a repeat.
  EXPECT_THAT(names_of(*set->banks[0]), ElementsAre("Pop", "Ballad Live", "Old", "Other"));
  EXPECT_THAT(set->warnings,
              ElementsAre("bank 'STYLE/USER01.STG': a save of it was interrupted; slot 2 shows its new item, not "
                          "'002_Ballad.STG'",
                          "bank 'STYLE/USER01.STG' holds more than one item in slot 3"));
  // Saving the bank again takes the stale leaf and the marker away.
  set->banks[0]->dirty = true;
  // Dropping the first slot-3 entry leaves one item per slot before saving.
  std::erase(set->banks[0]->entries, set->banks[0]->entry_at(3));
  save_set(*set);
  EXPECT_FALSE(fs::exists(bank / ".vantor_saving"));
  EXPECT_FALSE(fs::exists(bank / "002_Ballad.STG"));
  // After the save the marker and the stale leaf are gone, so a reload reports nothing.
  EXPECT_TRUE(load_set(tmp / "S.KST")->warnings.empty());
}

// ------------------------------------------------------------- read-only

TEST(set_reader_read_only, read_only_folders_fail_the_save_and_keep_every_file) {
  TempDir tmp;
  const fs::path root = tmp / "S.KST";
  for (int slot = 1; slot <= 3; ++slot) write_file(root / "STYLE/USER01.STG" / leaf_name(slot, "Old", ".STG"), "old");
  write_file(root / "STYLE/USER02.STG/001_Keep.STG", "keep");
  auto set = load_set(root);
  const auto before = snapshot(root);
  for (auto& e : set->banks[0]->entries) e->name = "New";
  set->banks[0]->dirty = true;
  // The bank folder becomes read-only after loading, so only the save meets it.
  fs::permissions(root / "STYLE/USER01.STG", fs::perms(0555));
  {
    vantor::testing::ObeyFilePermissions obey;
    // The save checks it can write before changing anything; the message says nothing was saved.
    try {
      save_set(*set);
      ADD_FAILURE() << "saved";
    } catch (const OperationError& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot save SET 'S.KST': no permission to write 'STYLE/USER01.STG/'; nothing was saved");
    }
  }
  fs::permissions(root / "STYLE/USER01.STG", fs::perms(0755));
  // Permissions are restored first so the snapshot can read the folder and the files can be
  // cleaned up.
  EXPECT_EQ(snapshot(root), before);
  EXPECT_TRUE(set->banks[0]->dirty);

  // A read-only SET folder: the first new folder cannot be made.
  set->banks[0]->dirty = false;
  set->banks.push_back(new_bank("USER01.PCG", "PCG", {leaf_entry("Piano", 1, "PCG", "piano")}));
  fs::permissions(root, fs::perms(0555));
  {
    vantor::testing::ObeyFilePermissions obey;
    EXPECT_THROW(save_set(*set), OperationError);
  }
  fs::permissions(root, fs::perms(0755));
  EXPECT_EQ(snapshot(root), before);
}

TEST(set_reader_read_only, an_unreadable_sample_folder_is_listed_in_the_warnings) {
  TempDir tmp;
  const fs::path root = tmp / "S.SET";
  write_file(root / "PCM/A.PCM", "pcm");
  write_file(root / "PCM/Locked/B.PCM", "pcm");
  write_file(root / "STYLE/USER01.STY", good_bank());
  // Mode 0 on a bank file and a sample subfolder makes both unreadable under the guard.
  fs::permissions(root / "STYLE/USER01.STY", fs::perms(0));
  fs::permissions(root / "PCM/Locked", fs::perms(0));
  std::shared_ptr<SetStore> set;
  {
    vantor::testing::ObeyFilePermissions obey;
    set = load_set(root);
  }
  // Permissions are restored before any assertion, so an early return still leaves files the
  // TempDir can remove.
  fs::permissions(root / "PCM/Locked", fs::perms(0755));
  fs::permissions(root / "STYLE/USER01.STY", fs::perms(0644));
  ASSERT_EQ(set->samples.size(), 1u);
  EXPECT_EQ(set->samples[0].relpath, "PCM/A.PCM");
  // An unreadable bank is still listed as a bank with an error, while the locked sample folder is
  // only warned about and its files are left out.
  EXPECT_THAT(set->warnings, ElementsAre("cannot read bank 'STYLE/USER01.STY': Permission denied",
                                         "cannot read sample folder 'PCM/Locked': Permission denied"));
}

// ---------------------------------------------------------------- crashes

// The SET writer killed with SIGKILL before any step of its writes: a reload
// shows every slot once, with its old or its new item, and the next save
// finishes the job and leaves no temporary file behind.
class SetSaveCrash : public ::testing::Test {
 protected:
  // The item size the helper writes for each new item, passed as its third argument.
  static constexpr size_t SIZE = 3000;

  // A PA5X SET of one bank folder, or a PA4X SET of two bank files.
  void make_set(bool tree, size_t size = SIZE, size_t second_size = SIZE) {
    fs::remove_all(root);
    SetStore set{.name = "S", .model = tree ? "PA5X" : "PA4X"};
    for (const char* bank_name : {"USER01", "USER02"}) {
      if (tree && std::string(bank_name) == "USER02") break;
      const size_t n = std::string(bank_name) == "USER01" ? size : second_size;
      std::vector<std::shared_ptr<Entry>> entries;
      for (int slot = 1; slot <= vantor::testing::EDIT_SLOTS; ++slot) {
        const std::string name = fmt::format("Old {}", slot);
        const std::string content = vantor::testing::item_content(name, n);
        entries.push_back(tree ? leaf_entry(name, slot, "STY", content)
                               : korf_entry(name, slot, "STY", {.chunk_main = bytes_of(content)}));
      }
      set.banks.push_back(new_bank(std::string(bank_name) + (tree ? ".STG" : ".STY"), "STY", entries));
    }
    save_set(set, {.folder = root, .backup = false});
    for (const auto& bank : set.banks) {
      // Old bank files are recorded to check backups against. A bank folder records an empty
      // string, so check_no_debris checks its backups leaf by leaf.
      old_files[bank->filename] = bank->is_tree() ? "" : read_file(bank->filepath);
      old_sizes[bank->filename] = bank->filename.starts_with("USER01") ? size : second_size;
    }
  }

  std::vector<std::string> args(std::vector<std::string> extra = {}) {
    // The helper's command line: the action, the SET folder, the new item size, and any extra
    // options such as pause= or fsize=.
    std::vector<std::string> a{"save-set", root.string(), std::to_string(SIZE)};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Checks the SET on disk: each slot once, old or new, whole.
  void check_set() {
    // A repeated slot would show as a "more than one item" warning, so none may appear.
    const auto set = load_set(root);
    for (const auto& w : set->warnings) EXPECT_THAT(w, Not(HasSubstr("more than one item"))) << w;
    for (const auto& bank : set->banks) {
      SCOPED_TRACE(bank->filename);
      EXPECT_FALSE(bank->error) << *bank->error;
      std::map<int, int> seen;
      for (const auto& e : bank->entries) {
        ++seen[e->slot];
        const std::string old_name = fmt::format("Old {}", e->slot), new_name = fmt::format("New {}", e->slot);
        EXPECT_TRUE(e->name == old_name || e->name == new_name) << e->name;
        EXPECT_LT(e->slot, 10);
        // New items were written at SIZE and old ones at their bank's size, so each item's bytes
        // must equal item_content for its name at that size.
        const Bytes content = bank->is_tree() ? *e->load_tree_raw() : Bytes(e->korf->chunk_main.value_or(Bytes{}));
        const std::string expected =
            vantor::testing::item_content(e->name, e->name.starts_with("New") ? SIZE : old_sizes[bank->filename]);
        EXPECT_TRUE(text_of(content) == expected) << e->name;
      }
      // No slot may appear twice, and each edited slot must be present.
      for (const auto& [slot, count] : seen) EXPECT_EQ(count, 1) << "slot " << slot;
      for (int slot = 1; slot < vantor::testing::EDIT_SLOTS; ++slot) EXPECT_EQ(seen[slot], 1) << "slot " << slot;
    }
  }

  // Files under the SET whose names are temporary files, and backups that
  // do not hold a whole old item or bank.
  void check_no_debris() {
    for (const auto& [rel, content] : snapshot(root)) {
      // No file may match the writer's temp pattern, and no marker may be left.
      const std::string name = fs::path(rel).filename().string();
      EXPECT_FALSE(safe_io::temp_file_target(name).has_value()) << rel;
      EXPECT_NE(name, ".vantor_saving") << rel;
      // A bank file's backup must equal the whole old file, and a leaf's backup must hold the
      // whole item for that leaf's name.
      if (const auto source = safe_io::backup_source(name)) {
        if (old_files.contains(*source) && !old_files[*source].empty()) {
          EXPECT_TRUE(content == old_files[*source]) << rel;
        } else if (const auto leaf = parse_leaf_name(*source, ".STG")) {
          EXPECT_TRUE(content == vantor::testing::item_content(leaf->name, SIZE)) << rel;
        }
      }
    }
  }

  // The folder is removed with the fixture; each test points root at a SET inside it.
  TempDir tmp;
  fs::path root = tmp / "S.SET";
  std::map<std::string, std::string> old_files;
  std::map<std::string, size_t> old_sizes;
};

TEST_F(SetSaveCrash, killed_before_any_step_leaves_each_slot_old_or_new) {
  for (const bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "bank folder" : "bank files");
    root = tmp / (tree ? "S.KST" : "S.SET");
    make_set(tree);
    int steps = 0;
    {
      vantor::testing::Helper helper(args());
      ASSERT_EQ(helper.line(), "start");
      const auto done = helper.line();
      ASSERT_TRUE(done && done->starts_with("done ")) << done.value_or("(nothing)");
      steps = std::stoi(done->substr(5));
    }
    check_set();
    check_no_debris();
    // More than 10 steps makes sure the numbered pause points cover a real save.
    ASSERT_GT(steps, 10);
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE(step);
      make_set(tree);
      {
        // The helper stops at the given step and reports it, then is killed with no chance to
        // clean up.
        vantor::testing::Helper helper(args({fmt::format("pause={}", step)}));
        ASSERT_EQ(helper.line(), "start");
        const auto at = helper.line();
        ASSERT_TRUE(at && at->starts_with(fmt::format("at {} ", step))) << at.value_or("(nothing)");
        helper.kill();
      }
      check_set();
      // The next save of the bank finishes the edit and clears what the kill left.
      const auto reloaded = load_set(root);
      vantor::testing::edit_set(*reloaded, SIZE);
      save_set(*reloaded);
      check_set();
      const auto finished = load_set(root);
      for (const auto& bank : finished->banks)
        for (const auto& e : bank->entries) EXPECT_TRUE(e->name.starts_with("New")) << e->name;
      check_no_debris();
      // One failing step is enough; stopping avoids repeating the same failures for every later
      // step.
      if (::testing::Test::HasFailure()) break;
    }
  }
}

TEST_F(SetSaveCrash, a_full_disk_fails_the_save_and_leaves_only_whole_files) {
  // The old USER02 is too large to back up under the limit: USER01 is
  // written, USER02 keeps its old file, and no partial copy is left.
  root = tmp / "S.SET";
  // USER01 holds small items and USER02 large ones. The new content fits under the limit, but the
  // old USER02 file does not, so its backup cannot be written.
  make_set(false, 100, 20000);
  {
    vantor::testing::Helper helper(args({"fsize=65536"}));
    ASSERT_EQ(helper.line(), "start");
    EXPECT_EQ(helper.line(), "error cannot write 'STYLE/USER02.STY': File too large");
  }
  check_set();
  EXPECT_EQ(read_file(root / "STYLE/USER02.STY"), old_files["USER02.STY"]);
  // Banks are written one at a time: USER01 keeps its new content although USER02 failed.
  EXPECT_THAT(names_of(*load_set(root)->find_bank("USER01.STY")), Contains("New 1"));
  check_no_debris();

  // Without backups the new content itself does not fit: nothing changes.
  make_set(false, 100, 100);
  {
    // New items of 20000 bytes make USER01's new file too large even with backups off, and the
    // save stops before USER02.
    vantor::testing::Helper helper(std::vector<std::string>{"save-set", root.string(), "20000", "fsize=65536", "backup=0"});
    ASSERT_EQ(helper.line(), "start");
    EXPECT_EQ(helper.line(), "error cannot write 'STYLE/USER01.STY': File too large");
  }
  EXPECT_EQ(read_file(root / "STYLE/USER01.STY"), old_files["USER01.STY"]);
  EXPECT_EQ(read_file(root / "STYLE/USER02.STY"), old_files["USER02.STY"]);
  check_no_debris();

  // A bank folder whose new leaves do not fit keeps its old items, once each.
  root = tmp / "S.KST";
  make_set(true, 100);
  {
    // Each new leaf of 20000 bytes exceeds the 16384 limit, so no leaf can be replaced.
    vantor::testing::Helper helper(std::vector<std::string>{"save-set", root.string(), "20000", "fsize=16384"});
    ASSERT_EQ(helper.line(), "start");
    const auto line = helper.line();
    EXPECT_THAT(line.value_or(""), HasSubstr("File too large"));
  }
  check_set();
  const auto kept = load_set(root);
  for (const auto& e : kept->banks[0]->entries) EXPECT_TRUE(e->name.starts_with("Old")) << e->name;
}

TEST(safe_io_backups, a_backup_killed_during_its_copy_leaves_no_backup_name) {
  TempDir tmp;
  const fs::path file = tmp / "USER01.STY";
  // 3 << 20 is 3 MiB, large enough that the copy runs over several chunks.
  write_file(file, vantor::testing::crash_pattern(3 << 20, 5));
  for (const char* step : {"copy_chunk", "backup_rename"}) {
    SCOPED_TRACE(step);
    {
      vantor::testing::Helper helper({"backup", file.string(), "20240102-030405", step});
      ASSERT_EQ(helper.line(), "start");
      ASSERT_EQ(helper.line(), std::string("at ") + step);
      helper.kill();
    }
    // Whether killed during the copy or at the rename, no file may carry a backup name, so a half
    // copy is never mistaken for a backup.
    for (const auto& [rel, content] : snapshot(tmp.path()))
      EXPECT_FALSE(safe_io::backup_source(rel).has_value()) << rel;
  }
  vantor::testing::Helper helper({"backup", file.string(), "20240102-030405"});
  ASSERT_EQ(helper.line(), "start");
  ASSERT_EQ(helper.line(), "done");
  EXPECT_EQ(read_file(tmp / "USER01.STY.20240102-030405.bak"), read_file(file));
}

TEST(set_reader_test, loading_reports_its_progress_and_stops_when_asked) {
  TempDir tmp;
  for (const auto* rel : {"STYLE/USER01.STY", "STYLE/USER02.STY", "PAD/USER01.PAD", "SOUND/USER01.PCG"})
    write_file(tmp / "S.SET" / rel, good_bank());
  write_file(tmp / "S.SET/MULTISMP/RAM.KMP", "kmp");
  std::vector<std::pair<int, std::string>> steps;
  const auto set = load_set(tmp / "S.SET", {.progress = [&](int pct, std::string_view stage) {
                                               steps.emplace_back(pct, std::string(stage));
                                             }});
  ASSERT_EQ(set->banks.size(), 4u);
  // Four banks and two sample folders: six steps.
  EXPECT_THAT(steps, ElementsAre(std::pair(0, "Styles"), std::pair(16, "Styles"), std::pair(33, "Styles"),
                                 std::pair(33, "Pads"), std::pair(50, "Pads"), std::pair(50, "Sounds"),
                                 std::pair(66, "Sounds"), std::pair(66, "Samples"), std::pair(83, "Samples"),
                                 std::pair(83, "Samples"), std::pair(100, "Samples")));

  // A stop request, here after the first bank, ends the load between banks.
  std::stop_source stop;
  int calls = 0;
  // The first call reports 0 and does not stop. The second, at 16 after the first bank, requests
  // the stop, and the load throws LoadStopped before reading another bank.
  EXPECT_THROW(load_set(tmp / "S.SET", {.progress =
                                            [&](int pct, std::string_view) {
                                              ++calls;
                                              if (pct > 0) stop.request_stop();
                                            },
                                        .stop = stop.get_token()}),
               LoadStopped);
  EXPECT_EQ(calls, 2);

  // An empty folder still ends at 100.
  fs::create_directories(tmp / "E.SET");
  steps.clear();
  // With nothing to read, the load still reports, ending at 100 in the last stage.
  load_set(tmp / "E.SET", {.progress = [&](int pct, std::string_view stage) { steps.emplace_back(pct, stage); }});
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), std::pair(100, std::string("Samples")));
}

}  // namespace
}  // namespace vantor::formats::set_reader
