/*
 * Reads and writes KORF bank files. parse checks the header (magic, version, model id and item
 * count), then reads each item through read_item, which reads the fixed fields and passes the two
 * chunks to read_chunk. Every read goes through field, so a short read becomes a KorfError that
 * names the item and the part. A Source carries the bytes and, optionally, the Block that owns
 * them: with a Block, chunks are sub-blocks sharing its storage; without one, each chunk copies
 * its bytes. korf_write emits the same fields in the same order after checking that each value
 * fits.
 */
#include "vantor/formats/korf.h"

#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vantor/bytes.h"

namespace vantor::formats::korf {

// Absent chunks add nothing, so an item with neither chunk gives 0.
int64_t KorfStyle::chunk_size() const {
  int64_t size = 0;
  if (chunk_main) size += static_cast<int64_t>(chunk_main->size());
  if (chunk_alt) size += static_cast<int64_t>(chunk_alt->size());
  return size;
}

KorfError::~KorfError() = default;

namespace {

using bytes::Reader;

// Where a field lies, for error messages: "item 3, main chunk length"
// ("header, ..." for item 0). Kept as its parts, so that nothing is
// formatted unless a read fails.
struct Where {
  std::uint32_t item = 0;
  std::string_view part;
  std::string_view suffix = {};

  // Item 0 means the header, because parse numbers items from 1; Where{3, "main chunk", " length"}
  // gives "item 3, main chunk length".
  std::string text() const {
    return item ? fmt::format("item {}, {}{}", item, part, suffix) : fmt::format("header, {}{}", part, suffix);
  }
};

// Runs one field's read; a read past the end becomes a KorfError that names
// the field.
template <class F>
auto field(const Where& where, F&& read) {
  // Only bytes::RangeError is turned into a KorfError; any other exception passes through
  // unchanged.
  try {
    return read();
  } catch (const bytes::RangeError& e) {
    throw KorfError(fmt::format("{}: {}", where.text(), e.what()));
  }
}

// Space-separated uppercase pairs, for the bad-magic message; bytes {0x01, 0xAB} give "01 AB".
std::string hex(bytes::View data) {
  std::string out;
  for (std::uint8_t b : data) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{:02X}", b);
  }
  return out;
}

// The file being read: its bytes, and the block that holds them when the
// chunks are to share its storage (null: each chunk gets its own bytes).
struct Source {
  bytes::View data;
  const bytes::Block* file = nullptr;
};

// The length is read even for an absent chunk, because the writer stores 0 for one; a nonzero
// length there is refused. With src.file set, the chunk's offset is its distance from the start of
// src.data, so src.data must be that block's own view, as korf_parse_shared passes it.
std::optional<Chunk> read_chunk(Reader& r, const Source& src, bool present, std::uint32_t item,
                                std::string_view name) {
  const std::uint32_t len = field(Where{item, name, " length"}, [&] { return r.u32be(); });
  if (!present) {
    if (len != 0) throw KorfError(fmt::format("{}: marked absent but {} bytes long", Where{item, name}.text(), len));
    return std::nullopt;
  }
  const bytes::View data = field(Where{item, name}, [&] { return r.take(len); });
  if (!src.file) return Chunk(Bytes(data.begin(), data.end()));
  return src.file->sub(static_cast<size_t>(data.data() - src.data.data()), data.size());
}

// Fields are read in KorfItemLayout order. A slot of 0 is refused, a program slot of NO_PROGRAM
// leaves item.slot empty, and unknown flag bits are refused before any chunk is read.
KorfSlotItem read_item(Reader& r, const Source& src, std::uint32_t number) {
  const auto at = [number](std::string_view part) { return Where{number, part}; };
  KorfSlotItem out;
  out.slot = field(at("slot"), [&] { return r.u16be(); });
  if (out.slot < 1) throw KorfError(fmt::format("item {}: slot 0 (slots count from 1)", number));
  const std::uint16_t name_len = field(at("name length"), [&] { return r.u16be(); });
  out.item.name = field(at("name"), [&] { return r.text(name_len); });
  out.item.bank = field(at("bank byte"), [&] { return r.u8(); });
  const std::uint16_t program = field(at("program slot"), [&] { return r.u16be(); });
  if (program != KorfItemLayout::NO_PROGRAM) out.item.slot = program;
  const std::uint8_t flags = field(at("flags"), [&] { return r.u8(); });
  if (flags & ~KorfItemLayout::KNOWN_FLAGS)
    throw KorfError(fmt::format("item {}: unknown flags 0x{:02X}", number, flags));
  out.item.chunk_main = read_chunk(r, src, flags & KorfItemLayout::HAS_MAIN, number, "main chunk");
  out.item.chunk_alt = read_chunk(r, src, flags & KorfItemLayout::HAS_ALT, number, "settings chunk");
  return out;
}

// An absent chunk is written as a zero length; the reader tells absent from present-but-empty only
// by the item's flags.
void put_chunk(Bytes& out, const std::optional<Chunk>& chunk, const std::string& where) {
  if (!chunk) {
    bytes::put_u32be(out, 0);
    return;
  }
  if (static_cast<int64_t>(chunk->size()) > KorfItemLayout::MAX_CHUNK_LEN)
    throw KorfError(fmt::format("{}: {} bytes do not fit a KORF file", where, chunk->size()));
  bytes::put_u32be(out, static_cast<std::uint32_t>(chunk->size()));
  bytes::put_bytes(out, chunk->view());
}

KorfFile parse(const Source& src) {
  Reader r(src.data);
  const bytes::View magic = field(Where{0, "magic"}, [&] { return r.take(4); });
  if (!std::equal(magic.begin(), magic.end(), KorfHeader::MAGIC.begin()))
    throw KorfError(fmt::format("not a KORF file: it starts with {}, not \"KORF\"", hex(magic)));
  const std::uint16_t version = field(Where{0, "version"}, [&] { return r.u16be(); });
  if (version != KORF_VERSION)
    throw KorfError(fmt::format("unsupported KORF version {} (this program reads version {})", version, KORF_VERSION));
  const std::uint8_t model_len = field(Where{0, "model length"}, [&] { return r.u8(); });
  KorfFile file;
  file.model = field(Where{0, "model"}, [&] { return r.text(model_len); });
  const std::uint32_t count = field(Where{0, "item count"}, [&] { return r.u32be(); });
  // Every item takes at least MIN_SIZE bytes: a count that cannot fit is
  // refused before anything is reserved for it.
  if (static_cast<int64_t>(count) > r.remaining() / KorfItemLayout::MIN_SIZE)
    throw KorfError(fmt::format("header: item count {} does not fit in the {} bytes after the header", count,
                                r.remaining()));
  // The reserve is bounded by the check above: with 100 bytes left and MIN_SIZE 16, at most 6
  // items pass.
  file.items.reserve(count);
  // Numbering from 1 keeps Where's item 0 meaning the header in error messages.
  for (std::uint32_t i = 1; i <= count; ++i) file.items.push_back(read_item(r, src, i));
  // Bytes left over after the counted items make the whole file invalid.
  if (!r.at_end()) throw KorfError(fmt::format("{} bytes after the last item", r.remaining()));
  return file;
}

}  // namespace

// No block is given, so every chunk gets its own copy of its bytes.
KorfFile korf_parse(std::span<const std::uint8_t> data) { return parse(Source{.data = data}); }

// The shared bytes become one Chunk, and every parsed chunk is a sub-block of it.
KorfFile korf_parse(std::shared_ptr<const Bytes> data) { return korf_parse_shared(Chunk(std::move(data))); }

KorfFile korf_parse_shared(const bytes::Block& file) { return parse(Source{.data = file.view(), .file = &file}); }

// The slots are dropped; the items stay in stored order.
std::vector<KorfStyle> korf_read(std::span<const std::uint8_t> data) {
  KorfFile file = korf_parse(data);
  std::vector<KorfStyle> items;
  items.reserve(file.items.size());
  for (auto& it : file.items) items.push_back(std::move(it.item));
  return items;
}

// Each item is checked just before it is written; a throw loses only the local buffer, so no
// partial file is returned.
Bytes korf_write(const KorfFile& file) {
  if (static_cast<int64_t>(file.model.size()) > KorfHeader::MAX_MODEL_LEN)
    throw KorfError(fmt::format("model id of {} bytes is too long", file.model.size()));
  if (file.items.size() > std::numeric_limits<std::uint32_t>::max())
    throw KorfError(fmt::format("{} items do not fit a KORF file", file.items.size()));
  Bytes out;
  bytes::put_text(out, KorfHeader::MAGIC);
  bytes::put_u16be(out, KORF_VERSION);
  bytes::put_u8(out, static_cast<std::uint8_t>(file.model.size()));
  bytes::put_text(out, file.model);
  bytes::put_u32be(out, static_cast<std::uint32_t>(file.items.size()));
  for (const auto& [slot, item] : file.items) {
    const std::string at = fmt::format("item in slot {} ('{}')", slot, item.name);
    if (slot < 1 || slot > 0xFFFF) throw KorfError(fmt::format("{}: slot outside 1 to 65535", at));
    if (static_cast<int64_t>(item.name.size()) > KorfItemLayout::MAX_NAME_LEN)
      throw KorfError(fmt::format("{}: name of {} bytes is too long", at, item.name.size()));
    if (item.bank < 0 || item.bank > 255) throw KorfError(fmt::format("{}: bank byte {} outside 0 to 255", at, item.bank));
    // 65535 is refused because it is the NO_PROGRAM marker that means "no program slot".
    if (item.slot && (*item.slot < 0 || *item.slot >= KorfItemLayout::NO_PROGRAM))
      throw KorfError(fmt::format("{}: program slot {} outside 0 to 65534", at, *item.slot));
    bytes::put_u16be(out, static_cast<std::uint16_t>(slot));
    bytes::put_u16be(out, static_cast<std::uint16_t>(item.name.size()));
    bytes::put_text(out, item.name);
    bytes::put_u8(out, static_cast<std::uint8_t>(item.bank));
    bytes::put_u16be(out, item.slot ? static_cast<std::uint16_t>(*item.slot) : KorfItemLayout::NO_PROGRAM);
    // The flags follow presence alone, so a present empty chunk still sets its flag and reads back
    // as present.
    std::uint8_t flags = 0;
    if (item.chunk_main) flags |= KorfItemLayout::HAS_MAIN;
    if (item.chunk_alt) flags |= KorfItemLayout::HAS_ALT;
    bytes::put_u8(out, flags);
    put_chunk(out, item.chunk_main, at + ", main chunk");
    put_chunk(out, item.chunk_alt, at + ", settings chunk");
  }
  return out;
}

}  // namespace vantor::formats::korf
