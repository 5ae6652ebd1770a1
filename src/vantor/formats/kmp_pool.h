#pragma once
// The SET's sample pool, the file MULTISMP/RAM.KMP, in the project's own
// container (written up in docs/ram-kmp.md): reading its body, splitting it
// into its record lists by layout ("pa3x", "g1", "tessal"), the sample lists
// that the pool sampler plays from, a sample's PCM data, and the writer and
// record builders that tools and tests use.
//
// The readers check every count and length against the bytes there are and
// throw PoolError (or bytes::RangeError) on damaged input; they keep no state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/bytes.h"

namespace vantor::formats::kmp_pool {

using bytes::Bytes;
using bytes::View;

inline constexpr std::string_view MAGIC = "VKMP";
inline constexpr std::uint16_t VERSION = 1;

enum class Layout : std::uint8_t { pa3x = 1, g1 = 2, tessal = 3 };

class PoolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~PoolError() override;
};

// The pool file of a SET or KST folder: root / "MULTISMP" / "RAM.KMP".
std::filesystem::path pool_path(const std::string& root);

// The most records one list of a pool may hold (far more than any
// keyboard's memory takes); a pool that claims more is damaged.
inline constexpr int64_t MAX_RECORDS = int64_t{1} << 20;

// Looks at a pool file before it is read whole: its header, then its record
// table walked length by length against the file's size (reading only the
// lengths). False when the file is not a pool of this container; throws
// PoolError when its counts or lengths do not fit the file (or a count
// passes MAX_RECORDS), PoolError when it is larger than 2 GiB, and a
// filesystem error when it cannot be read.
bool check_pool_file(const std::filesystem::path& path);

// Bytes kept alive by their owner: the whole of a pool file, or its body.
struct Body {
  std::shared_ptr<const void> owner;
  View data;
  const std::uint8_t* start = nullptr;  // the first byte of the whole file; null: data's own
  bool empty() const { return data.empty(); }
  const std::uint8_t* file_start() const { return start ? start : data.data(); }
};

// The whole content of a pool file, read once into storage of its size
// after check_pool_file passed it; no bytes (an empty body) for a file that
// is not a pool of this container. Throws as check_pool_file does, and a
// filesystem error when it cannot be read. `progress`, when given, hears (bytes read, file size)
// as the read goes on.
Body read_pool_file(const std::filesystem::path& path,
                    const std::function<void(int64_t done, int64_t total)>& progress = {});

// The body of a whole pool file: the bytes after the magic and version; empty
// when the file is not a pool of this container.
Body kmp_body(std::shared_ptr<const Bytes> content);
Body kmp_body(Body file);

// The record lists of a pool (views into the body, which `body` keeps alive).
struct Split {
  Layout layout = Layout::pa3x;
  int srec = 0;  // sample-record kind; 0 when the pool names none
  std::vector<View> samples, groups, zones, ms;
  Body body;
};

// The split of a body of that layout; none when the body is of another
// layout. A damaged body throws PoolError.
std::optional<Split> pa3x_kmp_split(const Body& body);
std::optional<Split> g1_kmp_split(const Body& body);
std::optional<Split> tessal_split(const Body& body);

// ---- Sample lists (what the PCM extractor gives) -------------------------

struct SampleDesc {
  int channels = 1;
  std::optional<int> sample_rate;  // Hz; none or 0: already at the mixer rate
  std::string path;                // the pool file
  int64_t offset = 0;              // PCM bytes in the file
  int64_t length = 0;

  bool operator==(const SampleDesc&) const = default;
};

struct ZoneDesc {
  int lo_key = 0;
  int hi_key = 127;
  int root_note = 60;
  std::optional<int64_t> sample_index;

  bool operator==(const ZoneDesc&) const = default;
};

struct MultisampleDesc {
  std::vector<ZoneDesc> zones;
  bool operator==(const MultisampleDesc&) const = default;
};

struct DrumDesc {
  std::vector<int64_t> drum_samples;
  bool operator==(const DrumDesc&) const = default;
};

struct SampleLists {
  std::vector<SampleDesc> samples;            // pool order
  std::vector<MultisampleDesc> multisamples;  // first-generation pools
  std::vector<DrumDesc> drums;                // first-generation pools, in group order
};

// The sample lists of the pool under `root`. read_g1_kmp needs a
// first-generation pool, read_g2_kmp a pool of sample-record kind 94,
// read_g3_kmp one of kind 99; kmp5_sm_lists reads any pool. Each throws
// PoolError (or a filesystem error) when the pool cannot be read or is not
// of its kind.
SampleLists read_g1_kmp(const std::string& root);
SampleLists read_g2_kmp(const std::string& root);
SampleLists read_g3_kmp(const std::string& root);
SampleLists kmp5_sm_lists(const std::string& root);
// The sample lists of a split pool read from the file `path` (which the
// sample descriptions name); throws PoolError on a damaged record.
SampleLists sample_lists(const Split& split, const std::filesystem::path& path);

// The sample's data as big-endian signed 16-bit values (interleaved by frame
// for 2 channels); empty when it has none. Throws when the file cannot be read.
Bytes sample_pcm16_be(const SampleDesc& desc);

// ---- Writing (tools and tests) -------------------------------------------

struct SampleData {
  int sample_rate = 44100;
  int channels = 1;
  Bytes pcm;  // big-endian signed 16-bit values
};

struct PoolImage {
  Layout layout = Layout::pa3x;
  int srec = 99;
  std::vector<SampleData> samples;
  std::vector<Bytes> groups, zones, ms;
};

Bytes write_pool(const PoolImage& pool);

// Records of the Pa3X-layout pools (`tessal` for the Pa5X variant; `pa2x`
// for sample-record kind 94).
Bytes ms_record(bool tessal, const std::string& hash, int64_t first_zone, int count);
Bytes group_record(bool tessal, bool pa2x, const std::string& hash, int64_t s0, int64_t s1);
Bytes zone_row(bool tessal, int64_t sample, int top_key, int root_key);
// Records of the first-generation pools.
Bytes g1_ms_record(const std::string& hash, const std::vector<ZoneDesc>& zones);
Bytes g1_group_record(const std::string& hash, int s0, int s1, const std::vector<int>& drum_samples = {});

// Big-endian 16-bit PCM of `values`.
Bytes pcm16_be(const std::vector<std::int16_t>& values);

}  // namespace vantor::formats::kmp_pool
