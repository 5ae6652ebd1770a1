/*
 * Tests the sample-info report for a SET's items. It covers size formatting, report kinds and the
 * Pa4X-generation check, and items_info. items_info turns each chosen item into rows of the user
 * sounds it uses, through two hooks: a ref reader that lists an item's sound references and a
 * sample sizer that gives a sound's sample bytes. Those rows feed totals and report_text, which
 * can also name a second set that holds the same sounds. The hooks stay set after a test ends, so
 * every test that sets them uses the fixture below, which clears them.
 */
#include "vantor/sample_info.h"

#include <gtest/gtest.h>

namespace vantor::sample_info {
namespace {

// Builds a shared entry; items_info and the hooks receive entries by pointer.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string cat) {
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat)});
}

// Every bank here has a file path and model PA4X, so the set counts as Pa4X family and the bank
// counts as one on disk.
std::shared_ptr<BankFile> bank(std::string file, std::string cat, std::vector<std::shared_ptr<Entry>> entries) {
  return std::make_shared<BankFile>(BankFile{.filename = std::move(file),
                                             .cat = std::move(cat),
                                             .filepath = "/x",
                                             .model = "PA4X",
                                             .entries = std::move(entries)});
}

// Restores the default reader and sizer after each test.
class SampleInfoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_ref_reader({});
    set_sample_sizer({});
  }
};

// Negative sizes show as 0 B and sizes below 1024 as whole bytes; KB has one decimal and MB and GB
// have two. For example, 1536 is 1.5 × 1024, which gives "1.5 KB".
TEST(SampleInfoSizes, size_texts_follow_the_units) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 B"},           {-5, "0 B"},           {1023, "1023 B"},
      {1024, "1.0 KB"},     {1536, "1.5 KB"},      {1048576, "1.00 MB"},
      {1572864, "1.50 MB"}, {int64_t{3} << 30, "3.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(fmt_pa_size(bytes), text) << bytes;
  // An unknown size shows as a dash, and a known one is formatted as by fmt_pa_size.
  EXPECT_EQ(size_text(std::nullopt), "—");
  EXPECT_EQ(size_text(2048), "2.0 KB");
}

TEST(SampleInfoSizes, kinds_and_generations) {
  // Only the STY category gets the style heading; an unknown category falls back to the plain
  // heading.
  EXPECT_EQ(kind_for("STY"), "STYLE SOUND REPORT");
  EXPECT_EQ(kind_for("XYZ"), "SOUND REPORT");
  // Of the models tried, only PA4X counts, and an empty model does not.
  EXPECT_TRUE(_g14(SetStore{.model = "PA4X"}));
  EXPECT_FALSE(_g14(SetStore{.model = "PA5X"}));
  EXPECT_FALSE(_g14(SetStore{.model = ""}));
}

TEST_F(SampleInfoTest, references_resolve_to_user_sounds_once_each) {
  SetStore s{.name = "A.SET", .model = "PA4X"};
  auto warm = entry("Warm Pad", 1, "PCG");
  auto lead = entry("Lead", 2, "PCG");
  auto sounds = bank("USER01.PCG", "PCG", {warm, lead});
  auto style = entry("Pop", 3, "STY");
  auto styles = bank("USER01.STY", "STY", {style});
  s.banks = {styles, sounds};
  // The key of the set's only user sound bank, USER01.PCG, so the references below can point into
  // it.
  const auto key = s.user_sound_banks().begin()->first;

  // The reader gets the style entry and the set's model and answers with references given as bank
  // key, program number and track.
  set_ref_reader([key](const Entry& e, const std::string& model) {
    EXPECT_EQ(e.name, "Pop");
    EXPECT_EQ(model, "PA4X");
    // Program n maps to slot n + 1, so program 0 is Warm Pad at slot 1 and program 1 is Lead at
    // slot 2. A repeat on the same track is dropped, and so are the factory reference and program
    // 9, which matches no entry. The same sound on another track gives a row of its own.
    return std::vector<SoundRef>{{key.first, key.second, 0, "DRUM"},
                                 {key.first, key.second, 0, "DRUM"},  // the same again
                                 {0, 0, 5, "BASS"},                    // a factory sound
                                 {key.first, key.second, 1, "BASS"},
                                 {key.first, key.second, 0, "ACC1"},  // Warm Pad on a second track
                                 {key.first, key.second, 9, "ACC2"}};  // an empty program
  });
  // Lead's size is unknown, so its row keeps nullopt; every other sound counts 1000 bytes.
  set_sample_sizer([](const SetStore&, const BankFile&, const Entry& sound) -> std::optional<int64_t> {
    if (sound.name == "Lead") return std::nullopt;
    return 1000;
  });

  // A second set whose USER01.PCG holds a Lead at another slot; only Lead's row has its last field
  // true.
  SetStore other{.name = "B.SET", .model = "PA4X"};
  other.banks = {bank("USER01.PCG", "PCG", {entry("Lead", 7, "PCG")})};

  const auto infos = items_info(s, styles.get(), {style}, &other);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].cat, "STY");
  EXPECT_EQ(infos[0].item, "Pop");
  EXPECT_EQ(infos[0].bank, "USER01.STY");
  EXPECT_EQ(infos[0].slot, 3);
  // Each row's location is the bank stem followed by the slot number padded to three digits, as in
  // USER01-001.
  const std::vector<SoundRow> want = {
      {"DRUM", "Warm Pad", "USER01-001", 1000, false},
      {"BASS", "Lead", "USER01-002", std::nullopt, true},
      {"ACC1", "Warm Pad", "USER01-001", 1000, false},
  };
  EXPECT_EQ(infos[0].rows, want);
  // Warm Pad counts once; the unknown size adds nothing.
  EXPECT_EQ(totals(infos), (std::pair<int64_t, int64_t>{1000, 2}));

  // The report gives the item's name with the style heading, names the other set, and counts rows,
  // so Warm Pad counts twice here.
  const std::string report = report_text(s, infos, &other, "Pop");
  EXPECT_NE(report.find("Pop - STYLE SOUND REPORT"), std::string::npos);
  EXPECT_NE(report.find("Exists in: B.SET"), std::string::npos);
  EXPECT_NE(report.find("Sound Count: 3"), std::string::npos);
}

// Here the hooks are left unset.
TEST_F(SampleInfoTest, a_sound_links_to_itself_and_nothing_is_known_without_readers) {
  SetStore s{.name = "A.SET", .model = "PA4X"};
  auto warm = entry("Warm Pad", 4, "PCG");
  auto sounds = bank("USER02.PCG", "PCG", {warm});
  auto style = entry("Pop", 1, "STY");
  auto styles = bank("USER01.STY", "STY", {style});
  s.banks = {styles, sounds};

  // A sound item lists itself as a SOUND row. Its size is unknown, and its last field is nullopt
  // because no other set is given.
  auto infos = items_info(s, sounds.get(), {warm}, nullptr);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].rows, (std::vector<SoundRow>{{"SOUND", "Warm Pad", "USER02-004", std::nullopt, std::nullopt}}));
  // With no reader set, a style yields no rows; passing the set itself as the other set changes
  // nothing.
  EXPECT_TRUE(items_info(s, styles.get(), {style}, &s)[0].rows.empty());
  // A style without user sounds gets the "No User Sounds" text in its report.
  EXPECT_NE(report_text(s, items_info(s, styles.get(), {style}, nullptr), nullptr, "Pop").find("No User Sounds"),
            std::string::npos);
}

}  // namespace
}  // namespace vantor::sample_info
