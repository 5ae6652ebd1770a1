/*
 * Reads, checks and writes the sample pool file MULTISMP/RAM.KMP under a SET root. The file is a
 * 6-byte header, magic and then version, followed by a body: a layout byte, a u16 record kind,
 * four u32 counts, and then that many length-prefixed records for samples, groups, zones and
 * multisamples in that order, all big-endian. check_pool_file validates the header and record
 * lengths with small reads, then read_pool_file loads the whole file and kmp_body strips the
 * header while keeping the file's start. parse slices the body into record views, and sample_lists
 * turns sample records into descriptors whose file offsets sample_pcm16_be reads back. write_pool
 * and the record builders produce the same layout.
 */
#include "vantor/formats/kmp_pool.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vantor::formats::kmp_pool {

PoolError::~PoolError() = default;

namespace {

namespace fs = std::filesystem;
using bytes::u16be_at;
using bytes::u32be_at;
using bytes::u8_at;

constexpr int64_t kHeader = 6;          // magic and version
constexpr int64_t kBodyHeader = 19;     // layout, srec, four counts
constexpr int64_t kSampleHeader = 6;    // rate, channels, reserved
// 2^31 bytes; anything larger is refused before any storage is allocated.
constexpr int64_t kMaxFile = int64_t{1} << 31;

// Parses the record lists of a body; throws PoolError when damaged.
Split parse(const Body& body) {
  // The layout is at 0 and the record kind at 1, the counts at 3, 7, 11 and 15, and records start
  // at 19.
  const View d = body.data;
  if (!bytes::fits(d, 0, kBodyHeader)) throw PoolError("sample pool: header cut short");
  Split s;
  const int layout = u8_at(d, 0);
  if (layout < 1 || layout > 3) throw PoolError(fmt::format("sample pool: unknown layout {}", layout));
  s.layout = static_cast<Layout>(layout);
  s.srec = u16be_at(d, 1);
  s.body = body;
  int64_t p = kBodyHeader;
  std::vector<View>* lists[] = {&s.samples, &s.groups, &s.zones, &s.ms};
  int64_t counts[4];
  for (int i = 0; i < 4; ++i) {
    counts[i] = u32be_at(d, 3 + 4 * i);
    // Every record takes at least its 4-byte length.
    if (counts[i] > (static_cast<int64_t>(d.size()) - p) / 4)
      throw PoolError(fmt::format("sample pool: record count {} does not fit the file", counts[i]));
    if (counts[i] > MAX_RECORDS)
      throw PoolError(fmt::format("sample pool: record count {} is more than a pool holds ({})", counts[i], MAX_RECORDS));
    // Each count is checked on its own against the bytes after the body header before any list is
    // filled, so reserve never asks for more records than the body could hold.
    lists[i]->reserve(static_cast<std::size_t>(counts[i]));
  }
  // Records are read in the fixed list order, each a u32 length and then that many bytes, and are
  // kept as views into the body.
  for (int l = 0; l < 4; ++l) {
    auto* list = lists[l];
    for (int64_t i = 0; i < counts[l]; ++i) {
      if (!bytes::fits(d, p, 4)) throw PoolError(fmt::format("sample pool: record cut short at offset {}", p));
      const int64_t n = u32be_at(d, p);
      if (!bytes::fits(d, p + 4, n)) throw PoolError(fmt::format("sample pool: record of {} bytes at offset {} runs past the end", n, p));
      list->push_back(bytes::bytes_at(d, p + 4, n));
      p += 4 + n;
    }
  }
  // The records must end exactly at the end of the body; e.g. with counts 1,0,0,0 and one 6-byte
  // sample record, the body is 19+4+6 = 29 bytes.
  if (p != static_cast<int64_t>(d.size())) throw PoolError(fmt::format("sample pool: {} stray bytes at the end", static_cast<int64_t>(d.size()) - p));
  return s;
}

// An empty body gives nullopt, a damaged one throws from parse, and a pool of another layout gives
// nullopt.
std::optional<Split> split_as(const Body& body, Layout layout) {
  if (body.empty()) return std::nullopt;
  Split s = parse(body);
  if (s.layout != layout) return std::nullopt;
  return s;
}

// The sample lists of the pool under `root`; with `layout` or `srec` given,
// a pool of another layout or record kind throws PoolError.
SampleLists lists_of(const std::string& root, std::optional<Layout> layout = std::nullopt,
                     std::optional<int> srec = std::nullopt) {
  // A file without the pool header comes back as an empty body and is refused here as not a pool.
  const fs::path path = pool_path(root);
  const Body body = kmp_body(read_pool_file(path));
  if (body.empty()) throw PoolError(fmt::format("'{}' is not a sample pool", path.string()));
  const Split s = parse(body);
  if (layout && s.layout != *layout) throw PoolError("the sample pool is of another layout");
  if (srec && s.srec != *srec) throw PoolError(fmt::format("sample pool of record kind {}, not {}", s.srec, *srec));
  return sample_lists(s, path);
}

// Writes the low `width` bytes of v, most significant first, and drops any higher bytes; e.g.
// 0x12345 with width 2 writes 23 45.
void put_at(Bytes& out, int64_t at, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i)
    out[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

// Copies at most 8 characters; with a shorter hash the rest of the field keeps the zeros the
// record builders start with.
void put_hash(Bytes& out, int64_t at, const std::string& h) {
  for (std::size_t i = 0; i < 8 && i < h.size(); ++i) out[static_cast<std::size_t>(at) + i] = static_cast<std::uint8_t>(h[i]);
}

}  // namespace

// Returns false for a file too short for the 6-byte header or with another magic or version.
// Throws for one whose counts or record lengths cannot fit its size. No read here is longer than
// 19 bytes.
bool check_pool_file(const std::filesystem::path& path) {
  // Opened without blocking, so that a FIFO in the pool's place is refused
  // rather than waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw fs::filesystem_error("cannot read the sample pool", path, std::error_code(errno, std::generic_category()));
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st{};
  if (::fstat(fd, &st) != 0)
    throw fs::filesystem_error("cannot read the sample pool", path, std::error_code(errno, std::generic_category()));
  if (!S_ISREG(st.st_mode))
    throw fs::filesystem_error("cannot read the sample pool", path, std::make_error_code(std::errc::invalid_argument));
  const int64_t file_size = st.st_size;
  if (file_size > kMaxFile) throw PoolError(fmt::format("sample pool '{}' is too large", path.string()));
  // Reads `n` (at most 19) bytes at `at` into `buf`; false when the file ends first.
  std::uint8_t buf[kBodyHeader];
  const auto read_at = [&](int64_t at, int64_t n) {
    int64_t have = 0;
    while (have < n) {
      const ssize_t got = ::pread(fd, buf + have, static_cast<size_t>(n - have), static_cast<off_t>(at + have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        throw fs::filesystem_error("cannot read the sample pool", path, std::error_code(errno, std::generic_category()));
      if (got == 0) return false;
      have += got;
    }
    return true;
  };
  // `head` views buf, so after each read_at its offsets refer to what was just read: the file
  // header, then the body header, then one record's length.
  const View head(buf, sizeof buf);
  if (!read_at(0, kHeader) || bytes::text_at(head, 0, 4) != MAGIC || u16be_at(head, 4) != VERSION) return false;
  if (!read_at(kHeader, kBodyHeader)) throw PoolError("sample pool: header cut short");
  int64_t total = 0;
  // Each record needs at least its 4-byte length, so the counts together cannot exceed a quarter
  // of the bytes after both headers.
  for (int i = 0; i < 4; ++i) {
    const int64_t count = u32be_at(head, 3 + 4 * i);
    if (count > MAX_RECORDS)
      throw PoolError(fmt::format("sample pool: record count {} is more than a pool holds ({})", count, MAX_RECORDS));
    total += count;
  }
  int64_t p = kHeader + kBodyHeader;
  if (total > (file_size - p) / 4)
    throw PoolError(fmt::format("sample pool: {} records do not fit a file of {} bytes", total, file_size));
  // Follows each length to the next record without reading the record itself. Offsets in messages
  // count from the body, as parse's do. Bytes left after the last record are not refused here;
  // parse refuses them.
  for (int64_t i = 0; i < total; ++i) {
    if (!read_at(p, 4)) throw PoolError(fmt::format("sample pool: record cut short at offset {}", p - kHeader));
    const int64_t n = u32be_at(head, 0);
    if (n > file_size - p - 4)
      throw PoolError(fmt::format("sample pool: record of {} bytes at offset {} runs past the end", n, p - kHeader));
    p += 4 + n;
  }
  return true;
}

Body read_pool_file(const std::filesystem::path& path, const std::function<void(int64_t, int64_t)>& progress) {
  // A file that is not a pool is not read; a damaged one is refused from its
  // header and record lengths before its bytes are.
  if (!check_pool_file(path)) return {};
  // Read into storage of the file's size that is not filled first: a pool
  // can be hundreds of megabytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fs::filesystem_error("cannot read the sample pool", path, std::error_code(errno, std::generic_category()));
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  const auto fail = [&](int err) -> Body {
    throw fs::filesystem_error("cannot read the sample pool", path, std::error_code(err, std::generic_category()));
  };
  struct stat st{};
  // The file is opened again, so its type and size are taken afresh instead of from
  // check_pool_file.
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (st.st_size > kMaxFile) throw PoolError(fmt::format("sample pool '{}' is too large", path.string()));
  const auto size = static_cast<size_t>(st.st_size);
  // The storage is not filled first and has at least one byte. The result spans the whole file,
  // header included; kmp_body strips the header.
  std::shared_ptr<std::uint8_t[]> data = std::make_shared_for_overwrite<std::uint8_t[]>(std::max<size_t>(size, 1));
  // In steps of 8 MiB when someone follows the progress, else in one go.
  const size_t step = progress ? size_t{8} << 20 : size;
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, data.get() + have, std::min(step, size - have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno);
    if (got == 0) return fail(EIO);  // shorter than it said
    have += static_cast<size_t>(got);
    // Progress gets the bytes read so far and the total after each read; a 20 MiB file reports 8,
    // 16 and 20 MiB when every read returns a full step.
    if (progress) progress(static_cast<int64_t>(have), static_cast<int64_t>(size));
  }
  const View all(data.get(), size);
  // The shared buffer owns the bytes, and data and start both point at the file's first byte.
  return Body{std::shared_ptr<const std::uint8_t[]>(std::move(data)), all, all.data()};
}

std::filesystem::path pool_path(const std::string& root) { return fs::path(root) / "MULTISMP" / "RAM.KMP"; }

// Null content gives an empty body; other content is wrapped so that the body shares its
// ownership.
Body kmp_body(std::shared_ptr<const Bytes> content) {
  if (!content) return {};
  const View all = bytes::view(*content);
  return kmp_body(Body{std::move(content), all, all.data()});
}

// Without an owner, or without the right magic and version, the result is empty. Otherwise data
// skips the 6-byte header while start keeps the file's first byte, which sample_lists uses to turn
// record positions into file offsets.
Body kmp_body(Body file) {
  const View all = file.data;
  if (!file.owner || !bytes::fits(all, 0, kHeader) || bytes::text_at(all, 0, 4) != MAGIC || u16be_at(all, 4) != VERSION)
    return {};
  file.data = all.subspan(kHeader);
  file.start = all.data();
  return file;
}

std::optional<Split> pa3x_kmp_split(const Body& body) { return split_as(body, Layout::pa3x); }
std::optional<Split> g1_kmp_split(const Body& body) { return split_as(body, Layout::g1); }
std::optional<Split> tessal_split(const Body& body) { return split_as(body, Layout::tessal); }

// Each sample record gives a rate (0 leaves the default), a channel count and a file offset: the
// record's position in the file plus its 6-byte header. E.g. the first sample record follows 6 +
// 19 + 4 bytes, so its PCM starts at offset 35.
SampleLists sample_lists(const Split& s, const std::filesystem::path& path) {
  SampleLists out;
  out.samples.reserve(s.samples.size());
  const std::uint8_t* file_start = s.body.file_start();
  for (const View rec : s.samples) {
    if (!bytes::fits(rec, 0, kSampleHeader)) throw PoolError("sample pool: sample record cut short");
    SampleDesc desc;
    const int rate = static_cast<int>(u32be_at(rec, 0));
    if (rate != 0) desc.sample_rate = rate;
    desc.channels = u8_at(rec, 4);
    desc.path = path.string();
    desc.offset = (rec.data() - file_start) + kSampleHeader;
    desc.length = static_cast<int64_t>(rec.size()) - kSampleHeader;
    out.samples.push_back(std::move(desc));
  }
  // Only the first-generation layout has its multisamples and drum groups decoded, in the form
  // that g1_ms_record and g1_group_record write; for other layouts only the samples are listed.
  if (s.layout == Layout::g1) {
    for (const View rec : s.ms) {
      MultisampleDesc m;
      // Zones are 6 bytes each from offset 2: low key, high key, root, a byte not read, then a u16
      // sample index where 0xFFFF means none.
      const int nz = u8_at(rec, 0);
      for (int i = 0; i < nz; ++i) {
        const int64_t at = 2 + 6 * i;
        ZoneDesc z{.lo_key = u8_at(rec, at), .hi_key = u8_at(rec, at + 1), .root_note = u8_at(rec, at + 2)};
        const int si = u16be_at(rec, at + 4);
        if (si != 0xFFFF) z.sample_index = si;
        m.zones.push_back(z);
      }
      out.multisamples.push_back(std::move(m));
    }
    for (const View rec : s.groups) {
      DrumDesc g;
      // A record too short to hold the count byte counts as holding no drum samples.
      const int k = bytes::fits(rec, 4, 1) ? u8_at(rec, 4) : 0;
      for (int i = 0; i < k; ++i) g.drum_samples.push_back(u16be_at(rec, 5 + 2 * i));
      out.drums.push_back(std::move(g));
    }
  }
  return out;
}

// The g2 and g3 readers select by record kind alone, 94 or 99, whatever the layout; kmp5_sm_lists
// takes any pool that parses.
SampleLists read_g1_kmp(const std::string& root) { return lists_of(root, Layout::g1); }
SampleLists read_g2_kmp(const std::string& root) { return lists_of(root, std::nullopt, 94); }
SampleLists read_g3_kmp(const std::string& root) { return lists_of(root, std::nullopt, 99); }
SampleLists kmp5_sm_lists(const std::string& root) { return lists_of(root); }

// Reads the record's PCM bytes from the file at the offset sample_lists computed, opening the file
// on each call. A non-positive length gives an empty result, and a short read throws.
Bytes sample_pcm16_be(const SampleDesc& desc) {
  if (desc.length <= 0) return {};
  std::ifstream in(desc.path, std::ios::binary);
  if (!in) throw PoolError(fmt::format("cannot open the sample pool '{}'", desc.path));
  in.seekg(desc.offset);
  Bytes out(static_cast<std::size_t>(desc.length));
  if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size())))
    throw PoolError(fmt::format("sample data past the end of '{}'", desc.path));
  return out;
}

// Writes the layout that check_pool_file and parse read: the counts in the fixed list order, then
// each sample as length, rate, channel byte, a zero byte and its PCM, then the other lists'
// records as given. E.g. a sample of 4 PCM bytes gets length 10.
Bytes write_pool(const PoolImage& pool) {
  Bytes out;
  bytes::put_text(out, MAGIC);
  bytes::put_u16be(out, VERSION);
  bytes::put_u8(out, static_cast<std::uint8_t>(pool.layout));
  bytes::put_u16be(out, static_cast<std::uint16_t>(pool.srec));
  bytes::put_u32be(out, static_cast<std::uint32_t>(pool.samples.size()));
  bytes::put_u32be(out, static_cast<std::uint32_t>(pool.groups.size()));
  bytes::put_u32be(out, static_cast<std::uint32_t>(pool.zones.size()));
  bytes::put_u32be(out, static_cast<std::uint32_t>(pool.ms.size()));
  for (const auto& s : pool.samples) {
    bytes::put_u32be(out, static_cast<std::uint32_t>(kSampleHeader + static_cast<int64_t>(s.pcm.size())));
    bytes::put_u32be(out, static_cast<std::uint32_t>(s.sample_rate));
    bytes::put_u8(out, static_cast<std::uint8_t>(s.channels));
    bytes::put_u8(out, 0);
    bytes::put_bytes(out, bytes::view(s.pcm));
  }
  for (const auto* list : {&pool.groups, &pool.zones, &pool.ms})
    for (const auto& rec : *list) {
      bytes::put_u32be(out, static_cast<std::uint32_t>(rec.size()));
      bytes::put_bytes(out, bytes::view(rec));
    }
  return out;
}

// Builds a zero-filled multisample record. The tessal form is 2 bytes longer and holds the first
// zone index in 4 bytes at 24 instead of 2 bytes at 26, and its count byte and 8-character hash
// sit 2 bytes later to match.
Bytes ms_record(bool tessal, const std::string& hash, int64_t first_zone, int count) {
  Bytes r(tessal ? 170 : 168, 0);
  if (tessal)
    put_at(r, 24, static_cast<std::uint32_t>(first_zone), 4);
  else
    put_at(r, 26, static_cast<std::uint32_t>(first_zone), 2);
  r[tessal ? 158 : 156] = static_cast<std::uint8_t>(count);
  put_hash(r, tessal ? 160 : 158, hash);
  return r;
}

// Builds a zero-filled group record holding its two sample numbers: 4 bytes each at 24 and 28 for
// tessal, else 2 bytes each at the start. The record size and the hash position depend on the
// form.
Bytes group_record(bool tessal, bool pa2x, const std::string& hash, int64_t s0, int64_t s1) {
  Bytes r(tessal ? 120 : pa2x ? 40 : 48, 0);
  if (tessal) {
    put_at(r, 24, static_cast<std::uint32_t>(s0), 4);
    put_at(r, 28, static_cast<std::uint32_t>(s1), 4);
  } else {
    put_at(r, 0, static_cast<std::uint32_t>(s0), 2);
    put_at(r, 2, static_cast<std::uint32_t>(s1), 2);
  }
  put_hash(r, tessal ? 110 : pa2x ? 32 : 40, hash);
  return r;
}

// One 20-byte zone row: the sample number, then the top and root keys, wider and placed later in
// the tessal form.
Bytes zone_row(bool tessal, int64_t sample, int top_key, int root_key) {
  Bytes r(20, 0);
  if (tessal) {
    put_at(r, 0, static_cast<std::uint32_t>(sample), 4);
    r[10] = static_cast<std::uint8_t>(top_key);
    r[11] = static_cast<std::uint8_t>(root_key);
  } else {
    put_at(r, 0, static_cast<std::uint32_t>(sample), 2);
    r[3] = static_cast<std::uint8_t>(top_key);
    r[4] = static_cast<std::uint8_t>(root_key);
  }
  return r;
}

// At most 24 zones of 6 bytes from offset 2 end by byte 146, before the hash at 148. A zone
// without a sample is written as 0xFFFF, which sample_lists reads back as none.
Bytes g1_ms_record(const std::string& hash, const std::vector<ZoneDesc>& zones) {
  if (zones.size() > 24) throw PoolError("a first-generation multisample holds at most 24 zones");
  Bytes r(156, 0);
  r[0] = static_cast<std::uint8_t>(zones.size());
  for (std::size_t i = 0; i < zones.size(); ++i) {
    const int64_t at = 2 + 6 * static_cast<int64_t>(i);
    r[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(zones[i].lo_key);
    r[static_cast<std::size_t>(at + 1)] = static_cast<std::uint8_t>(zones[i].hi_key);
    r[static_cast<std::size_t>(at + 2)] = static_cast<std::uint8_t>(zones[i].root_note);
    put_at(r, at + 4, static_cast<std::uint32_t>(zones[i].sample_index.value_or(0xFFFF)), 2);
  }
  put_hash(r, 148, hash);
  return r;
}

// Up to 8 drum samples of 2 bytes from offset 5 end by byte 21, before the hash at 22; the count
// byte at 4 is the one that sample_lists reads.
Bytes g1_group_record(const std::string& hash, int s0, int s1, const std::vector<int>& drum_samples) {
  if (drum_samples.size() > 8) throw PoolError("a first-generation drum group holds at most 8 samples");
  Bytes r(32, 0);
  put_at(r, 0, static_cast<std::uint32_t>(s0), 2);
  put_at(r, 2, static_cast<std::uint32_t>(s1), 2);
  r[4] = static_cast<std::uint8_t>(drum_samples.size());
  for (std::size_t i = 0; i < drum_samples.size(); ++i)
    put_at(r, 5 + 2 * static_cast<int64_t>(i), static_cast<std::uint32_t>(drum_samples[i]), 2);
  put_hash(r, 22, hash);
  return r;
}

// Each value is written as big-endian two's complement, e.g. -2 becomes FF FE.
Bytes pcm16_be(const std::vector<std::int16_t>& values) {
  Bytes out;
  out.reserve(values.size() * 2);
  for (const auto v : values) bytes::put_u16be(out, static_cast<std::uint16_t>(v));
  return out;
}

}  // namespace vantor::formats::kmp_pool
