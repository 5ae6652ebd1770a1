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

// Builds a View from a vector's data pointer and size, so every call below reads the whole buffer.
srf::View v(const Bytes& b) { return srf::View(b.data(), b.size()); }

TEST(SoundRefsChunks, raw_chunks_pass_and_compressed_go_to_the_decompressor) {
  // This chunk has no marker at byte 8, so g1_decoded passes it through unchanged, byte for byte.
  Bytes raw = {0x06, 0x00, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(srf::g1_decoded(v(raw), true), raw);
  Bytes oc = raw;
  // Writing "OC31" at byte 8 makes the same chunk count as compressed, and with no decompressor
  // installed the result is nullopt.
  std::memcpy(oc.data() + 8, "OC31", 4);
  EXPECT_EQ(srf::g1_decoded(v(oc), true), std::nullopt);
  // The stub returns one byte holding its main flag, so the call with false yields {0}, which
  // shows the flag reaches the decompressor.
  srf::set_decompressor([](srf::View, bool main) { return Bytes{static_cast<std::uint8_t>(main)}; });
  EXPECT_EQ(srf::g1_decoded(v(oc), false), Bytes{0});
  // A decompressor that throws makes g1_decoded return nullopt instead of letting the exception
  // escape.
  srf::set_decompressor([](srf::View, bool) -> std::optional<Bytes> { throw std::runtime_error("bad stream"); });
  EXPECT_EQ(srf::g1_decoded(v(oc), true), std::nullopt);
  // An empty function brings back the no-decompressor case, and it also keeps the stubs above out
  // of the later tests.
  srf::set_decompressor({});
  EXPECT_EQ(srf::g1_decoded(v(oc), true), std::nullopt);
}

TEST(SoundRefsStyle, element_table_g1_list_and_item_rows) {
  // Element slot 3 reads back as ACC1 and slot 4 as ACC2 in the item rows below; element 1 is
  // never set, so its row reads as eight zero refs.
  sb::SettingsSpec settings{.volumes = std::array<int, 8>{}};
  settings.element_sounds.resize(3);
  settings.element_sounds[0][3] = {121, 64, 7};
  settings.element_sounds[2][0] = {120, 65, 1};
  const Bytes alt = sb::settings_chunk(settings);
  // Only the alt chunk holds the element table, so an empty main view is enough; with both views
  // empty the table is empty.
  const auto table = srf::sty_vtr_elements({}, v(alt));
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0][3], (srf::SoundRef{121, 64, 7}));
  EXPECT_EQ(table[1], std::vector<srf::SoundRef>(8, srf::SoundRef{0, 0, 0}));
  EXPECT_EQ(table[2][0], (srf::SoundRef{120, 65, 1}));
  EXPECT_TRUE(srf::sty_vtr_elements({}, {}).empty());

  sb::SettingsSpec g1{.layout = sb::SettingsSpec::Layout::G1, .g1_tracks = {{121, 0, 3, 5}}};
  // The G1 layout lists tracks instead of elements, and its one track comes back labelled ACC3;
  // the element-table chunk `alt` yields no G1 list.
  EXPECT_EQ(srf::g1_sty_track_sounds(v(sb::settings_chunk(g1))), (std::vector<LabelledRef>{{121, 0, 3, "ACC3"}}));
  EXPECT_TRUE(srf::g1_sty_track_sounds(v(alt)).empty());

  const Bytes main = sb::main_chunk(sb::simple_style("S", 120, 1, 2, 2, 1));
  // item_sound_refs merges the element table from alt with the track record from main; the first
  // row is element 0 slot 3.
  const auto rows = srf::item_sound_refs("STY", v(main), v(alt));
  EXPECT_EQ(rows.front(), (LabelledRef{121, 64, 7, "ACC1"}));
  // Program 14 on ACC2 is not in the settings, so it can only come from the main chunk's track
  // record.
  EXPECT_NE(std::find(rows.begin(), rows.end(), LabelledRef{121, 64, 14, "ACC2"}), rows.end());  // track record
  EXPECT_TRUE(srf::item_sound_refs("PCG", v(main), v(alt)).empty());
  // The PCG category yields no rows, while PAD reads eight rows from main alone.
  EXPECT_EQ(srf::item_sound_refs("PAD", v(main), {}).size(), 8u);
  // Cut anywhere, the reader gives what it finds and never fails.
  for (size_t cut = 0; cut < main.size(); cut += 7)
    (void)srf::item_sound_refs("STY", srf::View(main.data(), cut), srf::View(alt.data(), std::min(cut, alt.size())));
}

// A SET with one USER sound bank, a style using sounds 1 and 2, and a
// performance using sound 2.
struct RelatedSet {
  // Each fixture builds its own store, and entries are shared pointers, so the tests can compare
  // results by identity.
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
    // Slot 3 (ACC1) names program 0 and slot 4 (ACC2) names program 1; resolve_ref maps {121, 64,
    // 1} to s2 at slot 2, so the style plays both sounds.
    st.element_sounds[0][3] = {121, 64, 0};
    st.element_sounds[0][4] = {121, 64, 1};
    style = std::make_shared<ss::Entry>(ss::Entry{.name = "Style", .slot = 1, .cat = "STY"});
    // The style's settings live in korf.chunk_alt, which is where entry_sound_refs and
    // repoint_entry find them.
    style->korf = vantor::formats::korf::KorfStyle{.name = "Style", .chunk_alt = sb::settings_chunk(st)};
    styles = std::make_shared<ss::BankFile>(ss::BankFile{.filename = "USER01.STY", .cat = "STY", .entries = {style}});
    // A Pa5X-form leaf naming sound 2 on UPPER1.
    const Bytes tree = vantor::pa5x_style::tree(
        {{"Root/Performance/Sounds", vantor::pa5x_style::sounds_leaf({{"UPPER1", 121, 64, 1}})}});
    // The performance keeps its Pa5X tree in tree_raw, and repoint_entry swaps in a new buffer
    // rather than editing this one.
    perf = std::make_shared<ss::Entry>(ss::Entry{.name = "Perf", .slot = 1, .cat = "PRF", .tree_raw = ss::SharedBytes(tree)});
    perfs = std::make_shared<ss::BankFile>(ss::BankFile{.filename = "USER01.PRF", .cat = "PRF", .entries = {perf}});
    // where_used reports the style before the performance below, in the same order as these banks.
    set->banks = {styles, perfs, sounds};
  }
};

TEST(SoundRefsSet, where_used_and_unused_related) {
  RelatedSet r;
  // s2 is played by the style on ACC2 and by the performance on UPPER1, while s1 is played by the
  // style alone.
  const auto uses = srf::where_used(*r.set, r.s2);
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].entry, r.style);
  EXPECT_EQ(uses[0].label, "ACC2");
  EXPECT_EQ(uses[1].entry, r.perf);
  EXPECT_EQ(uses[1].label, "UPPER1");
  EXPECT_EQ(srf::where_used(*r.set, r.s1).size(), 1u);

  // The style goes: sound 1 is left unused, sound 2 is still played by the performance.
  r.styles->entries.clear();
  // The style has already left its bank, so s1 is paired with its bank as unused; s2 stays out
  // because the remaining performance still names it.
  const auto unused = srf::unused_related(*r.set, {r.style});
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_EQ(unused[0].first, r.sounds);
  EXPECT_EQ(unused[0].second, r.s1);
  r.perfs->entries.clear();
  // With the performance gone as well, both sounds are unused, and an empty removal list reports
  // nothing.
  EXPECT_EQ(srf::unused_related(*r.set, {r.style, r.perf}).size(), 2u);
  EXPECT_TRUE(srf::unused_related(*r.set, {}).empty());
}

TEST(SoundRefsSet, user_refs) {
  EXPECT_TRUE(srf::is_user_ref(121, 64));
  EXPECT_TRUE(srf::is_user_ref(120, 70));
  EXPECT_FALSE(srf::is_user_ref(121, 63));
  EXPECT_FALSE(srf::is_user_ref(0, 64));
  RelatedSet r;
  // Program 1 resolves to the slot-2 entry; a program with no entry, or a ref that is_user_ref
  // rejects, resolves to nullptr.
  EXPECT_EQ(srf::resolve_ref(*r.set, {121, 64, 1, "ACC1"}), r.s2);
  EXPECT_EQ(srf::resolve_ref(*r.set, {121, 64, 9, "ACC1"}), nullptr);
  EXPECT_EQ(srf::resolve_ref(*r.set, {121, 0, 1, "ACC1"}), nullptr);
}

// A performance main payload with one keyboard-track block per (track, sound).
Bytes performance_main(const std::vector<std::pair<int, srf::SoundRef>>& tracks) {
  // The payload opens with the same four header bytes as the raw chunk in the first test.
  Bytes out = {0x06, 0x00, 0x00, 0x10};
  for (const auto& [track, ref] : tracks) {
    // Each block is a fixed eleven-byte lead-in followed by four bytes: the track, then the three
    // ref values. Track 0 reads as UPPER1 and track 3 as LOWER.
    for (int b : {0x09, 0x01, 0x04, 0x08, 0x00, 0x00, 0x01, 0x7E, 0x00, 0x00, 0x00}) out.push_back(static_cast<std::uint8_t>(b));
    for (int b : {track, ref[0], ref[1], ref[2]}) out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

TEST(SoundRefsRepoint, every_stored_place_of_a_reference_moves_once) {
  // A style: its element table (ACC1 in elements 0 and 1, ACC2) and the track
  // record of its main chunk.
  sb::SettingsSpec settings;
  settings.element_sounds.resize(2);
  settings.element_sounds[0][3] = {121, 64, 7};
  settings.element_sounds[1][3] = {121, 64, 7};
  settings.element_sounds[0][4] = {121, 64, 8};
  Bytes alt = sb::settings_chunk(settings);
  Bytes main = sb::main_chunk(sb::simple_style("S", 120, 1, 2, 2, 1));
  const auto before = srf::item_sound_refs("STY", v(main), v(alt));
  ASSERT_NE(std::find(before.begin(), before.end(), LabelledRef{121, 64, 14, "ACC2"}), before.end());
  // A chain: ACC1 7 -> 8 and ACC2 8 -> 9 must not carry ACC1 on to 9; ACC2 14 (track record) -> 20.
  const std::vector<srf::Repoint> map = {{{121, 64, 7, "ACC1"}, {121, 64, 8, ""}},
                                         {{121, 64, 8, "ACC2"}, {121, 65, 9, ""}},
                                         {{121, 64, 14, "ACC2"}, {121, 66, 20, ""}}};
  // Four places move: ACC1 in elements 0 and 1, ACC2 in element 0, and the ACC2 track record. Each
  // place moves at most once, so ACC1's new 8 is not carried on to 9.
  EXPECT_EQ(srf::repoint_item("STY", main, alt, map), 4);
  const auto after = srf::item_sound_refs("STY", v(main), v(alt));
  const auto has = [&](LabelledRef r) { return std::find(after.begin(), after.end(), r) != after.end(); };
  EXPECT_TRUE(has({121, 64, 8, "ACC1"}));
  EXPECT_TRUE(has({121, 65, 9, "ACC2"}));
  EXPECT_TRUE(has({121, 66, 20, "ACC2"}));
  EXPECT_FALSE(has({121, 64, 7, "ACC1"}));
  EXPECT_FALSE(has({121, 65, 9, "ACC1"}));
  // Repointing rewrites values in place, so the row count matches the reading before the change.
  EXPECT_EQ(after.size(), before.size());  // nothing else moved
  // A second pass finds none of the old references and returns 0.
  EXPECT_EQ(srf::repoint_item("STY", main, alt, map), 0);  // the old references are gone

  // First-generation list.
  sb::SettingsSpec g1{.layout = sb::SettingsSpec::Layout::G1, .g1_tracks = {{121, 64, 3, 5}, {121, 64, 3, 6}}};
  Bytes g1_alt = sb::settings_chunk(g1);
  Bytes none;
  // Both G1 tracks hold {121, 64, 3}, but only the ACC4 one moves, so matching goes by label as
  // well as by value.
  EXPECT_EQ(srf::repoint_item("STY", none, g1_alt, {{{121, 64, 3, "ACC4"}, {121, 64, 4, ""}}}), 1);
  EXPECT_EQ(srf::g1_sty_track_sounds(v(g1_alt)),
            (std::vector<LabelledRef>{{121, 64, 3, "ACC3"}, {121, 64, 4, "ACC4"}}));

  // A pad's track record and a performance's keyboard tracks.
  Bytes pad = sb::main_chunk(sb::simple_style("P", 120, 1, 1, 1, 1));
  EXPECT_EQ(srf::repoint_item("PAD", pad, none, {{{120, 0, 0, "DRUM"}, {120, 70, 1, ""}}}), 1);
  EXPECT_EQ(srf::item_sound_refs("PAD", v(pad), {}).front(), (LabelledRef{120, 70, 1, "DRUM"}));
  Bytes perf = performance_main({{0, {121, 64, 2}}, {3, {121, 64, 2}}});
  // Both keyboard blocks hold {121, 64, 2}, and only the LOWER block (track 3) is rewritten, so
  // the count is 1.
  EXPECT_EQ(srf::repoint_item("PRF", perf, none, {{{121, 64, 2, "LOWER"}, {121, 65, 5, ""}}}), 1);
  EXPECT_EQ(srf::item_sound_refs("PRF", v(perf), {}),
            (std::vector<LabelledRef>{{121, 64, 2, "UPPER1"}, {121, 65, 5, "LOWER"}}));

  // Compressed chunks are left alone; a cut chunk is rewritten only where whole.
  Bytes packed = alt;
  std::memcpy(packed.data() + 8, "OC31", 4);
  const Bytes packed_before = packed;
  // A compressed alt chunk is never rewritten: the count is 0 and the bytes stay equal to the copy
  // taken before.
  EXPECT_EQ(srf::repoint_item("STY", none, packed, {{{121, 64, 8, "ACC1"}, {121, 64, 1, ""}}}), 0);
  EXPECT_EQ(packed, packed_before);
  for (size_t cut = 0; cut < main.size(); cut += 11) {
    // Truncated copies of each chunk; repoint_item may overwrite whole records but must never
    // resize the vector.
    Bytes m(main.begin(), main.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes a(alt.begin(), alt.begin() + static_cast<std::ptrdiff_t>(std::min(cut, alt.size())));
    (void)srf::repoint_item("STY", m, a, {{{121, 64, 8, "ACC1"}, {121, 64, 1, ""}}});
    EXPECT_EQ(m.size(), cut);
  }
}

TEST(SoundRefsRepoint, entries_korf_and_pa5x_leaf) {
  RelatedSet r;
  // The clone is repointed while r.style keeps its original element table, as the checks at
  // 199–200 show.
  auto style = r.style->clone();
  // ACC2 moves from program 1 to 0, so afterwards both element slots name program 0.
  EXPECT_EQ(srf::repoint_entry(*style, {{{121, 64, 1, "ACC2"}, {121, 64, 0, ""}}}), 1);
  EXPECT_EQ(srf::entry_sound_refs(*style), (std::vector<LabelledRef>{{121, 64, 0, "ACC1"}, {121, 64, 0, "ACC2"}}));
  EXPECT_EQ(srf::entry_sound_refs(*r.style).size(), 2u);
  EXPECT_EQ(srf::entry_sound_refs(*r.style)[1], (LabelledRef{121, 64, 1, "ACC2"}));  // the original is untouched

  // The Pa5X leaf is rebuilt; the clone it came from keeps the old bytes.
  auto perf = r.perf->clone();
  // Keeping the original buffer pointer shows that the clone gets a new buffer while r.perf keeps
  // the old one.
  const auto old_bytes = r.perf->tree_raw.get();
  EXPECT_EQ(srf::repoint_entry(*perf, {{{121, 64, 1, "UPPER1"}, {121, 65, 3, ""}}}), 1);
  EXPECT_EQ(srf::entry_sound_refs(*perf), (std::vector<LabelledRef>{{121, 65, 3, "UPPER1"}}));
  EXPECT_EQ(r.perf->tree_raw.get(), old_bytes);
  EXPECT_EQ(srf::entry_sound_refs(*r.perf), (std::vector<LabelledRef>{{121, 64, 1, "UPPER1"}}));
  // UPPER1 already holds {121, 65, 3}, so nothing matches program 1 and the count is 0.
  EXPECT_EQ(srf::repoint_entry(*perf, {{{121, 64, 1, "UPPER1"}, {121, 65, 4, ""}}}), 0);

  // A damaged leaf throws and changes nothing.
  auto broken = std::make_shared<ss::Entry>(ss::Entry{.name = "B", .slot = 1, .cat = "PRF"});
  // Dropping the last three bytes damages the leaf, so repoint_entry throws Pa5xError and tree_raw
  // keeps exactly these bytes.
  Bytes bad(old_bytes->begin(), old_bytes->end() - 3);
  broken->tree_raw = ss::SharedBytes(bad);
  EXPECT_THROW(srf::repoint_entry(*broken, {{{121, 64, 1, "UPPER1"}, {121, 65, 4, ""}}}), vantor::pa5x_style::Pa5xError);
  EXPECT_EQ(*broken->tree_raw.get(), bad);
}

}  // namespace
