// Pa5X trees: leaves, the tree writer, variable-length quantities and SMF
// parsing, and damaged input.
#include "vantor/pa5x_style.h"

#include <gtest/gtest.h>

namespace {

namespace px = vantor::pa5x_style;
using px::Bytes;

px::View v(const Bytes& b) { return px::View(b.data(), b.size()); }

TEST(Pa5xTree, leaves_round_trip_in_order) {
  const std::vector<px::Leaf> list = {{"Root/Pad/Main.mid", {'M', 'T', 'h', 'd'}},
                                      {"Root/Pad/Sub/x", {}},
                                      {"Root/Other", {1, 2, 3}}};
  const Bytes t = px::tree(list);
  EXPECT_EQ(Bytes(t.begin(), t.begin() + 4), (Bytes{'R', 'o', 'o', 't'}));
  EXPECT_EQ(px::leaves(v(t)), list);
  EXPECT_THROW(px::tree({{"Other/x", {}}}), px::Pa5xError);
  EXPECT_THROW(px::tree({{"Root//x", {}}}), px::Pa5xError);
}

TEST(Pa5xTree, damaged_trees_throw) {
  const Bytes good = px::tree({{"Root/Style/Info", px::info_leaf("S", 120)}});
  std::vector<Bytes> bad = {{}, {'R', 'o', 'o', 't'}, {'R', 'o', 'o', 't', 2, 0, 0}};
  for (size_t cut = 5; cut < good.size(); ++cut) bad.emplace_back(good.begin(), good.begin() + static_cast<long>(cut));
  Bytes trailing = good;
  trailing.push_back(0);
  bad.push_back(trailing);
  Bytes kind = good;
  kind[7] = 9;  // the first node's kind
  bad.push_back(kind);
  Bytes many = good;
  many[5] = 0xFF;  // a node count that cannot fit
  bad.push_back(many);
  for (const auto& b : bad) EXPECT_THROW(px::leaves(v(b)), px::Pa5xError) << b.size();
  // Folders nested too deeply.
  std::string path = "Root";
  for (int k = 0; k < 20; ++k) path += "/d";
  EXPECT_THROW(px::leaves(v(px::tree({{path + "/x", {}}}))), px::Pa5xError);
}

TEST(Pa5xSmf, vlq_reads_and_range_errors) {
  const Bytes d = {0x00, 0x7F, 0x81, 0x00, 0xFF, 0x7F, 0x83};
  EXPECT_EQ(px::vlq(v(d), 0), (std::pair<std::uint32_t, int64_t>{0, 1}));
  EXPECT_EQ(px::vlq(v(d), 1), (std::pair<std::uint32_t, int64_t>{127, 2}));
  EXPECT_EQ(px::vlq(v(d), 2), (std::pair<std::uint32_t, int64_t>{128, 4}));
  EXPECT_EQ(px::vlq(v(d), 4), (std::pair<std::uint32_t, int64_t>{0x3FFF, 6}));
  EXPECT_THROW(px::vlq(v(d), 6), px::Pa5xRangeError);
  EXPECT_THROW(px::vlq(v(d), 7), px::Pa5xRangeError);
  EXPECT_THROW(px::vlq(v(d), -1), px::Pa5xRangeError);
}

TEST(Pa5xSmf, parse_converts_ticks_and_running_status) {
  // Division 96: one quarter is 384 at TPB. Running status on the second note.
  Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
  const Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 60, 100, 0x60, 62, 90,
                       0x00, 0xC1, 5, 0x30, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  smf[21] = static_cast<std::uint8_t>(track.size());
  smf.insert(smf.end(), track.begin(), track.end());
  const auto r = px::parse_smf(v(smf), 384);
  const std::vector<px::SmfEvent> want = {
      {0, {0x90, 60, 100}}, {384, {0x90, 62, 90}}, {384, {0xC1, 5}}, {576, {0x80, 60, 0}}};
  EXPECT_EQ(r.events, want);
  EXPECT_EQ(r.length, 576);
  // Cut inside an event: what came before stays.
  Bytes cut(smf.begin(), smf.end() - 8);
  EXPECT_EQ(px::parse_smf(v(cut), 384).events.size(), 3u);
  EXPECT_THROW(px::parse_smf(v(Bytes{'M', 'T', 'h', 'd'}), 384), px::Pa5xError);
  Bytes smpte = smf;
  smpte[12] = 0xE7;
  EXPECT_THROW(px::parse_smf(v(smpte), 384), px::Pa5xError);
}

// Reading stops once the limit is reached, track by track in file order:
// the events kept are the first ones read, later tracks are not looked at,
// and the result says whether anything was left out.
TEST(Pa5xSmf, parse_stops_at_the_event_limit) {
  const auto track = [](std::initializer_list<std::uint8_t> body) {
    Bytes t = {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(body.size() + 4)};
    t.insert(t.end(), body);
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    return t;
  };
  Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 1, 0x80};  // format 1, two tracks, division 384
  const Bytes first = track({0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0, 0x00, 0xFF, 0x01, 0x01, 'x', 0x10, 0x90, 62, 90});
  const Bytes second = track({0x00, 0xB0, 7, 100, 0x40, 0x90, 64, 80});
  smf.insert(smf.end(), first.begin(), first.end());
  smf.insert(smf.end(), second.begin(), second.end());
  const std::vector<px::SmfEvent> all = {{0, {0x90, 60, 100}}, {0, {0xB0, 7, 100}}, {16, {0x80, 60, 0}},
                                         {32, {0x90, 62, 90}}, {64, {0x90, 64, 80}}};
  struct Case {
    int64_t limit;
    std::vector<px::SmfEvent> events;
    bool cut;
  };
  const std::vector<Case> cases = {
      {px::ALL_EVENTS, all, false},
      {5, all, false},  // exactly as many as the file holds
      {4, {all[0], all[1], all[2], all[3]}, true},
      {3, {all[0], all[2], all[3]}, true},  // the first track whole: the second is not read
      {2, {all[0], all[2]}, true},
      {0, {}, true},
  };
  for (const auto& c : cases) {
    const auto r = px::parse_smf(v(smf), 384, c.limit);
    EXPECT_EQ(r.events, c.events) << c.limit;
    EXPECT_EQ(r.cut, c.cut) << c.limit;
  }
}

TEST(Pa5xStyle, decode_and_sounds) {
  const Bytes var = px::smf({{0, {0x99, 40, 100}}, {10, {0x90, 40, 100}}, {20, {0x9F, 50, 0}}, {30, {0xB9, 7, 1}},
                             {30, {0xB9, 11, 2}}},
                            384, 1536);
  const Bytes t = px::tree({{"Root/Style/Info", px::info_leaf("Pa5X Pop", 118)},
                            {"Root/Style/INTRO1.mid", var},
                            {"Root/Style/Sounds", px::sounds_leaf({{"DRUM", 120, 64, 2}, {"ACC1", 121, 65, 9}})}});
  const auto style = px::decode(v(t));
  ASSERT_TRUE(style);
  EXPECT_TRUE(style->pa5x);
  EXPECT_EQ(style->name, "Pa5X Pop");
  EXPECT_EQ(style->tempo, 118);
  ASSERT_TRUE(style->renders.contains(4));
  const auto& r = style->renders.at(4);
  EXPECT_EQ(r.ticks, 1536);
  EXPECT_EQ(r.notes, 1);  // channel 1 is no style track; velocity 0 is a note-off
  EXPECT_EQ(r.events, (std::vector<vantor::style_records::RenderEvent>{
                          {0, 1, {0x90, 40, 100}}, {20, 7, {0x80, 50, 0}}, {30, 1, {0xB0, 11, 2}}}));
  EXPECT_EQ(px::tree_sound_refs(v(t)), (std::vector<px::TreeSound>{{"DRUM", 120, 64, 2}, {"ACC1", 121, 65, 9}}));
  EXPECT_FALSE(px::decode(v(px::tree({{"Root/Pad/Main.mid", var}}))));
}

}  // namespace
