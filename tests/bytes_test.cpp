#include "vantor/bytes.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/testing.h"

namespace vantor::bytes {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

const Bytes kData{0x12, 0x34, 0x56, 0x78, 0x9A};

TEST(bytes_test, reads_big_and_little_endian_values) {
  const View d = view(kData);
  EXPECT_EQ(u8_at(d, 4), 0x9A);
  EXPECT_EQ(u16be_at(d, 0), 0x1234);
  EXPECT_EQ(u24be_at(d, 2), 0x56789Au);
  EXPECT_EQ(u32be_at(d, 1), 0x3456789Au);
  EXPECT_EQ(u16le_at(d, 3), 0x9A78);
  EXPECT_EQ(u32le_at(d, 0), 0x78563412u);
  EXPECT_EQ(text_at(view(std::string_view("KORF!")), 0, 4), "KORF");
}

TEST(bytes_test, reads_that_do_not_fit_throw_without_wrapping) {
  const View d = view(kData);
  struct Case {
    int64_t offset;
    int64_t count;
  };
  // Just past the end, negative, and offsets whose sum with the count would
  // overflow 64 bits.
  for (const Case c : {Case{5, 1}, Case{4, 2}, Case{-1, 1}, Case{0, 6}, Case{kMax, 4}, Case{kMin, 4}, Case{1, kMax},
                       Case{2, -1}}) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.count);
    EXPECT_FALSE(fits(d, c.offset, c.count));
    EXPECT_THROW(bytes_at(d, c.offset, c.count), RangeError);
  }
  EXPECT_THROW(u32be_at(d, 2), RangeError);
  EXPECT_THROW(u8_at(View{}, 0), RangeError);
  EXPECT_TRUE(fits(d, 5, 0));  // an empty read at the very end fits
  try {
    u32be_at(d, 3);
    FAIL();
  } catch (const RangeError& e) {
    EXPECT_STREQ(e.what(), "need 4 bytes at offset 3, have 5");
    EXPECT_EQ(e.offset(), 3);
  }
}

TEST(bytes_test, slice_clamps_to_the_data) {
  const View d = view(kData);
  struct Case {
    int64_t offset;
    int64_t count;
    Bytes expected;
  };
  const Case cases[] = {
      {1, 2, {0x34, 0x56}},      {3, 100, {0x78, 0x9A}}, {-2, 3, {0x12}}, {-2, 2, {}},  {5, 1, {}},
      {kMax, kMax, {}},          {kMin, kMax, {}},       {0, -1, {}},     {2, kMax, {0x56, 0x78, 0x9A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.count);
    const View s = slice(d, c.offset, c.count);
    EXPECT_EQ(Bytes(s.begin(), s.end()), c.expected);
  }
}

TEST(bytes_test, reader_moves_forward_and_stays_put_on_failure) {
  Bytes data;
  put_u8(data, 7);
  put_u16be(data, 0xBEEF);
  put_u32be(data, 0xDEADBEEF);
  put_text(data, "ab");
  Reader r(view(data));
  EXPECT_EQ(r.u8(), 7);
  EXPECT_EQ(r.u16be(), 0xBEEF);
  EXPECT_EQ(r.u32be(), 0xDEADBEEFu);
  EXPECT_THROW(r.take(3), RangeError);
  EXPECT_EQ(r.pos(), 7);
  EXPECT_EQ(r.text(2), "ab");
  EXPECT_TRUE(r.at_end());
  EXPECT_THROW(r.u8(), RangeError);
}

TEST(bytes_test, blocks_share_a_buffer_until_one_is_edited) {
  auto buffer = std::make_shared<const Bytes>(kData);
  Block part(buffer, 1, 3);
  EXPECT_TRUE(part.is_view());
  EXPECT_EQ(part, (Bytes{0x34, 0x56, 0x78}));
  EXPECT_EQ(part.data(), buffer->data() + 1);
  Block copy = part;
  copy.push_back(0xFF);
  copy.edit()[0] = 0x00;
  EXPECT_FALSE(copy.is_view());
  EXPECT_EQ(copy, (Bytes{0x00, 0x56, 0x78, 0xFF}));
  EXPECT_EQ(part, (Bytes{0x34, 0x56, 0x78}));
  EXPECT_EQ(*buffer, kData);
  // A block of its own changes in place; a copy of it is still apart.
  Block own = Bytes{1, 2};
  Block own_copy = own;
  own.push_back(3);
  own.push_back(4);
  EXPECT_EQ(own, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(own_copy, (Bytes{1, 2}));
  // The view keeps the buffer alive after everyone else lets it go.
  const std::uint8_t* at = buffer->data();
  buffer.reset();
  EXPECT_EQ(part.data(), at + 1);
  EXPECT_EQ(Bytes(part), (Bytes{0x34, 0x56, 0x78}));
  Block moved = std::move(own);
  EXPECT_TRUE(own.empty());  // NOLINT: a moved-from block is empty
  EXPECT_EQ(moved.size(), 4u);
}

TEST(bytes_test, a_block_outside_its_buffer_is_refused) {
  auto buffer = std::make_shared<const Bytes>(kData);
  EXPECT_THROW(Block(buffer, 3, 3), RangeError);
  EXPECT_THROW(Block(buffer, 6, 0), RangeError);
  EXPECT_THROW(Block(buffer, 1, std::numeric_limits<size_t>::max()), RangeError);
  EXPECT_THROW(Block(nullptr, 0, 0), RangeError);
  EXPECT_TRUE(Block(buffer, 5, 0).empty());
  EXPECT_EQ(Block(buffer), kData);
}

TEST(bytes_test, sub_blocks_share_the_storage_and_stay_inside_it) {
  auto buffer = std::make_shared<const Bytes>(kData);
  const Block whole(buffer);
  const Block part = whole.sub(1, 3);
  EXPECT_EQ(part, (Bytes{0x34, 0x56, 0x78}));
  EXPECT_EQ(part.data(), buffer->data() + 1);
  EXPECT_TRUE(part.is_view());
  EXPECT_EQ(part.sub(1, 2), (Bytes{0x56, 0x78}));
  EXPECT_TRUE(part.sub(3, 0).empty());
  // Out of range, counted from the block (not its storage): never a view
  // of bytes outside it.
  const std::pair<size_t, size_t> outside[] = {
      {4, 0}, {0, 4}, {2, 2}, {1, std::numeric_limits<size_t>::max()}, {std::numeric_limits<size_t>::max(), 1}};
  for (const auto& [offset, size] : outside) {
    SCOPED_TRACE(fmt::format("{} at {}", size, offset));
    EXPECT_THROW(part.sub(offset, size), RangeError);
  }
  EXPECT_TRUE(Block().sub(0, 0).empty());
  EXPECT_THROW(Block().sub(0, 1), RangeError);
  // A part of a block of its own keeps its bytes when the block is changed.
  Block own = Bytes{1, 2, 3};
  const Block own_part = own.sub(1, 2);
  own.edit()[1] = 9;
  own.push_back(4);
  EXPECT_EQ(own, (Bytes{1, 9, 3, 4}));
  EXPECT_EQ(own_part, (Bytes{2, 3}));
  EXPECT_TRUE(own_part.is_view());
}

TEST(bytes_test, a_block_viewing_storage_of_any_kind_copies_on_edit_and_keeps_it_alive) {
  // Storage that is not zero-filled, as a file is read into.
  std::shared_ptr<std::uint8_t[]> storage = std::make_shared_for_overwrite<std::uint8_t[]>(8);
  for (int i = 0; i < 8; ++i) storage[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::uint8_t* at = storage.get();
  Block file = Block::viewing(storage, View(at, 6));  // the last two bytes are not part of it
  EXPECT_TRUE(file.is_view());
  EXPECT_EQ(file, (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
  Block item = file.sub(2, 2);
  storage.reset();  // the blocks hold the storage now
  item.edit()[0] = 0x00;
  item.push_back(0xFF);
  EXPECT_FALSE(item.is_view());
  EXPECT_EQ(item, (Bytes{0x00, 0xA3, 0xFF}));
  EXPECT_EQ(file, (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
  EXPECT_EQ(file.data(), at);
  // Editing the whole view copies too: the storage is never written.
  Block copy = file;
  copy.edit().resize(1);
  EXPECT_EQ(copy, (Bytes{0xA0}));
  EXPECT_EQ(file.sub(5, 1), (Bytes{0xA5}));
  // A moved-from view is empty; no owner, no view.
  Block moved = std::move(file);
  EXPECT_TRUE(file.empty());  // NOLINT: a moved-from block is empty
  EXPECT_FALSE(file.is_view());
  EXPECT_EQ(moved.size(), 6u);
  EXPECT_TRUE(Block::viewing(nullptr, View(at, 0)).empty());
}

TEST(bytes_test, read_file_gives_the_whole_file_or_says_why_not) {
  testing::TempDir dir;
  testing::write_file(dir / "five", std::string("\x12\x34\x56\x78\x9A", 5));
  std::error_code ec;
  EXPECT_EQ(read_file(dir / "five", ec), kData);
  EXPECT_FALSE(ec);
  EXPECT_EQ(read_file(dir / "five", ec, 5), kData);  // the limit itself is allowed
  EXPECT_EQ(read_file(dir / "five", ec, 4), std::nullopt);
  EXPECT_EQ(ec, std::errc::file_too_large);
  EXPECT_EQ(read_file(dir / "missing", ec), std::nullopt);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(dir.path(), ec), std::nullopt);  // a folder
  EXPECT_TRUE(ec);
  testing::write_file(dir / "empty", "");
  EXPECT_EQ(read_file(dir / "empty", ec), Bytes{});
  EXPECT_FALSE(ec);
}

}  // namespace
}  // namespace vantor::bytes
