/*
 * Pins the model tables against literal cases. It covers turning free-form keyboard names into
 * canonical ids, mapping ids to a generation group and a family set, and per-category slot and
 * bank counts. It also covers bank file-name normalization, reading the bank number from a file
 * name, the folder-format flag and the category captions. Each test walks a table of inputs and
 * compares them with expected values, so a change to a table in the header shows up here as a
 * named failing case.
 */
#include "vantor/models.h"

#include <string>

#include <gtest/gtest.h>

namespace vantor::models {
namespace {

TEST(models_test, norm_model_accepts_any_written_form) {
  struct Case {
    const char* name;
    const char* id;
  };
  // The cases expect upper-casing, removal of spaces, a dropped leading "Korg " and a dropped dash
  // suffix such as "-76". "Oriental" is dropped while "Pro" and "LE" stay part of the id. Blank,
  // incomplete or unknown names such as "PA", "PA9000" or "61" yield the empty string.
  const Case cases[] = {
      {"PA4X", "PA4X"},           {"pa 4x", "PA4X"},
      {"Pa3X Le", "PA3XLE"},      {"Pa3X", "PA3X"},
      {"microArranger", "MICROARRANGER"}, {"Micro Arranger", "MICROARRANGER"},
      {"pa50sd", "PA50SD"},       {"PA50", "PA50"},
      {"PA500", "PA500"},         {"Pa588", "PA588"},
      {"Pa600QT", "PA600QT"},     {"Pa2X Pro", "PA2XPRO"},
      {"Korg Pa4X-76", "PA4X"},   {"Pa4X Oriental", "PA4X"},
      {"PA5X-88", "PA5X"},        {"  pa1000 ", "PA1000"},
      {"", ""},                   {"   ", ""},
      {"PA", ""},                 {"PA9000", ""},
      {"Triton", ""},             {"61", ""},
  };
  // The name is printed in quotes so that a failing whitespace-only case can be read in the
  // message.
  for (const auto& c : cases) EXPECT_EQ(norm_model(c.name), c.id) << '"' << c.name << '"';
  // A null C string must give the empty id rather than crash, and the std::string overload must
  // agree with the char pointer one.
  EXPECT_EQ(norm_model(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(norm_model(std::string("pa 4x")), "PA4X");
}

TEST(models_test, every_model_id_is_canonical_and_has_a_generation) {
  for (auto id : MODEL_IDS) {
    // Every table id must already be a fixed point of normalization, or lookups by normalized name
    // would miss it.
    EXPECT_EQ(norm_model(id), id);
    // Valid groups run from 1 to 5, which leaves 0 free to mean unknown, as the checks after the
    // loop show.
    EXPECT_GE(model_group(id), 1) << id;
    EXPECT_LE(model_group(id), 5) << id;
  }
}

TEST(models_test, families_and_generations) {
  struct Case {
    const char* id;
    int group;
    bool g1, pa1x, g2, pa500, g3;
  };
  // Each row has at most one family flag set. Group 1 ids fall in G1_BASIC or PA1X_FAMILY, group 2
  // ids in G2_BANK_FAMILY or PA500_FAMILY, and group 3 ids in G3_MODELS. Groups 4 and 5 are in
  // none of the five sets.
  const Case cases[] = {
      {"PA80", 1, true, false, false, false, false},     {"MICROARRANGER", 1, true, false, false, false, false},
      {"PA1XPRO", 1, false, true, false, false, false},  {"PA800", 2, false, false, true, false, false},
      {"PA55TR", 2, false, false, true, false, false},   {"PA588", 2, false, false, false, true, false},
      {"PA3XLE", 3, false, false, false, false, true},   {"PA600QT", 3, false, false, false, false, true},
      {"PA4X", 4, false, false, false, false, false},    {"PA700", 4, false, false, false, false, false},
      {"PA1000", 4, false, false, false, false, false},  {"PA5X", 5, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model_group(c.id), c.group) << c.id;
    EXPECT_EQ(G1_BASIC.contains(c.id), c.g1) << c.id;
    EXPECT_EQ(PA1X_FAMILY.contains(c.id), c.pa1x) << c.id;
    EXPECT_EQ(G2_BANK_FAMILY.contains(c.id), c.g2) << c.id;
    EXPECT_EQ(PA500_FAMILY.contains(c.id), c.pa500) << c.id;
    EXPECT_EQ(G3_MODELS.contains(c.id), c.g3) << c.id;
  }
  EXPECT_EQ(model_group(""), 0);
  EXPECT_EQ(model_group("PA"), 0);
  // model_group normalizes its argument first, so the spaced lower-case form still finds group 4.
  EXPECT_EQ(model_group("pa 4x"), 4);
}

TEST(models_test, slot_and_bank_counts) {
  // STY, PRF and PCG must have a positive slot count for every model; PAD is the only category
  // allowed to be absent.
  for (auto id : MODEL_IDS)
    for (auto cat : {"STY", "PRF", "PCG"}) EXPECT_GT(slots_for_cat(cat, id), 0) << cat << " " << id;
  // The G1 basic keyboards have no pads; the tables give no number then.
  EXPECT_EQ(slots_for_cat("PAD", "PA80"), 0);
  EXPECT_GT(slots_for_cat("PAD", "PA1X"), 0);
  // An unknown model or category yields 0 instead of throwing.
  EXPECT_EQ(slots_for_cat("STY", "PA9000"), 0);
  EXPECT_EQ(slots_for_cat("XYZ", "PA4X"), 0);
  EXPECT_GT(SLOTS_PER_BANK, 0);

  // The structured binding checks that BankCounts has exactly five fields. "Pa700" shows the
  // lookup normalizes, and an unknown name gives a value-initialized BankCounts.
  const auto [s, p, d, u, k] = bank_counts_for_model("PA4X");
  EXPECT_EQ((BankCounts{s, p, d, u, k}), (BankCounts{3, 11, 10, 6, 3}));
  EXPECT_EQ(bank_counts_for_model("Pa700"), (BankCounts{12, 9, 10, 4, 2}));
  EXPECT_EQ(bank_counts_for_model("unknown"), BankCounts{});
}

TEST(models_test, bank_file_names_compare_case_blind_but_keep_aliases_apart) {
  EXPECT_EQ(norm_bank_filename("user01.pcg"), norm_bank_filename("USER01.PCG"));
  EXPECT_EQ(norm_bank_filename("Bank18.Sty"), norm_bank_filename("BANK18.STY"));
  // Only the part after the last slash or backslash is kept, trailing spaces are trimmed, and the
  // result is upper-cased. Distinct names never merge, so USERDK and USERDK01 stay apart, as do
  // different extensions.
  EXPECT_EQ(norm_bank_filename("STYLE/bank01.sty"), "BANK01.STY");
  EXPECT_EQ(norm_bank_filename("STYLE\\BANK01.STY "), "BANK01.STY");
  EXPECT_NE(norm_bank_filename("USERDK.PCG"), norm_bank_filename("USERDK01.PCG"));
  EXPECT_NE(norm_bank_filename("USER01.STY"), norm_bank_filename("BANK18.STY"));
  EXPECT_NE(norm_bank_filename("USER01.PCG"), norm_bank_filename("USER01.STY"));
}

TEST(models_test, bank_byte_for_filename_reads_the_bank_number) {
  struct Case {
    const char* file;
    int byte;
  };
  // The byte is the number in the name minus one: BANK05 gives 4 and USER03 gives 2. BANK00 clamps
  // to 0 rather than -1, and a name without a number gives 0. A digit run beyond int64 saturates
  // and then clamps to 255.
  const Case cases[] = {
      {"BANK01.STY", 0},  {"bank05.sty", 4},  {"USER03.PCG", 2}, {"BANK00.STY", 0},
      {"USERDK.PCG", 0},  {"MYBANK", 0},      {"A7.B.PCG", 0},   {"SOUND/USER02.PCG", 1},
      {"USER99999999999999999999.PCG", 255},
  };
  for (const auto& c : cases) EXPECT_EQ(bank_byte_for_filename(c.file), c.byte) << c.file;
}

TEST(models_test, group_format_and_captions) {
  // Only PA5X uses the "tree" folder format; case does not matter, and an empty model gives "".
  EXPECT_EQ(group_format("PA5X"), "tree");
  EXPECT_EQ(group_format("pa5x"), "tree");
  EXPECT_NE(group_format("PA4X"), "tree");
  EXPECT_NE(group_format("PA80"), "tree");
  EXPECT_EQ(group_format(""), "");

  // Exactly four category codes exist, each with a nonempty caption that cat_label returns
  // unchanged.
  ASSERT_EQ(CATEGORIES.size(), 4u);
  for (auto code : CATEGORIES) {
    ASSERT_TRUE(CAT_LABEL.contains(code)) << code;
    EXPECT_FALSE(CAT_LABEL.at(code).empty());
    EXPECT_EQ(cat_label(code), CAT_LABEL.at(code));
  }
  // cat_label falls back to the code itself where CAT_LABEL.at throws.
  EXPECT_EQ(cat_label("XYZ"), "XYZ");
  EXPECT_THROW(CAT_LABEL.at("XYZ"), std::out_of_range);
}

}  // namespace
}  // namespace vantor::models
