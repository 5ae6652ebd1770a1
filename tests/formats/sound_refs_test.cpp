// Sound references: chunk unpacking, the style tables, item references and
// the related-sound questions on a SET.
#include "vantor/formats/sound_refs.h"

#include <cstring>

#include <gtest/gtest.h>

#include "vantor/pa5x_style.h"
#include "vantor/style_build.h"

namespace {

namespace srf = vantor::formats::sound_refs;
namespace sb = vantor::style_build;
namespace ss = vantor::set_store;
using srf::Bytes;
using srf::LabelledRef;

srf::View v(const Bytes& b) { return srf::View(b.data(), b.size()); }

TEST(SoundRefsChunks, raw_chunks_pass_and_compressed_go_to_the_decompressor) {
  Bytes raw = {0x06, 0x00, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(srf::g1_decoded(v(raw), true), raw);
  Bytes oc = raw;
  std::memcpy(oc.data() + 8, "OC31", 4);
  EXPECT_EQ(srf::g1_decoded(v(oc), true), std::nullopt);
  srf::set_decompressor([](srf::View, bool main) { return Bytes{static_cast<std::uint8_t>(main)}; });
  EXPECT_EQ(srf::g1_decoded(v(oc), false), Bytes{0});
  srf::set_decompressor([](srf::View, bool) -> std::optional<Bytes> { throw std::runtime_error("bad stream"); });
  EXPECT_EQ(srf::g1_decoded(v(oc), true), std::nullopt);
  srf::set_decompressor({});
  EXPECT_EQ(srf::g1_decoded(v(oc), true), std::nullopt);
}

TEST(SoundRefsStyle, element_table_g1_list_and_item_rows) {
  sb::SettingsSpec settings{.volumes = std::array<int, 8>{}};
  settings.element_sounds.resize(3);
  settings.element_sounds[0][3] = {121, 64, 7};
  settings.element_sounds[2][0] = {120, 65, 1};
  const Bytes alt = sb::settings_chunk(settings);
  const auto table = srf::sty_vtr_elements({}, v(alt));
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0][3], (srf::SoundRef{121, 64, 7}));
  EXPECT_EQ(table[1], std::vector<srf::SoundRef>(8, srf::SoundRef{0, 0, 0}));
  EXPECT_EQ(table[2][0], (srf::SoundRef{120, 65, 1}));
  EXPECT_TRUE(srf::sty_vtr_elements({}, {}).empty());

  sb::SettingsSpec g1{.layout = sb::SettingsSpec::Layout::G1, .g1_tracks = {{121, 0, 3, 5}}};
  EXPECT_EQ(srf::g1_sty_track_sounds(v(sb::settings_chunk(g1))), (std::vector<LabelledRef>{{121, 0, 3, "ACC3"}}));
  EXPECT_TRUE(srf::g1_sty_track_sounds(v(alt)).empty());

  const Bytes main = sb::main_chunk(sb::simple_style("S", 120, 1, 2, 2, 1));
  const auto rows = srf::item_sound_refs("STY", v(main), v(alt));
  EXPECT_EQ(rows.front(), (LabelledRef{121, 64, 7, "ACC1"}));
  EXPECT_NE(std::find(rows.begin(), rows.end(), LabelledRef{121, 64, 14, "ACC2"}), rows.end());  // track record
  EXPECT_TRUE(srf::item_sound_refs("PCG", v(main), v(alt)).empty());
  EXPECT_EQ(srf::item_sound_refs("PAD", v(main), {}).size(), 8u);
  // Cut anywhere, the reader gives what it finds and never fails.
  for (size_t cut = 0; cut < main.size(); cut += 7)
    (void)srf::item_sound_refs("STY", srf::View(main.data(), cut), srf::View(alt.data(), std::min(cut, alt.size())));
}

// A SET with one USER sound bank, a style using sounds 1 and 2, and a
// performance using sound 2.
struct RelatedSet {
  std::shared_ptr<ss::SetStore> set = std::make_shared<ss::SetStore>();
  std::shared_ptr<ss::BankFile> sounds, styles, perfs;
  std::shared_ptr<ss::Entry> s1, s2, style, perf;

  RelatedSet() {
    set->model = "PA4X";
    sounds = std::make_shared<ss::BankFile>(ss::BankFile{.filename = "USER01.PCG", .cat = "PCG"});
    s1 = std::make_shared<ss::Entry>(ss::Entry{.name = "One", .slot = 1, .cat = "PCG"});
    s2 = std::make_shared<ss::Entry>(ss::Entry{.name = "Two", .slot = 2, .cat = "PCG"});
    sounds->entries = {s1, s2};
    sb::SettingsSpec st;
    st.element_sounds.resize(1);
    st.element_sounds[0][3] = {121, 64, 0};
    st.element_sounds[0][4] = {121, 64, 1};
    style = std::make_shared<ss::Entry>(ss::Entry{.name = "Style", .slot = 1, .cat = "STY"});
    style->korf = vantor::formats::korf::KorfStyle{.name = "Style", .chunk_alt = sb::settings_chunk(st)};
    styles = std::make_shared<ss::BankFile>(ss::BankFile{.filename = "USER01.STY", .cat = "STY", .entries = {style}});
    // A Pa5X-form leaf naming sound 2 on UPPER1.
    const Bytes tree = vantor::pa5x_style::tree(
        {{"Root/Performance/Sounds", vantor::pa5x_style::sounds_leaf({{"UPPER1", 121, 64, 1}})}});
    perf = std::make_shared<ss::Entry>(ss::Entry{.name = "Perf", .slot = 1, .cat = "PRF", .tree_raw = ss::SharedBytes(tree)});
    perfs = std::make_shared<ss::BankFile>(ss::BankFile{.filename = "USER01.PRF", .cat = "PRF", .entries = {perf}});
    set->banks = {styles, perfs, sounds};
  }
};

TEST(SoundRefsSet, where_used_and_unused_related) {
  RelatedSet r;
  const auto uses = srf::where_used(*r.set, r.s2);
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].entry, r.style);
  EXPECT_EQ(uses[0].label, "ACC2");
  EXPECT_EQ(uses[1].entry, r.perf);
  EXPECT_EQ(uses[1].label, "UPPER1");
  EXPECT_EQ(srf::where_used(*r.set, r.s1).size(), 1u);

  // The style goes: sound 1 is left unused, sound 2 is still played by the performance.
  r.styles->entries.clear();
  const auto unused = srf::unused_related(*r.set, {r.style});
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_EQ(unused[0].first, r.sounds);
  EXPECT_EQ(unused[0].second, r.s1);
  r.perfs->entries.clear();
  EXPECT_EQ(srf::unused_related(*r.set, {r.style, r.perf}).size(), 2u);
  EXPECT_TRUE(srf::unused_related(*r.set, {}).empty());
}

TEST(SoundRefsSet, user_refs) {
  EXPECT_TRUE(srf::is_user_ref(121, 64));
  EXPECT_TRUE(srf::is_user_ref(120, 70));
  EXPECT_FALSE(srf::is_user_ref(121, 63));
  EXPECT_FALSE(srf::is_user_ref(0, 64));
  RelatedSet r;
  EXPECT_EQ(srf::resolve_ref(*r.set, {121, 64, 1, "ACC1"}), r.s2);
  EXPECT_EQ(srf::resolve_ref(*r.set, {121, 64, 9, "ACC1"}), nullptr);
  EXPECT_EQ(srf::resolve_ref(*r.set, {121, 0, 1, "ACC1"}), nullptr);
}

}  // namespace
