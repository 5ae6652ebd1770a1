#pragma once
// Checked reading and writing of byte strings from files.
//
// Every read names an offset (int64_t, counted from the start of the data)
// and is checked against the data's length first: a read that does not fit
// throws RangeError, never touches memory outside the data and never wraps
// around. `slice` is the one clamped operation: it gives what there is.
// Decoders of outside bytes use only these functions on file data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vantor::bytes {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// A read past the end of the data (or at a negative offset). The message
// says what was read where: "need 4 bytes at offset 10, have 12".
class RangeError : public std::out_of_range {
 public:
  RangeError(int64_t offset, int64_t count, int64_t size);
  ~RangeError() override;

  int64_t offset() const { return offset_; }
  int64_t count() const { return count_; }
  int64_t size() const { return size_; }

 private:
  int64_t offset_;
  int64_t count_;
  int64_t size_;
};

inline View view(const Bytes& data) { return View(data.data(), data.size()); }
inline View view(std::string_view data) {
  return View(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// A byte string that is either its own or a view into a buffer shared with
// others (a whole file read once, whose items view their parts of it).
// Copying shares the bytes; the first change through `edit` gives the block
// its own copy, so a copy never sees another's change and a shared buffer is
// never written. Equal when the bytes are equal.
class Block {
 public:
  Block() = default;
  Block(Bytes own);  // NOLINT: a byte string is a block of its own
  // The `size` bytes at `offset` of `buffer` (checked: throws RangeError
  // when they do not fit).
  Block(std::shared_ptr<const Bytes> buffer, size_t offset, size_t size);
  // The whole of `buffer`, shared.
  explicit Block(std::shared_ptr<const Bytes> buffer);
  // The bytes of `data`, which `owner` keeps alive and nobody changes while
  // it lives (storage of any kind: an array filled by a read, a mapping).
  static Block viewing(std::shared_ptr<const void> owner, View data);
  Block(const Block&) = default;
  Block& operator=(const Block&) = default;
  // A moved-from block is empty.
  Block(Block&& other) noexcept;
  Block& operator=(Block&& other) noexcept;

  const std::uint8_t* data() const { return own_ ? own_->data() : data_; }
  size_t size() const { return own_ ? own_->size() : size_; }
  bool empty() const { return size() == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  std::uint8_t operator[](size_t i) const { return data()[i]; }
  View view() const { return View(data(), size()); }
  operator Bytes() const { return Bytes(begin(), end()); }  // NOLINT: a copy of the bytes

  // The `size` bytes at `offset` of this block, sharing its storage
  // (checked: throws RangeError when they do not fit).
  Block sub(size_t offset, size_t size) const;

  // The bytes to change in place; the block holds its own copy first. The
  // reference lasts until the block is next copied from, assigned or edited.
  Bytes& edit();
  void push_back(std::uint8_t b) { edit().push_back(b); }

  // Whether the block views storage that others may share (not bytes of
  // its own).
  bool is_view() const { return owner_ && !own_; }

  friend bool operator==(const Block& a, const Block& b);
  friend bool operator==(const Block& a, const Bytes& b);

 private:
  std::shared_ptr<const void> owner_;  // keeps the bytes alive
  const std::uint8_t* data_ = nullptr;  // a view's bytes (unused when own_)
  size_t size_ = 0;
  // The mutable vector that owner_ holds when the block made it for itself
  // (its bytes are then *own_, whole); null for a view.
  Bytes* own_ = nullptr;
};

inline View view(const Block& data) { return data.view(); }

// The whole content of the file at `path`, read in one piece; none when it
// cannot be opened, its size told or its bytes read in full (`error` says
// why), or when it holds more than `max_size` bytes (`error` is then
// std::errc::file_too_large). Never throws for a bad file.
std::optional<Bytes> read_file(const std::filesystem::path& path, std::error_code& error,
                               int64_t max_size = std::numeric_limits<int64_t>::max());

// Whether `count` bytes at `offset` lie inside `data` (negative values do not).
bool fits(View data, int64_t offset, int64_t count);
// Throws RangeError unless fits(data, offset, count).
void check(View data, int64_t offset, int64_t count);

std::uint8_t u8_at(View data, int64_t offset);
std::uint16_t u16be_at(View data, int64_t offset);
std::uint32_t u24be_at(View data, int64_t offset);
std::uint32_t u32be_at(View data, int64_t offset);
std::uint16_t u16le_at(View data, int64_t offset);
std::uint32_t u32le_at(View data, int64_t offset);

// The `count` bytes at `offset`, checked: throws RangeError when they do not fit.
View bytes_at(View data, int64_t offset, int64_t count);
// The same bytes as text (no check of their encoding).
std::string text_at(View data, int64_t offset, int64_t count);

// Clamped: the bytes of [offset, offset + count) that lie inside `data`;
// empty when none do. Never throws.
View slice(View data, int64_t offset, int64_t count);

// A read position moving forward through the data; every read is checked as
// above and moves the position past what it read. A failed read leaves the
// position where it was.
class Reader {
 public:
  explicit Reader(View data) : data_(data) {}

  int64_t pos() const { return pos_; }
  int64_t size() const { return static_cast<int64_t>(data_.size()); }
  int64_t remaining() const { return size() - pos_; }
  bool at_end() const { return pos_ >= size(); }

  std::uint8_t u8();
  std::uint16_t u16be();
  std::uint32_t u32be();
  View take(int64_t count);
  std::string text(int64_t count);

 private:
  View data_;
  int64_t pos_ = 0;
};

// Appending in big-endian order.
void put_u8(Bytes& out, std::uint8_t v);
void put_u16be(Bytes& out, std::uint16_t v);
void put_u32be(Bytes& out, std::uint32_t v);
void put_bytes(Bytes& out, View data);
void put_text(Bytes& out, std::string_view text);

}  // namespace vantor::bytes
