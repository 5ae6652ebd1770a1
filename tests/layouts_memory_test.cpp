// Memory figures: tiers, model tables, the figures of a SET, their texts and
// the gauge colours.

#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantor/layouts.h"
#include "vantor/set_store.h"

namespace vantor::layouts {
namespace {

// A global C++ locale whose decimal point is a comma and whose thousands
// separator is a full stop: the memory texts must not follow it.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // "\3" groups digits in threes, so 1234.5 prints as 1.234,5 once this facet is in force.
  std::string do_grouping() const override { return "\3"; }
};

// Fixture for tests whose expected texts use a full stop for decimals and commas for grouping;
// installing the opposite global locale shows the formatting does not read it.
class layouts_comma_locale : public ::testing::Test {
 protected:
  void SetUp() override {
    // std::locale::global returns the locale it replaces, kept for TearDown; the new locale takes
    // ownership of the facet created with new.
    saved_ = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    std::ostringstream probe;
    probe << 1234.5;
    // Guards against a run where the facet did not take effect, which would let the later tests
    // pass without proving anything.
    ASSERT_EQ(probe.str(), "1.234,5");  // the locale is in force
  }
  void TearDown() override { std::locale::global(saved_); }

 private:
  std::locale saved_;
};

// Dereferences the catalogue lookup without a check, so it may only be called with keys the
// catalogue holds.
const ModelLayout& lay(std::string_view key) { return *catalogue().find(key); }

// ---------------------------------------------------------------------------
// Tiers and model tables

TEST(layouts_tiers, the_eleven_tiers_in_list_order) {
  struct Row {
    std::string label;
    int mb;
    int64_t total;
    std::string os;
  };
  // Most totals are mb × 1,048,576 (32 → 33,554,432); the first tier holds 6,914,048, the second
  // exactly twice that, and the 1536 tier is 825 bytes short of 1536 × 1,048,576. Only the last
  // two tiers carry an OS text.
  const Row rows[] = {
      {"[8 MB] | PA80", 8, 6914048, ""},
      {"[16 MB] | PA80", 16, 13828096, ""},
      {"[32 MB] | PA1X / PA300", 32, 33554432, ""},
      {"[64 MB] | PA800", 64, 67108864, ""},
      {"[96 MB] | PA600", 96, 100663296, ""},
      {"[128 MB] | PA2X/3X/700", 128, 134217728, ""},
      {"[192 MB] | PA900", 192, 201326592, ""},
      {"[256 MB]", 256, 268435456, ""},
      {"[480 MB] | PA1000", 480, 503316480, ""},
      {"[400 MB] | PA4X", 400, 419430400, "OS v1.2.x"},
      {"[1.5 GB] | PA4X OS Next", 1536, 1610611911, "OS v3 NeXT"},
  };
  const auto& t = memory_tables();
  ASSERT_EQ(t.MEMORY_TIERS.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const MemoryTier expected{rows[i].label, rows[i].mb, rows[i].total, rows[i].os};
    EXPECT_EQ(t.MEMORY_TIERS[i], expected) << i;
    // Each tier is also found by its MB figure and by its exact label.
    EXPECT_EQ(t.TIER_BY_MB.at(rows[i].mb), expected);
    EXPECT_EQ(tier_by_label(rows[i].label), expected);
  }
  EXPECT_EQ(t.TIER_BY_MB.size(), 11u);
  EXPECT_FALSE(t.TIER_BY_MB.contains(0));
  // Label lookup is case-sensitive, and an empty label finds nothing.
  EXPECT_EQ(tier_by_label("[256 mb]"), std::nullopt);
  EXPECT_EQ(tier_by_label(""), std::nullopt);
  EXPECT_EQ(t.PA4X_OS_FOR_TIER.at(400), "OS v1.2.x");
  EXPECT_EQ(t.PA4X_OS_FOR_TIER.at(1536), "OS v3 NeXT");
  // No model is listed as lacking sample memory, and a single model has a fixed total instead of
  // tiers.
  EXPECT_TRUE(t.NO_SAMPLE_RAM.empty());
  EXPECT_EQ(t.FIXED_TOTAL.size(), 1u);
  EXPECT_EQ(t.FIXED_TOTAL.at("PA5X"), 4294967296);
}

// Per model: default tier, largest tier, total without a tier, sample cap and
// pre-load buffer (through the figures of a SET without samples).
TEST(layouts_tiers, per_model_figures) {
  struct Row {
    std::string model;
    int def, max;
    int64_t total, cap, preload;
  };
  // def and max are the default and largest tier in MB, 0 for the model without tiers; total is
  // what effective_total gives with no tier; cap is the sample count limit and preload the
  // pre-load buffer size, 0 for two models.
  const Row rows[] = {
      {"PA80", 8, 16, 13828096, 12672, 4194304},
      {"PA60", 8, 16, 13828096, 12672, 4194304},
      {"PA50", 8, 16, 13828096, 12672, 4194304},
      {"PA50SD", 8, 16, 13828096, 12672, 4194304},
      {"MICROARRANGER", 8, 16, 13828096, 12672, 4194304},
      {"PA1X", 32, 32, 33554432, 12672, 8388608},
      {"PA1XPRO", 32, 32, 33554432, 12672, 8388608},
      {"PA300", 32, 32, 33554432, 12672, 8388608},
      {"PA800", 64, 64, 67108864, 12672, 50331648},
      {"PA55TR", 64, 64, 67108864, 12672, 50331648},
      {"PA2X", 128, 256, 268435456, 12672, 50331648},
      {"PA2XPRO", 128, 256, 268435456, 12672, 50331648},
      {"PA700", 128, 128, 134217728, 15048, 50331648},
      {"PA600", 96, 96, 100663296, 12672, 16777216},
      {"PA600QT", 96, 96, 100663296, 12672, 16777216},
      {"PA900", 192, 192, 201326592, 12672, 33554432},
      {"PA3XLE", 192, 192, 201326592, 12672, 33554432},
      {"PA3X", 256, 256, 268435456, 12672, 50331648},
      {"PA1000", 480, 480, 503316480, 15048, 100663296},
      {"PA4X", 1536, 1536, 1610611911, 15048, 314572800},
      {"PA500", 8, 16, 6914048, 12672, 0},
      {"PA588", 8, 16, 6914048, 12672, 0},
      {"PA5X", 0, 0, 4294967296, 53130, 440401920},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.model);
    EXPECT_EQ(default_mem_tier(r.model), r.def);
    EXPECT_EQ(max_mem_tier(r.model), r.max);
    EXPECT_EQ(effective_total(r.model), r.total);
    const ModelLayout& l = lay(r.model);
    EXPECT_EQ(l.sample_cap, r.cap);
    // A tier of 0 asks for no tier, so the totals compared are the model's own.
    const MemoryInfo m = memory_info(nullptr, l, 0);
    EXPECT_EQ(m.preload_cap, r.preload);
    EXPECT_EQ(m.total, r.total);
    EXPECT_EQ(m.sample_cap, r.cap);
  }
  // Model names are trimmed and matched without case; unknown or empty names give 0.
  EXPECT_EQ(default_mem_tier(" pa2x "), 128);
  EXPECT_EQ(default_mem_tier("XYZ"), 0);
  EXPECT_EQ(default_mem_tier(""), 0);
  EXPECT_EQ(max_mem_tier("XYZ"), 0);
}

TEST(layouts_tiers, which_tiers_a_model_accepts) {
  struct Case {
    std::string model;
    int mb;
    bool allowed;
  };
  // An empty, partial or unknown model accepts any tier; the model without tiers accepts none, not
  // even 0; for a tiered model the tier must be one it allows, so 96 fails where 256 passes.
  const Case cases[] = {
      {"", 999, true},     {"PA", 999, true},   {"XYZ", 999, true},  {"PA5X", 0, false},   {"PA5X", 8, false},
      {"PA2X", 96, false}, {"PA2X", 256, true}, {"pa2x", 256, true}, {" PA4X", 400, true}, {"PA4X", 128, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mem_tier_allowed(c.model, c.mb), c.allowed) << c.model << " " << c.mb;
}

TEST(layouts_tiers, effective_totals) {
  struct Case {
    std::string model;
    int tier;
    std::string os;
    int64_t total;
  };
  // Tier 16 on two models gives 15,302,656 rather than the table's 13,828,096, while tier 8 and
  // their tier 0 give 6,914,048. For the OS-dependent model, tier 0 with exactly "OS v1.2.x"
  // selects the 400 MB total and other OS texts the default; an explicit 400 tier outranks the OS
  // text. Unknown models fall back to 536,870,912 (512 × 1,048,576) unless a tier is given.
  const Case cases[] = {
      {"PA500", 16, "", 15302656},
      {"PA588", 16, "", 15302656},
      {"pa500", 16, "", 15302656},
      {"PA500", 8, "", 6914048},
      {"PA500", 0, "", 6914048},
      {"PA2X", 8, "", 6914048},
      {"PA4X", 0, "OS v1.2.x", 419430400},
      {"PA4X", 0, "", 1610611911},
      {"PA4X", 0, "OS v3 NeXT", 1610611911},
      {"PA4X", 0, "os v1.2.x", 1610611911},
      {"PA4X", 400, "OS v3 NeXT", 419430400},
      {"PA4X", 999, "OS v1", 419430400},
      {"PA80", 0, "", 13828096},
      {"PA2X", 0, "", 268435456},
      {"PA3X", 0, "", 268435456},
      {"PA800", 0, "", 67108864},
      {"PA5X", 0, "", 4294967296},
      {"PA1000", 0, "", 503316480},
      {"", 0, "", 536870912},
      {"XYZ", 0, "", 536870912},
      {"XYZ", 128, "", 134217728},
  };
  for (const auto& c : cases)
    EXPECT_EQ(effective_total(c.model, c.tier, c.os), c.total) << c.model << " " << c.tier << " '" << c.os << "'";
}

TEST_F(layouts_comma_locale, memory_tags) {
  struct Case {
    std::string model;
    int tier;
    int64_t total;
    std::string tag;
  };
  // A nonzero tier gives that tier's label whatever the model. For the unnamed models the size
  // follows the upper-cased model, "PA" when empty: below 1 GiB whole MB with the fraction dropped
  // (1,073,741,823 gives 1023), from 1 GiB one decimal without a trailing .0 (2,684,354,560 /
  // 1,073,741,824 = 2.5).
  const Case cases[] = {
      {"PA4X", 16, 0, "[16 MB] | PA80"},
      {"PA2X", 128, 0, "[128 MB] | PA2X/3X/700"},
      {"PA80", 0, 999999999999, "[8 MB] | PA80"},
      {"microarranger", 0, 0, "[8 MB] | MICROARRANGER"},
      {"PA5X", 0, 4294967296, "[4 GB] | PA5X"},
      {"PA4X", 0, 1610611911, "[1.5 GB] | PA4X"},
      {" pa4x ", 0, 1610611911, "[1.5 GB] | PA4X"},
      {"PA500", 0, 6914048, "[6 MB] | PA500"},
      {"", 0, 536870912, "[512 MB] | PA"},
      {"X", 0, 1342177280, "[1.2 GB] | X"},  // 1.25 GB: the tie goes to the even digit
      {"X", 0, 2104533975, "[2 GB] | X"},    // 1.96 GB: within 0.05 of 2
      {"X", 0, 1073741823, "[1023 MB] | X"},
      {"X", 0, 1073741824, "[1 GB] | X"},
      {"X", 0, 2684354560, "[2.5 GB] | X"},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_tag(c.model, c.tier, c.total), c.tag) << c.model << " " << c.total;
}

// ---------------------------------------------------------------------------
// Byte and size texts

TEST_F(layouts_comma_locale, worked_examples) {
  struct Row {
    int64_t count;
    std::string bytes, short_text, preload;
  };
  // fmt_bytes writes the grouped count, two spaces and the short text in brackets; zero and any
  // negative count, even the minimum, give "0 B". Below 1,024,000 bytes the short text is whole KB
  // with ties to even: 2,560 / 1,024 = 2.5 gives 2, 3,584 / 1,024 = 3.5 gives 4. fmt_preload keeps
  // two decimals below 10 KB: 2,519 / 1,024 = 2.46.
  const Row rows[] = {
      {0, "0 B", "0 B", "0 B"},
      {-1, "0 B", "0 B", "0 B"},
      {std::numeric_limits<int64_t>::min(), "0 B", "0 B", "0 B"},
      {1, "1  [0 KB]", "0 KB", "0.00 KB"},
      {2519, "2,519  [2 KB]", "2 KB", "2.46 KB"},
      {2560, "2,560  [2 KB]", "2 KB", "2.50 KB"},
      {3584, "3,584  [4 KB]", "4 KB", "3.50 KB"},
      {248832, "248,832  [243 KB]", "243 KB", "243 KB"},
      {1023999, "1,023,999  [1000 KB]", "1000 KB", "1000 KB"},
      {1024000, "1,024,000  [0.98 MB]", "0.98 MB", "0.98 MB"},
      {6914048, "6,914,048  [6.59 MB]", "6.59 MB", "6.59 MB"},
      {10485760, "10,485,760  [10.0 MB]", "10.0 MB", "10.0 MB"},
      {15302656, "15,302,656  [14.6 MB]", "14.6 MB", "14.6 MB"},
      {134217728, "134,217,728  [128 MB]", "128 MB", "128 MB"},
      {1073741823, "1,073,741,823  [1024 MB]", "1024 MB", "1024 MB"},
      {1073741824, "1,073,741,824  [1.00 GB]", "1.00 GB", "1.00 GB"},
      {1610611911, "1,610,611,911  [1.50 GB]", "1.50 GB", "1.50 GB"},
      {161061273600, "161,061,273,600  [150.00 GB]", "150.00 GB", "150.00 GB"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.count);
    EXPECT_EQ(fmt_bytes(r.count), r.bytes);
    EXPECT_EQ(fmt_short(r.count), r.short_text);
    EXPECT_EQ(fmt_preload(r.count), r.preload);
    // fmt_size and fmt_mb are expected to match fmt_bytes and fmt_short on every row.
    EXPECT_EQ(fmt_size(r.count), fmt_bytes(r.count));
    EXPECT_EQ(fmt_mb(r.count), fmt_short(r.count));
  }
}

TEST_F(layouts_comma_locale, thresholds_the_value_just_below_and_ties) {
  struct Case {
    int64_t count;
    std::string short_text;
  };
  // For MB and GB the digits depend on the value before rounding: two decimals below 10, one below
  // 100, none above. 10,485,759 is 9.99999 MB, so it keeps two decimals and rounds to 10.00, while
  // exactly 10,485,760 gives 10.0. GB starts at 1,073,741,824, so one byte less is 1024 MB.
  const Case cases[] = {
      {1024000, "0.98 MB"},
      {1023999, "1000 KB"},
      {10485760, "10.0 MB"},
      {10485759, "10.00 MB"},
      {104857600, "100 MB"},
      {104857599, "100.0 MB"},
      {1073741824, "1.00 GB"},
      {1073741823, "1024 MB"},
      {512, "0 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {3584, "4 KB"},
      {1024 * 1024 * 2 + 5242, "2.00 MB"},  // 2.005 MB as a double lies below the tie
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_short(c.count), c.short_text) << c.count;
  struct Pre {
    int64_t count;
    std::string text;
  };
  // fmt_preload applies the same digit rule to KB: 10,239 / 1,024 = 9.999 gives 10.00 KB, 10,240
  // gives 10.0 KB and 102,400 gives 100 KB; 2,055,208 / 1,048,576 is 1.96 MB.
  const Pre pre[] = {{10239, "10.00 KB"},  {10240, "10.0 KB"},   {102399, "100.0 KB"}, {102400, "100 KB"},
                     {1023999, "1000 KB"}, {2055208, "1.96 MB"}, {16384, "16.0 KB"}};
  for (const auto& c : pre) EXPECT_EQ(fmt_preload(c.count), c.text) << c.count;
}

// ---------------------------------------------------------------------------
// Memory figures of a SET

std::shared_ptr<set_store::SetStore> set_with(std::vector<std::pair<std::string, int64_t>> files) {
  // Builds a SET named S whose samples get numbered paths MULTISMP/1, MULTISMP/2 and so on, with
  // the given kind and size; nothing else is filled in.
  auto s = std::make_shared<set_store::SetStore>();
  s->name = "S";
  int i = 0;
  for (auto& [kind, size] : files) {
    const std::string path = "MULTISMP/" + std::to_string(++i);
    s->samples.push_back({.path = path, .relpath = path, .kind = kind, .size = size});
  }
  return s;
}

TEST(layouts_memory_info, estimates_and_exact_usage) {
  const ModelLayout& pa4x = lay("PA4X");
  // No SET: nothing used, not approximate, and the computing flag passed in is kept.
  const MemoryInfo none = memory_info(nullptr, pa4x, std::nullopt, {.computing = true});
  EXPECT_EQ(none.used, 0);
  EXPECT_EQ(none.sample_count, 0);
  EXPECT_FALSE(none.approximate);
  EXPECT_TRUE(none.computing);
  // An empty shared pointer must behave exactly like nullptr.
  EXPECT_EQ(memory_info(std::shared_ptr<set_store::SetStore>{}, pa4x), memory_info(nullptr, pa4x));

  const auto s = set_with({{"PCM", 1000}, {"PCM", 3000}, {"KMP", 500}, {"WAV", 999}, {"pcm", 7}});
  const MemoryInfo est = memory_info(s, pa4x);
  // Without measured usage the estimate sums PCM and KMP sizes and counts only PCM samples: 1,000
  // + 3,000 + 500 = 4,500 used, 2 samples; WAV and lower-case pcm are ignored.
  EXPECT_EQ(est.used, 4500);
  EXPECT_EQ(est.sample_count, 2);
  EXPECT_TRUE(est.approximate);
  EXPECT_FALSE(est.computing);
  // The raw-pointer overload must give the same result.
  EXPECT_EQ(memory_info(s.get(), pa4x), est);

  const formats::pcm::Usage usage{.used = 8192, .sample_count = 2, .noref = 1, .preload = 4096};
  // Measured usage replaces the estimate, is exact and clears computing even though computing was
  // asked for.
  const MemoryInfo exact = memory_info(s, pa4x, std::nullopt, {.usage = usage, .computing = true});
  EXPECT_EQ(exact.used, 8192);
  EXPECT_EQ(exact.sample_count, 2);
  EXPECT_EQ(exact.noref, 1);
  EXPECT_EQ(exact.preload, 4096);
  EXPECT_FALSE(exact.approximate);
  EXPECT_FALSE(exact.computing);

  // Usage with used 0 counts as not yet measured: the estimate stays, its noref is dropped and
  // computing remains set.
  const MemoryInfo not_ready =
      memory_info(s, pa4x, std::nullopt, {.usage = formats::pcm::Usage{.used = 0, .noref = 5}, .computing = true});
  EXPECT_EQ(not_ready.used, 4500);
  EXPECT_EQ(not_ready.noref, 0);
  EXPECT_TRUE(not_ready.computing);
  EXPECT_TRUE(not_ready.approximate);
}

TEST(layouts_memory_info, model_tier_and_total) {
  // A generic layout with an empty key shows the model as PA, the 512 MiB fall-back total, a
  // pre-load cap of 48 × 1,048,576 = 50,331,648, no tier, and counts as compatible.
  ModelLayout empty_generic{
      .key = "", .target_label = "", .models = {""}, .sample_cap = DEFAULT_SAMPLE_CAP, .generic = true};
  const MemoryInfo g = memory_info(nullptr, empty_generic);
  EXPECT_EQ(g.model, "PA");
  EXPECT_EQ(g.total, 536870912);
  EXPECT_EQ(g.preload_cap, 50331648);
  EXPECT_EQ(g.tier, std::nullopt);
  EXPECT_TRUE(g.compatible);
  // An unknown model resolves to a generic layout with the same PA model text.
  EXPECT_EQ(memory_info(nullptr, *layout_for_model("XYZ")).model, "PA");

  const ModelLayout& pa4x = lay("PA4X");
  // With no tier given the default tier applies, so the total comes from it and the OS text has no
  // effect.
  const MemoryInfo def = memory_info(nullptr, pa4x, std::nullopt, {.os_ver = "OS v1.2.x"});
  ASSERT_TRUE(def.tier);
  EXPECT_EQ(def.tier->mb, 1536);
  EXPECT_EQ(def.tier_mb, 1536);
  EXPECT_EQ(def.total, 1610611911);
  // Tier 0 means no tier: tier is empty, tier_mb is 0, and the OS text then picks the 400 MB
  // total.
  const MemoryInfo zero = memory_info(nullptr, pa4x, 0, {.os_ver = "OS v1.2.x"});
  EXPECT_EQ(zero.tier, std::nullopt);
  EXPECT_EQ(zero.tier_mb, 0);
  EXPECT_EQ(zero.total, 419430400);
  EXPECT_EQ(zero.os_ver, "OS v1.2.x");

  // A tier the model does not accept still sets the total from the tier table but marks the
  // figures incompatible.
  const MemoryInfo pa2x = memory_info(nullptr, lay("PA2X"), 96);
  EXPECT_EQ(pa2x.total, 100663296);
  EXPECT_FALSE(pa2x.compatible);
  EXPECT_TRUE(memory_info(nullptr, lay("PA2X"), 256).compatible);
  // Tier 16 on these models takes their own total and no pre-load buffer.
  for (auto id : {"PA500", "PA588"}) {
    const MemoryInfo m = memory_info(nullptr, lay(id), 16);
    EXPECT_EQ(m.total, 15302656) << id;
    EXPECT_EQ(m.preload_cap, 0) << id;
  }
  // The model with a fixed total has no tier and counts as compatible.
  const MemoryInfo pa5x = memory_info(nullptr, lay("PA5X"));
  EXPECT_EQ(pa5x.tier_mb, 0);
  EXPECT_EQ(pa5x.tier, std::nullopt);
  EXPECT_TRUE(pa5x.compatible);
  EXPECT_EQ(pa5x.total, 4294967296);

  ModelLayout first_tier = lay("PA2X");
  // With the layout's default tier zeroed the test expects tier_mb 64, below the model's usual
  // default of 128.
  first_tier.default_tier_mb = 0;
  EXPECT_EQ(memory_info(nullptr, first_tier).tier_mb, 64);
}

TEST(layouts_memory_info, a_model_without_sample_memory) {
  ModelLayout none = lay("PA500");
  // Marking the layout as having no sample memory must zero every figure and drop the tier, even
  // when usage and a tier are supplied.
  none.no_sample_ram = true;
  const auto s = set_with({{"PCM", 1000}});
  const MemoryInfo m =
      memory_info(s, none, 16, {.usage = formats::pcm::Usage{.used = 10, .sample_count = 1, .noref = 1, .preload = 1}});
  EXPECT_EQ(m.tier, std::nullopt);
  EXPECT_EQ(m.used, 0);
  EXPECT_EQ(m.total, 0);
  EXPECT_EQ(m.sample_count, 0);
  EXPECT_EQ(m.sample_cap, 0);
  EXPECT_FALSE(m.approximate);
  EXPECT_TRUE(m.compatible);
  EXPECT_TRUE(m.no_sample_ram);
  EXPECT_EQ(m.tier_mb, 0);
  EXPECT_EQ(m.noref, 0);
  EXPECT_EQ(m.preload, 0);
  EXPECT_EQ(m.preload_cap, 0);
  EXPECT_EQ(m.model, "PA500");

  EXPECT_EQ(m.used_text(), "0 B");
  EXPECT_EQ(m.total_text(), "No sample RAM");
  // An em dash stands where a figure has no meaning.
  EXPECT_EQ(m.avail_text(), "\u2014");
  EXPECT_EQ(m.main_overlay(), "No sample RAM");
  EXPECT_FALSE(m.avail_negative());
  EXPECT_EQ(m.sample_overlay(), "Sample: \u2014 (PA500 / PA588)");
  EXPECT_EQ(m.preload_overlay(), "preLoadBuffer: \u2014");
  // The badge is the same with or without the target flag.
  EXPECT_EQ(m.badge(true), "PA500  \u00b7  No sample RAM");
  EXPECT_EQ(m.badge(false), "PA500  \u00b7  No sample RAM");
  // No sample RAM keeps avail_negative false even when used exceeds total and the model is
  // changed.
  MemoryInfo over = m;
  over.used = 10;
  over.model = "PA2X";
  EXPECT_FALSE(over.avail_negative());
}

// ---------------------------------------------------------------------------
// Derived figures and texts

MemoryInfo info(std::string model, int64_t used, int64_t total) {
  // Only used, total, the sample cap and the model are set; the rest keeps MemoryInfo's defaults.
  return MemoryInfo{.used = used, .total = total, .sample_cap = 15048, .model = std::move(model)};
}

TEST_F(layouts_comma_locale, derived_figures) {
  struct Case {
    std::string model;
    int64_t used, total;
    int64_t available;
    double fraction;
    bool over, negative;
    std::string used_text, total_text, avail_text, overlay;
  };
  // available is clamped at 0 and fraction at 1 when used exceeds total. avail_negative holds for
  // one model, matched without case, but not for another, and only then does avail_text show
  // 268,435,456 − 268,438,304 = −2,848. These texts have no grouping. Last row: 1,728,512 /
  // 6,914,048 = 0.25.
  const Case cases[] = {
      {"PA4X", 0, 0, 0, 0.0, false, false, "0 B", "0 B", "0 B", "0 B / 0 B"},
      {"PA4X", 1000, 1000, 0, 1.0, false, false, "1000  [1 KB]", "1000  [1 KB]", "0 B", "1 KB / 1 KB"},
      {"PA2X", 268438304, 268435456, 0, 1.0, true, true, "268438304  [256 MB]", "268435456  [256 MB]",
       "-2848  [-2848 bytes]", "256 MB / 256 MB"},
      {"pa2x", 268438304, 268435456, 0, 1.0, true, true, "268438304  [256 MB]", "268435456  [256 MB]",
       "-2848  [-2848 bytes]", "256 MB / 256 MB"},
      {"PA3X", 268438304, 268435456, 0, 1.0, true, false, "268438304  [256 MB]", "268435456  [256 MB]", "0 B",
       "256 MB / 256 MB"},
      {"PA80", 0, 6914048, 6914048, 0.0, false, false, "0 B", "6914048  [6.59 MB]", "6914048  [6.59 MB]",
       "0 B / 6.59 MB"},
      {"PA2X", 1728512, 6914048, 5185536, 0.25, false, false, "1728512  [1.65 MB]", "6914048  [6.59 MB]",
       "5185536  [4.95 MB]", "1.65 MB / 6.59 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " " + std::to_string(c.used) + "/" + std::to_string(c.total));
    const MemoryInfo m = info(c.model, c.used, c.total);
    EXPECT_EQ(m.available(), c.available);
    EXPECT_DOUBLE_EQ(m.fraction(), c.fraction);
    EXPECT_DOUBLE_EQ(m.percent(), c.fraction * 100.0);
    EXPECT_EQ(m.over(), c.over);
    EXPECT_EQ(m.avail_negative(), c.negative);
    EXPECT_EQ(m.used_text(), c.used_text);
    EXPECT_EQ(m.total_text(), c.total_text);
    EXPECT_EQ(m.avail_text(), c.avail_text);
    EXPECT_EQ(m.main_overlay(), c.overlay);
  }
  // label() gives the default tier's label, or the size text when the model has no tier or 0 is
  // passed.
  EXPECT_EQ(memory_info(nullptr, lay("PA2X")).label(), "[128 MB] | PA2X/3X/700");
  EXPECT_EQ(memory_info(nullptr, lay("PA5X")).label(), "[4 GB] | PA5X");
  EXPECT_EQ(memory_info(nullptr, lay("PA4X"), 0).label(), "[1.5 GB] | PA4X");

  // g2_plain drops commas before a two-space bracket and keeps those inside it; with a single
  // space, as in the last case, every comma goes.
  EXPECT_EQ(g2_plain("0 B"), "0 B");
  EXPECT_EQ(g2_plain("6,914,048  [6.59 MB]"), "6914048  [6.59 MB]");
  EXPECT_EQ(g2_plain("1,234  [5,678]"), "1234  [5,678]");
  EXPECT_EQ(g2_plain("1,2 [3,4]"), "12 [34]");
}

TEST(layouts_memory_texts, sample_and_preload_overlays) {
  MemoryInfo m = info("PA4X", 0, 0);
  m.sample_count = 1234;
  // Counts are ungrouped for this model; a nonzero noref appends its count and a zero sample count
  // appends the none-in-SET note.
  EXPECT_EQ(m.sample_overlay(), "Sample: 1234 / 15048");
  m.noref = 3;
  EXPECT_EQ(m.sample_overlay(), "Sample: 1234 / 15048 - No Ref (3)");
  m.sample_count = 0;
  EXPECT_EQ(m.sample_overlay(), "Sample: 0 / 15048  (None in SET)");

  MemoryInfo g2 = info("PA2X", 0, 0);
  g2.sample_count = 1234;
  // This model groups both figures with commas but leaves the noref count plain; smp groups only
  // from 1,000 up.
  EXPECT_EQ(g2.sample_overlay(), "Sample: 1,234 / 15,048");
  g2.noref = 1234;
  EXPECT_EQ(g2.sample_overlay(), "Sample: 1,234 / 15,048 - No Ref (1234)");
  EXPECT_EQ(g2.smp(999), "999");
  EXPECT_EQ(g2.smp(1000), "1,000");
  EXPECT_EQ(m.smp(1000), "1000");
  EXPECT_EQ(m.smp(999), "999");

  // A Translate maps keys to texts and returns unknown keys unchanged; an empty Translate makes
  // the overlays use their English texts.
  const Translate german = [](std::string_view key) -> std::string {
    if (key == "stat_sample_bar") return "Probe:";
    if (key == "stat_sample_noref") return "Ohne Bezug";
    if (key == "none_in_set") return "Keine im SET";
    if (key == "stat_preload_bar") return "Vorlade-Puffer:";
    return std::string(key);
  };
  EXPECT_EQ(g2.sample_overlay(german), "Probe: 1,234 / 15,048 - Ohne Bezug (1234)");
  g2.sample_count = 0;
  EXPECT_EQ(g2.sample_overlay(german), "Probe: 0 / 15,048  (Keine im SET)");
  EXPECT_EQ(g2.sample_overlay(Translate{}), "Sample: 0 / 15,048  (None in SET)");

  MemoryInfo p = info("PA80", 0, 0);
  p.preload = 2519;
  p.preload_cap = 4194304;
  // 2,519 bytes is 2.46 KB and 4,194,304 is exactly 4 MiB, both written in the pre-load format.
  EXPECT_EQ(p.preload_overlay(), "preLoadBuffer: 2.46 KB / 4.00 MB");
  EXPECT_EQ(p.preload_overlay(german), "Vorlade-Puffer: 2.46 KB / 4.00 MB");
  p.preload = 0;
  p.preload_cap = 0;
  // Zero figures give 0 B on both sides.
  EXPECT_EQ(p.preload_overlay(), "preLoadBuffer: 0 B / 0 B");
}

TEST(layouts_memory_texts, badge) {
  struct Case {
    std::string model, os;
    bool target;
    std::string badge;
  };
  // The OS part is added only for one model, its name matched exactly: a text containing next in
  // any case gives OS Next, and "OS v" with a digit gives OS v and that first digit, while "OS V2"
  // with a capital V adds nothing. TARGET and two spaces lead when target is set, even for an
  // empty model, and a trailing LE is written " Le".
  const Case cases[] = {
      {"PA4X", "OS v3 NeXT", true, "TARGET  PA4X \u00b7 OS Next"},
      {"PA4X", "OS v3 NeXT", false, "PA4X \u00b7 OS Next"},
      {"PA4X", "OS v1.2.x", true, "TARGET  PA4X \u00b7 OS v1"},
      {"PA4X", "OS v2.0", false, "PA4X \u00b7 OS v2"},
      {"PA4X", "OS V2", false, "PA4X"},
      {"PA4X", "v1 next", false, "PA4X \u00b7 OS Next"},
      {"PA4X", "", true, "TARGET  PA4X"},
      {"pa4x", "OS v3 NeXT", false, "pa4x"},
      {"PA2X", "OS v1", false, "PA2X"},
      {"PA3XLE", "", true, "TARGET  PA3X Le"},
      {"", "", true, "TARGET  "},
      {"", "", false, ""},
  };
  for (const auto& c : cases) {
    MemoryInfo m = info(c.model, 0, 0);
    m.os_ver = c.os;
    EXPECT_EQ(m.badge(c.target), c.badge) << c.model << " '" << c.os << "'";
  }
  // badge() with no argument is expected to behave as badge(true).
  EXPECT_EQ(memory_info(nullptr, lay("PA4X"), std::nullopt, {.os_ver = "OS v3 NeXT"}).badge(),
            "TARGET  PA4X \u00b7 OS Next");
}

// ---------------------------------------------------------------------------
// Gauge colours

TEST(layouts_colours, flash_fill) {
  struct Case {
    double pct;
    std::string colour;
  };
  // Green up to 58 %, then a ramp through yellow and orange to red at 100; below 0 and -inf stay
  // green, while above 100, +inf and NaN give red.
  const Case cases[] = {
      {0, "#22dd22"},
      {57.9, "#22dd22"},
      {60, "#36dd22"},
      {69, "#90dd22"},
      {75, "#cddd22"},
      {80, "#ffdd22"},
      {86, "#ffb211"},
      {92, "#ff8800"},
      {96, "#ee5511"},
      {100, "#dd2222"},
      {-5, "#22dd22"},
      {58, "#22dd22"},
      {250, "#dd2222"},
      {std::numeric_limits<double>::quiet_NaN(), "#dd2222"},
      {std::numeric_limits<double>::infinity(), "#dd2222"},
      {-std::numeric_limits<double>::infinity(), "#22dd22"},
  };
  for (const auto& c : cases) EXPECT_EQ(flash_fill_colour(c.pct), c.colour) << c.pct;
}

TEST(layouts_colours, sample_bar) {
  struct Case {
    double frac;
    std::string colour;
  };
  // Light blue at 0 darkening to #003fff at 1; values outside 0 to 1 are clamped, and NaN gives
  // the full colour.
  const Case cases[] = {
      {0, "#5bc8f5"},   {0.1, "#4cbbf4"},
      {0.2, "#3eaff4"}, {0.4, "#2196f3"},
      {0.7, "#1565c0"}, {0.9, "#0d2fff"},
      {1, "#003fff"},   {-1, "#5bc8f5"},
      {7, "#003fff"},   {std::numeric_limits<double>::quiet_NaN(), "#003fff"},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_bar_colour(c.frac), c.colour) << c.frac;
}

TEST(layouts_colours, helpers_and_table) {
  using detail::hx;
  // hx accepts a doubled #, either case, and ignores a trailing alpha pair; fewer than six digits,
  // a non-hex digit or empty text throw.
  EXPECT_EQ(hx("#1e3a50"), (std::array<int, 3>{30, 58, 80}));
  EXPECT_EQ(hx("##1e3a50"), (std::array<int, 3>{30, 58, 80}));
  EXPECT_EQ(hx("1E3A50ff"), (std::array<int, 3>{30, 58, 80}));
  EXPECT_THROW(hx("#12345"), std::invalid_argument);
  EXPECT_THROW(hx("#12345g"), std::invalid_argument);
  EXPECT_THROW(hx(""), std::invalid_argument);
  // rgb clamps each channel to 0 to 255 and rounds ties to even: 144.5 → 144 (0x90), 178.5 → 178
  // (0xb2), 0.5 → 0, and 12.4999 → 12.
  EXPECT_EQ(detail::rgb({-3, 300, 12.4999}), "#00ff0c");
  EXPECT_EQ(detail::rgb({144.5, 178.5, 0.5}), "#90b200");
  const std::array<double, 3> a{0, 10, 20}, b{100, 110, 120};
  // lerp clamps t to 0 to 1; at 0.25 each channel moves a quarter of its 100 gap.
  EXPECT_EQ(detail::lerp(a, b, 1.5), b);
  EXPECT_EQ(detail::lerp(a, b, -1), a);
  EXPECT_EQ(detail::lerp(a, b, 0.25), (std::array<double, 3>{25, 35, 45}));

  // 17 named colours, first mem_bg and last preload_text.
  EXPECT_EQ(MEM_UI.size(), 17u);
  EXPECT_EQ(MEM_UI.front().first, "mem_bg");
  EXPECT_EQ(MEM_UI.back().first, "preload_text");
  EXPECT_EQ(mem_ui("avail_fg"), "#44dd66");
  // The second argument comes back for avail_neg_fg.
  EXPECT_EQ(mem_ui("avail_neg_fg", "#ff0000"), "#ff0000");
}

}  // namespace
}  // namespace vantor::layouts
