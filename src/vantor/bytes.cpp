/*
 * Bounds-checked access to byte strings. Every fixed-width read, byte range and text read first
 * goes through fits/check, which throw RangeError; slice is the one that clamps instead. Reader
 * keeps a position over a View and moves it only after a read succeeds, and the put_* helpers
 * append big-endian values. Block keeps its bytes alive through a type-erased shared owner. The
 * owner is either a vector the block made itself and reaches through own_, or a pointer and size
 * into storage it shares; edit() swaps in a private copy before any write.
 */
#include "vantor/bytes.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

namespace vantor::bytes {

RangeError::RangeError(int64_t offset, int64_t count, int64_t size)
    : std::out_of_range(fmt::format("need {} bytes at offset {}, have {}", count, offset, size)),
      offset_(offset),
      count_(count),
      size_(size) {}

RangeError::~RangeError() = default;

std::optional<Bytes> read_file(const std::filesystem::path& path, std::error_code& error, int64_t max_size) {
  error.clear();
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  // A negative max_size counts as 0, so only an empty file passes; for example, max_size -5 gives
  // a limit of 0.
  if (size > static_cast<std::uintmax_t>(std::max<int64_t>(max_size, 0))) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  // The buffer is sized from file_size beforehand, and read must fill all of it. A file that
  // shrank after being measured therefore ends in io_error, while one that grew yields only its
  // first `size` bytes.
  Bytes out(static_cast<std::size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()))) {
    error = std::make_error_code(std::errc::io_error);
    return std::nullopt;
  }
  return out;
}

// Example: size 12, offset 10, count 4 gives 4 <= 12 - 10, which is false, so check throws "need 4
// bytes at offset 10, have 12". A count of 0 at offset == size fits, since it is an empty read at
// the end.
bool fits(View data, int64_t offset, int64_t count) {
  const auto size = static_cast<int64_t>(data.size());
  // Compared without adding offset and count, so no sum can overflow.
  return offset >= 0 && count >= 0 && offset <= size && count <= size - offset;
}

void check(View data, int64_t offset, int64_t count) {
  if (!fits(data, offset, count)) throw RangeError(offset, count, static_cast<int64_t>(data.size()));
}

namespace {

// The value of `count` bytes at `offset`, most significant first.
std::uint32_t be_at(View data, int64_t offset, int count) {
  // Callers pass a count of 1 to 4, so the shifted bytes fit the 32-bit result; bytes 01 02 03
  // give 0x010203.
  check(data, offset, count);
  const View part = data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
  std::uint32_t v = 0;
  for (std::uint8_t b : part) v = (v << 8) | b;
  return v;
}

std::uint32_t le_at(View data, int64_t offset, int count) {
  check(data, offset, count);
  const View part = data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
  std::uint32_t v = 0;
  // Walks from the last byte to the first, so bytes 01 02 give 0x0201.
  for (auto it = part.rbegin(); it != part.rend(); ++it) v = (v << 8) | *it;
  return v;
}

}  // namespace

// Each narrowing cast is lossless because no more bytes are read than the type holds.
std::uint8_t u8_at(View data, int64_t offset) { return static_cast<std::uint8_t>(be_at(data, offset, 1)); }
std::uint16_t u16be_at(View data, int64_t offset) { return static_cast<std::uint16_t>(be_at(data, offset, 2)); }
std::uint32_t u24be_at(View data, int64_t offset) { return be_at(data, offset, 3); }
std::uint32_t u32be_at(View data, int64_t offset) { return be_at(data, offset, 4); }
std::uint16_t u16le_at(View data, int64_t offset) { return static_cast<std::uint16_t>(le_at(data, offset, 2)); }
std::uint32_t u32le_at(View data, int64_t offset) { return le_at(data, offset, 4); }

View bytes_at(View data, int64_t offset, int64_t count) {
  check(data, offset, count);
  return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

std::string text_at(View data, int64_t offset, int64_t count) {
  const View part = bytes_at(data, offset, count);
  return std::string(part.begin(), part.end());
}

View slice(View data, int64_t offset, int64_t count) {
  const auto size = static_cast<int64_t>(data.size());
  // Clamping order: a non-positive count gives nothing, a negative offset trims the front, then
  // the end is cut at size. Example with size 10: offset -3 and count 5 give end 2, so bytes [0,
  // 2); offset 8 and count 5 give count 2.
  if (count <= 0) return {};
  if (offset < 0) {
    // The part before the data is cut off the front of the range; the sum of
    // a negative and a positive value cannot overflow.
    const int64_t end = offset + count;
    if (end <= 0) return {};
    offset = 0;
    count = end;
  }
  if (offset >= size) return {};
  if (count > size - offset) count = size - offset;
  return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

std::uint8_t Reader::u8() {
  // pos_ moves only after the checked read returns, so a throw leaves the position unchanged.
  const auto v = u8_at(data_, pos_);
  pos_ += 1;
  return v;
}

std::uint16_t Reader::u16be() {
  const auto v = u16be_at(data_, pos_);
  pos_ += 2;
  return v;
}

std::uint32_t Reader::u32be() {
  const auto v = u32be_at(data_, pos_);
  pos_ += 4;
  return v;
}

View Reader::take(int64_t count) {
  const View v = bytes_at(data_, pos_, count);
  // bytes_at has already proven that pos_ + count <= size, so the sum stays in range.
  pos_ += count;
  return v;
}

std::string Reader::text(int64_t count) {
  const View v = take(count);
  return std::string(v.begin(), v.end());
}

void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }

void put_u16be(Bytes& out, std::uint16_t v) {
  // High byte first: 0x1234 is appended as 0x12, 0x34.
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_bytes(Bytes& out, View data) { out.insert(out.end(), data.begin(), data.end()); }

void put_text(Bytes& out, std::string_view text) { put_bytes(out, view(text)); }

// --------------------------------------------------------------------- Block

Block::Block(Bytes own) {
  // The vector is created non-const, and own_ keeps a mutable pointer to it while owner_ holds it
  // as const void. data() and size() read through own_, so growth through edit() stays visible,
  // and data_ and size_ stay unused.
  auto vec = std::make_shared<Bytes>(std::move(own));
  own_ = vec.get();
  owner_ = std::move(vec);
}

Block::Block(std::shared_ptr<const Bytes> buffer, size_t offset, size_t size) {
  const size_t have = buffer ? buffer->size() : 0;
  // A null buffer always throws, even for offset 0 and size 0. The range test avoids computing
  // offset + size, so it cannot overflow.
  if (!buffer || offset > have || size > have - offset)
    throw RangeError(static_cast<int64_t>(offset), static_cast<int64_t>(size), static_cast<int64_t>(have));
  data_ = buffer->data() + offset;
  size_ = size;
  owner_ = std::move(buffer);
}

Block::Block(std::shared_ptr<const Bytes> buffer) {
  // A null buffer leaves the block empty.
  if (!buffer) return;
  data_ = buffer->data();
  size_ = buffer->size();
  owner_ = std::move(buffer);
}

// own_ is exchanged too, so the moved-from block keeps no pointer into a vector it no longer owns.
Block::Block(Block&& other) noexcept
    : owner_(std::move(other.owner_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      own_(std::exchange(other.own_, nullptr)) {}

Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    owner_ = std::move(other.owner_);
    other.owner_.reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    own_ = std::exchange(other.own_, nullptr);
  }
  return *this;
}

Block Block::viewing(std::shared_ptr<const void> owner, View data) {
  Block out;
  // A null owner gives an empty block, and `data` is ignored.
  if (!owner) return out;
  out.owner_ = std::move(owner);
  out.data_ = data.data();
  out.size_ = data.size();
  return out;
}

Block Block::sub(size_t offset, size_t size) const {
  const size_t have = this->size();
  if (offset > have || size > have - offset)
    throw RangeError(static_cast<int64_t>(offset), static_cast<int64_t>(size), static_cast<int64_t>(have));
  // The result is always a view with own_ null, even when this block owns its vector. Because
  // owner_'s count rises, a later edit() on either block copies first.
  Block out;
  if (!owner_) return out;  // an empty block has no storage to share
  out.owner_ = owner_;
  out.data_ = data() + offset;
  out.size_ = size;
  return out;
}

Bytes& Block::edit() {
  // A vector this block made and nobody else holds is changed in place; it
  // was made mutable, so writing through own_ is sound.
  if (!own_ || owner_.use_count() != 1) {
    auto vec = std::make_shared<Bytes>(begin(), end());
    own_ = vec.get();
    owner_ = std::move(vec);
    data_ = nullptr;
    size_ = 0;
  }
  return *own_;
}

bool operator==(const Block& a, const Block& b) {
  // With equal sizes, an empty block matches without calling std::equal on possibly null pointers.
  return a.size() == b.size() && (a.empty() || std::equal(a.begin(), a.end(), b.begin()));
}

bool operator==(const Block& a, const Bytes& b) {
  return a.size() == b.size() && (a.empty() || std::equal(a.begin(), a.end(), b.begin()));
}

}  // namespace vantor::bytes
