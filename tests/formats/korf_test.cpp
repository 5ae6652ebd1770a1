#include "vantor/formats/korf.h"

#include <gtest/gtest.h>

namespace vantor::formats::korf {
namespace {

TEST(korf_test, chunk_size_adds_the_stored_chunks) {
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
  KorfStyle copy = item.copy();
  EXPECT_EQ(copy, item);
  copy.name = "Rock";
  copy.bank = 4;
  copy.chunk_main->push_back(4);
  EXPECT_EQ(item.name, "Ballad");
  EXPECT_EQ(item.bank, 3);
  EXPECT_EQ(*item.chunk_main, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace vantor::formats::korf
