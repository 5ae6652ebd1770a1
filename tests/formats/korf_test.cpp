/*
 * Tests the KORF container through its writer and its three parsers. It also covers KorfStyle's
 * chunk_size and copy helpers. korf_write builds every file used here, and korf_parse, korf_read
 * and korf_parse_shared must give sample_file back. When parsing from a shared buffer or Block,
 * chunks must view that storage, while edits stay with the item. Damaged copies and out-of-range
 * values must raise KorfError with a message that names the place. The damage cases compute their
 * offsets from sample_file's first item, so they change with it.
 */
#include "vantor/formats/korf.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vantor/bytes.h"

namespace vantor::formats::korf {
namespace {

TEST(korf_test, chunk_size_adds_the_stored_chunks) {
  // chunk_size sums the lengths of the chunks that are present; an absent chunk and an empty one
  // both add 0.
  KorfStyle item{.name = "Pop"};
  EXPECT_EQ(item.chunk_size(), 0);
  item.chunk_main = Bytes(100, 0x11);
  EXPECT_EQ(item.chunk_size(), 100);
  item.chunk_alt = Bytes{};
  EXPECT_EQ(item.chunk_size(), 100);
  item.chunk_alt = Bytes(28, 0x22);
  EXPECT_EQ(item.chunk_size(), 128);
}

TEST(korf_test, copy_is_independent) {
  const KorfStyle item{.name = "Ballad", .bank = 3, .slot = 7, .chunk_main = Bytes{1, 2, 3}};
  // The copy's name, bank and chunk bytes are then changed, and item must keep all of them, so
  // copy() shares no chunk bytes with item.
  KorfStyle copy = item.copy();
  EXPECT_EQ(copy, item);
  copy.name = "Rock";
  copy.bank = 4;
  copy.chunk_main->push_back(4);
  EXPECT_EQ(item.name, "Ballad");
  EXPECT_EQ(item.bank, 3);
  EXPECT_EQ(*item.chunk_main, (Bytes{1, 2, 3}));
}


// A file with two items that use every field: chunks absent, empty and
// filled, a program slot and none, a name with multi-byte letters.
KorfFile sample_file() {
  // The items are stored with slot 3 before slot 1, which the korf_read check below depends on.
  return KorfFile{
      .model = "PA4X",
      .items = {{.slot = 3,
                 .item = {.name = "Café [Jazz]", .bank = 2, .slot = 12, .chunk_main = Bytes{6, 0, 0, 0x10, 9},
                          .chunk_alt = Bytes{}}},
                {.slot = 1, .item = {.name = "", .bank = 255}}},
  };
}

TEST(korf_test, write_then_parse_gives_the_file_back) {
  const KorfFile file = sample_file();
  const Bytes data = korf_write(file);
  // korf_parse returns the whole KorfFile, model and slots included; korf_read returns only the
  // items.
  EXPECT_EQ(korf_parse(data), file);
  // korf_read keeps the stored order, not the slot order.
  const auto items = korf_read(data);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "Café [Jazz]");
  EXPECT_EQ(items[1], file.items[1].item);
  // An empty file round-trips as well.
  EXPECT_EQ(korf_parse(korf_write(KorfFile{})), KorfFile{});
}

TEST(korf_test, parsing_a_shared_buffer_views_it_and_edits_stay_apart) {
  const KorfFile file = sample_file();
  auto buffer = std::make_shared<const Bytes>(korf_write(file));
  KorfFile read = korf_parse(buffer);
  EXPECT_EQ(read, file);
  // The main chunk must lie inside buffer's bytes, so it is a view and not a copy.
  const auto& main = *read.items[0].item.chunk_main;
  EXPECT_TRUE(main.is_view());
  EXPECT_GE(main.data(), buffer->data());
  EXPECT_LE(main.end(), buffer->data() + buffer->size());
  const Bytes before = *buffer;
  // Appending to the viewed chunk leaves the buffer's bytes as they were and grows only the item's
  // chunk.
  read.items[0].item.chunk_main->push_back(0x77);
  EXPECT_EQ(*buffer, before);
  EXPECT_EQ(read.items[0].item.chunk_main->size(), file.items[0].item.chunk_main->size() + 1);
  // One byte short of the buffer must throw.
  EXPECT_THROW(korf_parse(std::make_shared<const Bytes>(before.begin(), before.end() - 1)), KorfError);
}

TEST(korf_test, parsing_a_block_makes_its_chunks_parts_of_it) {
  // The file in storage of its own, with bytes past the block's end that
  // must not be read.
  const KorfFile file = sample_file();
  const Bytes data = korf_write(file);
  // Four spare bytes after the data; parsing must stop at whole's end and never reach them.
  auto storage = std::make_shared_for_overwrite<std::uint8_t[]>(data.size() + 4);
  std::copy(data.begin(), data.end(), storage.get());
  const bytes::Block whole = bytes::Block::viewing(storage, bytes::View(storage.get(), data.size()));
  KorfFile read = korf_parse_shared(whole);
  EXPECT_EQ(read, file);
  const auto& main = *read.items[0].item.chunk_main;
  EXPECT_TRUE(main.is_view());
  EXPECT_GE(main.data(), whole.begin());
  EXPECT_LE(main.end(), whole.end());
  // Writing through edit() must not reach storage, which still equals data afterwards.
  read.items[0].item.chunk_main->edit()[0] = 0x55;
  EXPECT_TRUE(std::equal(data.begin(), data.end(), storage.get()));
  // A part of the file is read as the file it holds: the block ends it.
  EXPECT_THROW(korf_parse_shared(whole.sub(0, data.size() - 1)), KorfError);
  // A Block built from an owned Bytes parses too.
  EXPECT_EQ(korf_parse_shared(bytes::Block(korf_write(KorfFile{}))), KorfFile{});
}

TEST(korf_test, the_header_is_laid_out_as_documented) {
  const Bytes data = korf_write(KorfFile{.model = "PA4X"});
  // "KORF", the version as 0 1, a model length byte of 4, "PA4X", then a four-byte item count of 0
  // at offset 11.
  const Bytes expected{'K', 'O', 'R', 'F', 0, 1, 4, 'P', 'A', '4', 'X', 0, 0, 0, 0};
  EXPECT_EQ(data, expected);
}

// Every damaged form of the sample file gives KorfError with a message that
// says where, and never reads outside the bytes.
TEST(korf_test, damaged_files_give_korf_errors) {
  const Bytes good = korf_write(sample_file());
  // Every prefix shorter than the whole file throws, from 0 bytes up; the View limits the parser
  // to len bytes.
  for (std::size_t len = 0; len < good.size(); ++len) {
    SCOPED_TRACE(len);
    EXPECT_THROW(korf_parse(bytes::View(good.data(), len)), KorfError);
  }

  // Overwrites bytes from offset at in a copy of good; .at() throws if a patch runs past the file.
  auto changed = [&](int64_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes d = good;
    for (std::uint8_t b : bytes) d.at(static_cast<std::size_t>(at++)) = b;
    return d;
  };
  // Returns the message, or "no error" when parsing succeeds, so an accepted file shows up in the
  // comparison.
  auto message = [](const Bytes& d) {
    try {
      korf_parse(d);
    } catch (const KorfError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Offsets in the sample file: header 0-14, first item from 15 (slot,
  // name length 15+2, name 19.., ...).
  const int64_t item = 15;
  // Counts UTF-8 bytes: é takes two, so name_len is 12 for 11 letters.
  const int64_t name_len = static_cast<int64_t>(std::string("Café [Jazz]").size());
  // 15 + 4 + 12 + 3 gives flags_at 34 and main_len_at 35; the 4 covers the slot and name length
  // fields.
  const int64_t flags_at = item + 4 + name_len + 3;
  const int64_t main_len_at = flags_at + 1;
  struct Case {
    Bytes data;
    std::string expected;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  // The first `len` bytes, counting one item (which the rest has room for).
  auto cut = [&](int64_t len) {
    // Offset 11 is the item count, as the header message shows; setting it to 1 makes the cut
    // report the missing chunk field rather than a missing item.
    Bytes d = changed(11, {0, 0, 0, 1});
    d.resize(static_cast<size_t>(len));
    return d;
  };
  // For the last case the main length takes 35 to 38 and the five main bytes 39 to 43. A cut at 45
  // leaves one byte of the settings length at 44, which is what the message names.
  const Case cases[] = {
      {changed(0, {'X', 'X', 'X', 'X'}), "not a KORF file: it starts with 58 58 58 58, not \"KORF\""},
      {changed(4, {0, 2}), "unsupported KORF version 2 (this program reads version 1)"},
      {changed(11, {0xFF, 0xFF, 0xFF, 0xFF}),
       fmt::format("header: item count 4294967295 does not fit in the {} bytes after the header", good.size() - 15)},
      {changed(main_len_at, {0x7F, 0xFF, 0xFF, 0xFF}),
       fmt::format("item 1, main chunk: need 2147483647 bytes at offset {}, have {}", main_len_at + 4, good.size())},
      {changed(item + 2, {0xFF, 0xFF}),
       fmt::format("item 1, name: need 65535 bytes at offset {}, have {}", item + 4, good.size())},
      {changed(flags_at, {0x05}), "item 1: unknown flags 0x05"},
      {changed(flags_at, {0x00}), "item 1, main chunk: marked absent but 5 bytes long"},
      {changed(item, {0, 0}), "item 1: slot 0 (slots count from 1)"},
      {trailing, "1 bytes after the last item"},
      {Bytes{'K', 'O', 'R'}, "header, magic: need 4 bytes at offset 0, have 3"},
      {Bytes(good.begin(), good.begin() + 13), "header, item count: need 4 bytes at offset 11, have 13"},
      {cut(main_len_at + 2),
       fmt::format("item 1, main chunk length: need 4 bytes at offset {}, have {}", main_len_at, main_len_at + 2)},
      {cut(main_len_at + 4 + 5 + 1), fmt::format("item 1, settings chunk length: need 4 bytes at offset {}, have {}",
                                                 main_len_at + 9, main_len_at + 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.data), c.expected);
}

TEST(korf_test, values_that_do_not_fit_are_refused_by_the_writer) {
  // Each case breaks one range: the file slot at 0 and 65536, bank at 256 and -1, item slot at
  // 65535 and -1, a name of 65536 bytes, and a model of 256 bytes.
  const KorfFile cases[] = {
      {.items = {{.slot = 0}}},
      {.items = {{.slot = 65536}}},
      {.items = {{.slot = 1, .item = {.bank = 256}}}},
      {.items = {{.slot = 1, .item = {.bank = -1}}}},
      {.items = {{.slot = 1, .item = {.slot = 65535}}}},
      {.items = {{.slot = 1, .item = {.slot = -1}}}},
      {.items = {{.slot = 1, .item = {.name = std::string(65536, 'a')}}}},
      {.model = std::string(256, 'P')},
  };
  for (const auto& c : cases) EXPECT_THROW(korf_write(c), KorfError);
  // The largest values accepted: file slot 65535, bank 255, item slot 65534.
  EXPECT_NO_THROW(korf_write({.items = {{.slot = 65535, .item = {.bank = 255, .slot = 65534}}}}));
}

}  // namespace
}  // namespace vantor::formats::korf
