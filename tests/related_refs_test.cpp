// The real sound-reference reader, writer and sample sizer behind the copy
// engine and the sample information, end to end on the demo SETs: a style of
// GIG.SET copied into DEMO.SET brings the USER sound it plays, its reference
// names that sound in DEMO.SET (re-pointed when the sound's own slot is
// taken), and all of it is still so after a save and a new load.
#include "vantor/related_refs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "persist_helper.h"
#include "support/testing.h"
#include "vantor/bulk_copy.h"
#include "vantor/copy_prefs.h"
#include "vantor/formats/set_reader.h"
#include "vantor/formats/sound_refs.h"
#include "vantor/operations.h"

namespace vantor::related_refs {
namespace {

namespace srf = formats::sound_refs;
namespace sr = formats::set_reader;
using set_store::BankFile;

struct RelatedOnDemo : ::testing::Test {
  void SetUp() override {
    const std::string cmd = fmt::format("\"{}\" \"{}\" > /dev/null", VANTOR_MAKE_DEMO_SET, demo.path().string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    install();
    operations::set_copy_prefs(copy_prefs::DEFAULTS());
    dst = sr::load_set(demo / "DEMO.SET");
    src = sr::load_set(demo / "GIG.SET");
  }
  void TearDown() override {
    sample_info::set_ref_reader({});
    sample_info::set_sample_sizer({});
    bulk_copy::set_ref_writer({});
  }

  // The USER sounds (reference, sound) that `e` plays in `set`.
  static std::vector<std::pair<srf::LabelledRef, std::shared_ptr<Entry>>> user_sounds(const SetStore& set, Entry& e) {
    std::vector<std::pair<srf::LabelledRef, std::shared_ptr<Entry>>> out;
    for (const auto& ref : srf::entry_sound_refs(e, set.model))
      if (srf::is_user_ref(ref.msb, ref.lsb)) out.emplace_back(ref, srf::resolve_ref(set, ref));
    return out;
  }

  bulk_copy::BulkResult copy_user03_styles() {
    return bulk_copy::copy_banks(*dst, *src, {src->find_bank("USER03.STY", "STY")},
                                 {.related = {{"STY", true}}});
  }

  testing::TempDir demo;
  std::shared_ptr<SetStore> dst, src;
};

TEST_F(RelatedOnDemo, copied_styles_and_pads_bring_their_user_sounds_and_keep_them_through_a_save) {
  ASSERT_FALSE(dst->find_bank("USER03.PCG", "PCG"));
  const std::vector<std::shared_ptr<BankFile>> banks = {src->find_bank("USER03.STY", "STY"),
                                                         src->find_bank("USER04.PAD", "PAD")};
  ASSERT_TRUE(banks[0] && banks[1]);
  const auto result =
      bulk_copy::copy_banks(*dst, *src, banks, {.related = {{"STY", true}, {"PAD", true}}});
  EXPECT_TRUE(result.warnings.empty()) << fmt::format("{}", result.warnings.front());
  ASSERT_EQ(result.pasted.size(), banks[0]->entries.size() + banks[1]->entries.size());
  EXPECT_EQ(result.related_sounds.size(), 3u);  // programs 0 to 2 of GIG's USER03.PCG, each once
  ASSERT_TRUE(dst->find_bank("USER03.PCG", "PCG"));

  const auto check = [&](const SetStore& set) {
    for (const auto& bank : banks)
      for (const auto& gig : bank->entries) {
        SCOPED_TRACE(bank->filename + " " + gig->label());
        const auto copied = set.find_bank(bank->filename, bank->cat)->entry_at(gig->slot);
        ASSERT_TRUE(copied);
        const auto want = user_sounds(*src, *gig);
        const auto got = user_sounds(set, *copied);
        ASSERT_EQ(got.size(), want.size());
        bool any_gig_sound = false;
        for (size_t k = 0; k < want.size(); ++k) {
          EXPECT_EQ(got[k].first, want[k].first);  // same slots were free: no re-pointing
          if (!want[k].second) continue;           // USERDK01 is not in GIG.SET
          any_gig_sound = true;
          ASSERT_TRUE(got[k].second) << want[k].first.label;
          EXPECT_EQ(got[k].second->name, want[k].second->name);
          EXPECT_EQ(got[k].second->korf->chunk_main, want[k].second->korf->chunk_main);
        }
        EXPECT_TRUE(any_gig_sound);
      }
  };
  check(*dst);
  sr::save_set(*dst, {.backup = false});
  check(*sr::load_set(demo / "DEMO.SET"));
}

TEST_F(RelatedOnDemo, a_sound_whose_slot_is_taken_goes_elsewhere_and_the_reference_follows) {
  // DEMO.SET gets a USER03.PCG of its own whose first slots hold other sounds.
  auto own = std::make_shared<BankFile>(BankFile{.filename = "USER03.PCG", .cat = "PCG", .model = dst->model});
  for (int slot = 1; slot <= 3; ++slot) {
    auto e = dst->find_bank("USER02.PCG", "PCG")->sorted_entries().front()->clone();
    e->name = fmt::format("Own {}", slot);
    e->slot = slot;
    e->korf->slot = slot - 1;
    own->entries.push_back(e);
  }
  own->dirty = true;
  dst->banks.push_back(own);
  const auto own_before = own->entries;

  const auto result = copy_user03_styles();
  EXPECT_TRUE(result.warnings.empty()) << fmt::format("{}", result.warnings.front());
  EXPECT_EQ(result.related_sounds.size(), 3u);
  EXPECT_EQ(own->entries, own_before);  // DEMO.SET's own sounds stay
  int repointed = 0;
  for (const auto& gig : src->find_bank("USER03.STY", "STY")->entries) {
    const auto copied = dst->find_bank("USER03.STY", "STY")->entry_at(gig->slot);
    ASSERT_TRUE(copied);
    repointed += copied->repointed;
    for (const auto& [ref, sound] : user_sounds(*src, *gig)) {
      if (!sound || ref.label != "ACC1") continue;
      const auto now = user_sounds(*dst, *copied);
      const auto it = std::find_if(now.begin(), now.end(), [&](const auto& p) { return p.first.label == "ACC1"; });
      ASSERT_NE(it, now.end());
      EXPECT_NE(it->first, ref);
      ASSERT_TRUE(it->second);
      EXPECT_EQ(it->second->name, sound->name);
    }
    // The source entry is not changed by the copy.
    for (const auto& [ref, sound] : user_sounds(*src, *gig)) {
      if (ref.label == "ACC1") {
        EXPECT_EQ(ref.lsb, 66);
      }
    }
  }
  EXPECT_EQ(repointed, static_cast<int>(result.pasted.size()));
  sr::save_set(*dst, {.backup = false});
  const auto again = sr::load_set(demo / "DEMO.SET");
  for (const auto& gig : src->find_bank("USER03.STY", "STY")->entries) {
    const auto copied = again->find_bank("USER03.STY", "STY")->entry_at(gig->slot);
    ASSERT_TRUE(copied);
    for (const auto& [ref, sound] : user_sounds(*again, *copied))
      if (ref.label == "ACC1") {
        ASSERT_TRUE(sound);
        EXPECT_FALSE(sound->name.starts_with("Own ")) << sound->name;
      }
  }
}

TEST_F(RelatedOnDemo, sample_sizes_come_from_the_sets_pool) {
  // FAVORITE01.STY slot 1 plays program 0 of USER01.PCG (the pool's two
  // sines) and program 0 of USERDK01.PCG (the noise burst).
  const auto bank = dst->find_bank("FAVORITE01.STY", "STY");
  const auto infos = sample_info::items_info(*dst, bank.get(), {bank->entry_at(1)}, src.get());
  ASSERT_EQ(infos.size(), 1u);
  std::map<std::string, std::optional<int64_t>> by_pos;
  for (const auto& row : infos[0].rows) by_pos[row.pos] = row.sample_bytes;
  ASSERT_TRUE(by_pos.contains("USER01-001")) << sample_info::report_text(*dst, infos, src.get(), "t");
  EXPECT_EQ(by_pos["USER01-001"], int64_t{2 * 44100 * 2 + 2 * 22050 * 2});
  ASSERT_TRUE(by_pos.contains("USERDK01-001"));
  EXPECT_EQ(by_pos["USERDK01-001"], int64_t{17640 * 2});
  const auto report = sample_info::report_text(*dst, infos, src.get(), "Check");
  EXPECT_EQ(report.find("—"), std::string::npos) << report;  // every size and existence is known

  // Told again from what was found (the same answer), until the pool goes:
  // a sound of a SET without a pool has no known size.
  const auto sounds = dst->find_bank("USER01.PCG", "PCG");
  EXPECT_EQ(sample_bytes(*dst, *sounds, *sounds->entry_at(1)), int64_t{2 * 44100 * 2 + 2 * 22050 * 2});
  std::filesystem::remove(demo / "DEMO.SET" / "MULTISMP" / "RAM.KMP");
  EXPECT_EQ(sample_bytes(*dst, *sounds, *sounds->entry_at(1)), std::nullopt);
  const auto bare = sr::load_set(demo / "DEMO.SET");
  const auto b = bare->find_bank("USER01.PCG", "PCG");
  EXPECT_EQ(sample_bytes(*bare, *b, *b->entry_at(1)), std::nullopt);
}

// A whole-SET copy of GIG.SET into DEMO.SET with the related sounds of every
// category, saved and interrupted in every way a user can meet: killed at
// any step of the save, a disk that fills up, folders and bank files that
// cannot be written. A reload never finds an item playing a USER sound that
// is not there, never misses an item DEMO.SET had, and GIG.SET is untouched.
struct InterruptedCopySave : ::testing::Test {
  // Which item plays which sound: bank file name, slot, item name, track
  // label, bank select and program.
  using RefKey = std::tuple<std::string, int, std::string, std::string, int, int, int>;
  using ItemKey = std::tuple<std::string, int, std::string>;

  void SetUp() override {
    const std::string cmd = fmt::format("\"{}\" \"{}\" > /dev/null", VANTOR_MAKE_DEMO_SET, pristine.path().string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    install();
    operations::set_copy_prefs(copy_prefs::DEFAULTS());
    gig_before = snapshot(pristine / "GIG.SET");
    // The references that do not resolve even when nothing goes wrong: in
    // DEMO.SET as it is, and in the copy as it stands in memory.
    const auto demo = sr::load_set(pristine / "DEMO.SET");
    for (const auto& [bank, e] : demo->iter_entries()) old_items.emplace(bank->filename, e->slot, e->name);
    add_unresolved(*demo);
    const auto copied = copy_in_memory();
    add_unresolved(*copied);
    ASSERT_TRUE(copied->find_bank("USER03.PCG", "PCG"));
  }
  void TearDown() override {
    sample_info::set_ref_reader({});
    sample_info::set_sample_sizer({});
    bulk_copy::set_ref_writer({});
  }

  static std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir))
      out[item.path().lexically_relative(dir).generic_string()] =
          item.is_directory() ? "<folder>" : testing::read_file(item.path());
    return out;
  }

  static std::vector<RefKey> unresolved(const SetStore& set) {
    std::vector<RefKey> out;
    for (const auto& [bank, e] : set.iter_entries()) {
      if (bank->cat == "PCG") continue;
      for (const auto& ref : srf::entry_sound_refs(*e, set.model))
        if (srf::is_user_ref(ref.msb, ref.lsb) && !srf::resolve_ref(set, ref))
          out.emplace_back(bank->filename, e->slot, e->name, ref.label, ref.msb, ref.lsb, ref.program);
    }
    return out;
  }
  void add_unresolved(const SetStore& set) {
    for (auto& key : unresolved(set)) allowed.insert(std::move(key));
  }

  std::shared_ptr<SetStore> copy_in_memory() {
    auto dst = sr::load_set(pristine / "DEMO.SET");
    const auto src = sr::load_set(pristine / "GIG.SET");
    bulk_copy::copy_entire_set(*dst, *src, src->banks, {.related = {{"STY", true}, {"PRF", true}, {"PAD", true}}});
    return dst;
  }

  // A fresh DEMO.SET to save into.
  void fresh_demo() {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::filesystem::copy(pristine / "DEMO.SET", demo_root, std::filesystem::copy_options::recursive);
  }

  std::vector<std::string> helper_args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"copy-save", demo_root.string(), (pristine / "GIG.SET").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // What a reload of DEMO.SET must show, whatever happened to the save.
  void check_demo() {
    const auto set = sr::load_set(demo_root);
    for (const auto& key : unresolved(*set))
      EXPECT_TRUE(allowed.contains(key)) << fmt::format("{} slot {} '{}' plays a missing USER sound ({} {}/{} #{})",
                                                        std::get<0>(key), std::get<1>(key), std::get<2>(key),
                                                        std::get<3>(key), std::get<4>(key), std::get<5>(key),
                                                        std::get<6>(key));
    std::set<ItemKey> now;
    for (const auto& [bank, e] : set->iter_entries()) now.emplace(bank->filename, e->slot, e->name);
    for (const auto& item : old_items)
      EXPECT_TRUE(now.contains(item)) << std::get<0>(item) << " slot " << std::get<1>(item) << " lost";
    EXPECT_TRUE(snapshot(pristine / "GIG.SET") == gig_before);
  }

  testing::TempDir pristine, work_dir;
  std::filesystem::path work = work_dir / "w";
  std::filesystem::path demo_root = work / "DEMO.SET";
  std::map<std::string, std::string> gig_before;
  std::set<ItemKey> old_items;
  std::set<RefKey> allowed;
};

TEST_F(InterruptedCopySave, killed_at_any_step_or_on_a_full_disk_no_item_plays_a_missing_sound) {
  fresh_demo();
  int steps = 0;
  {
    testing::Helper helper(helper_args());
    ASSERT_EQ(helper.line(), "start");
    const auto done = helper.line();
    ASSERT_TRUE(done && done->starts_with("done ")) << done.value_or("(nothing)");
    steps = std::stoi(done->substr(5));
  }
  check_demo();
  EXPECT_TRUE(sr::load_set(demo_root)->find_bank("USER03.PCG", "PCG"));
  ASSERT_GT(steps, 10);
  for (int step = 1; step <= steps && !HasFailure(); ++step) {
    SCOPED_TRACE(fmt::format("killed at step {}", step));
    fresh_demo();
    {
      testing::Helper helper(helper_args({fmt::format("pause={}", step)}));
      ASSERT_EQ(helper.line(), "start");
      const auto at = helper.line();
      ASSERT_TRUE(at && at->starts_with(fmt::format("at {} ", step))) << at.value_or("(nothing)");
      helper.kill();
    }
    check_demo();
  }
  // A disk that fills up: the limit cuts the save at one file or another.
  for (const int limit : {512, 2048, 8192, 32768}) {
    SCOPED_TRACE(fmt::format("files limited to {} bytes", limit));
    fresh_demo();
    {
      testing::Helper helper(helper_args({fmt::format("fsize={}", limit)}));
      ASSERT_EQ(helper.line(), "start");
      const auto end = helper.line();
      ASSERT_TRUE(end && (end->starts_with("error ") || end->starts_with("done "))) << end.value_or("(nothing)");
    }
    check_demo();
  }
}

TEST_F(InterruptedCopySave, a_place_that_cannot_be_written_refuses_the_whole_save_naming_it) {
  namespace fs = std::filesystem;
  struct Case {
    std::vector<std::string> locked;  // made read-only, relative to DEMO.SET
    std::string named;                // what the refusal names
  };
  const std::vector<Case> cases = {
      {{"PAD"}, "'PAD/'"},
      {{"SOUND"}, "'SOUND/'"},
      {{"STYLE/USER01.STY"}, "'STYLE/USER01.STY'"},
      {{"STYLE/USER01.STY", "SOUND"}, "'SOUND/', 'STYLE/USER01.STY'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    fresh_demo();
    const auto copied = [&] {
      auto dst = sr::load_set(demo_root);
      const auto src = sr::load_set(pristine / "GIG.SET");
      bulk_copy::copy_entire_set(*dst, *src, src->banks, {.related = {{"STY", true}, {"PRF", true}, {"PAD", true}}});
      return dst;
    }();
    for (const auto& rel : c.locked)
      fs::permissions(demo_root / rel, fs::is_directory(demo_root / rel) ? fs::perms(0555) : fs::perms(0444));
    const auto before = snapshot(demo_root);
    {
      testing::ObeyFilePermissions obey;
      try {
        sr::save_set(*copied);
        ADD_FAILURE() << "saved";
      } catch (const operations::OperationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("cannot save SET 'DEMO.SET': no permission to write {}; nothing was saved", c.named));
      }
    }
    EXPECT_TRUE(snapshot(demo_root) == before);
    EXPECT_FALSE(copied->dirty_banks().empty());
    for (const auto& rel : c.locked) fs::permissions(demo_root / rel, fs::perms(0755));
    check_demo();
  }
}

}  // namespace
}  // namespace vantor::related_refs
