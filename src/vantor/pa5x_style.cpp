/*
 * Reads and writes the Pa5X tree form and the Standard MIDI Files kept in its leaves. leaves()
 * checks the magic and version, then read_nodes walks the nested node lists through the
 * bounds-checked Cursor and flattens each leaf to its slash-joined path. tree() does the reverse:
 * it groups paths into Node folders and write_nodes emits them. decode takes the Info leaf and the
 * part leaves from that flat list and turns each part's MIDI into a Render through parse_smf.
 * parse_smf reads every MTrk chunk with read_track and rescales the ticks with convert.
 */
#include "vantor/pa5x_style.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vantor/bytes.h"

namespace vantor::pa5x_style {

Pa5xError::~Pa5xError() = default;
Pa5xRangeError::~Pa5xRangeError() = default;

namespace {

using style_records::Render;
using style_records::RenderEvent;
using style_records::Style;
using style_records::TPB;

// The tree form: "Root", a version byte, then the root's node list.
constexpr std::uint8_t TREE_VERSION = 1;
// A folder node is followed by its own node list, a leaf node by a 32-bit size and its data.
constexpr std::uint8_t FOLDER = 1;
constexpr std::uint8_t LEAF = 2;
// The root list is read at depth 0, so a folder whose list would be read at depth 17 throws.
constexpr int MAX_DEPTH = 16;
constexpr int64_t MIN_NODE = 1 + 2 + 2;  // kind, name length, one name byte at least, a count or size

constexpr std::string_view STYLE_INFO = "Root/Style/Info";
constexpr std::string_view SOUNDS_NAME = "/Sounds";
// A leaf's position here is its render slot in decode: VAR1 is slot 0 and INTRO2 is slot 5.
constexpr std::array<std::string_view, 6> PART_LEAVES = {"Root/Style/VAR1.mid", "Root/Style/VAR2.mid",
                                                         "Root/Style/VAR3.mid", "Root/Style/VAR4.mid",
                                                         "Root/Style/INTRO1.mid", "Root/Style/INTRO2.mid"};

// Source ticks saturate here, so that converting them cannot overflow.
constexpr int64_t MAX_SOURCE_TICK = int64_t{1} << 40;

// Checked reads that throw Pa5xRangeError.
struct Cursor {
  View d;
  int64_t pos = 0;

  void need(int64_t n) const {
    // A negative count or position is rejected as well as a read past the end.
    if (n < 0 || pos < 0 || pos + n > static_cast<int64_t>(d.size()))
      throw Pa5xRangeError(fmt::format("need {} bytes at offset {}, have {}", n, pos, d.size()));
  }
  std::uint8_t u8() {
    need(1);
    return d[static_cast<size_t>(pos++)];
  }
  std::uint32_t be(int n) {
    need(n);
    std::uint32_t v = 0;
    // Big-endian: bytes 01 02 give 258.
    for (int k = 0; k < n; ++k) v = (v << 8) | d[static_cast<size_t>(pos++)];
    return v;
  }
  View take(int64_t n) {
    need(n);
    // The view points into the same bytes as `d`, so it is valid only while they are.
    View v = d.subspan(static_cast<size_t>(pos), static_cast<size_t>(n));
    pos += n;
    return v;
  }
  int64_t remaining() const { return static_cast<int64_t>(d.size()) - pos; }
};

void read_nodes(Cursor& c, const std::string& prefix, int depth, std::vector<Leaf>& out) {
  if (depth > MAX_DEPTH) throw Pa5xError(fmt::format("tree nested deeper than {} folders", MAX_DEPTH));
  const std::uint32_t count = c.be(2);
  // Each node takes at least MIN_NODE bytes, so a count that cannot fit is rejected before the
  // loop: 1000 nodes with 100 bytes left would need 5000.
  if (int64_t{count} * MIN_NODE > c.remaining())
    throw Pa5xRangeError(fmt::format("{} nodes cannot fit in the {} bytes left", count, c.remaining()));
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t kind = c.u8();
    const std::uint32_t len = c.be(2);
    const View name = c.take(len);
    const std::string text(name.begin(), name.end());
    // The slash joins names into paths, so a name may not contain one.
    if (text.empty() || text.find('/') != std::string::npos)
      throw Pa5xError(fmt::format("bad node name \"{}\" in {}", text, prefix));
    const std::string path = prefix + "/" + text;
    if (kind == FOLDER) {
      // A folder adds no Leaf of its own, so an empty folder leaves no trace in the flat list.
      read_nodes(c, path, depth + 1, out);
    } else if (kind == LEAF) {
      const std::uint32_t size = c.be(4);
      const View data = c.take(size);
      out.push_back({path, Bytes(data.begin(), data.end())});
    } else {
      throw Pa5xError(fmt::format("unknown node kind {} at {}", kind, path));
    }
  }
}

// A folder being built by tree(): child names in first-seen order.
struct Node {
  std::string name;
  bool leaf = false;
  Bytes data;
  std::vector<Node> children;
};

void write_nodes(const std::vector<Node>& nodes, Bytes& out) {
  // Each limit matches the width of its field: a 16-bit count, a 16-bit name length and a 32-bit
  // leaf size.
  if (nodes.size() > 0xFFFF) throw Pa5xError("more than 65535 nodes in one folder");
  bytes::put_u16be(out, static_cast<std::uint16_t>(nodes.size()));
  for (const auto& n : nodes) {
    if (n.name.size() > 0xFFFF) throw Pa5xError("node name too long");
    bytes::put_u8(out, n.leaf ? LEAF : FOLDER);
    bytes::put_u16be(out, static_cast<std::uint16_t>(n.name.size()));
    bytes::put_text(out, n.name);
    if (n.leaf) {
      if (n.data.size() > 0xFFFFFFFFu) throw Pa5xError("leaf too large");
      bytes::put_u32be(out, static_cast<std::uint32_t>(n.data.size()));
      bytes::put_bytes(out, bytes::view(n.data));
    } else {
      write_nodes(n.children, out);
    }
  }
}

bool starts_with(View d, std::string_view s) {
  return d.size() >= s.size() && std::equal(s.begin(), s.end(), d.begin());
}

int64_t convert(int64_t tick, int division, int tpb) {
  // Rounds to the nearest tick, half up for non-negative ticks. With division 480 and tpb 96, tick
  // 3 (0.6) becomes 1 and tick 2 (0.4) becomes 0.
  return (tick * tpb + division / 2) / division;
}

// The events of one MTrk chunk, in source ticks; `end` gets its end tick.
// Stops, and gives true, when `out` already holds `max_events` events and
// the track has another one.
bool read_track(View data, std::vector<std::pair<int64_t, Bytes>>& out, int64_t& end, int64_t max_events) {
  Cursor c{data};
  int64_t tick = 0;
  std::uint8_t running = 0;
  bool full = false;
  try {
    while (c.remaining() > 0) {
      const auto [delta, after] = vlq(data, c.pos);
      c.pos = after;
      tick = std::min(tick + int64_t{delta}, MAX_SOURCE_TICK);
      c.need(1);
      std::uint8_t status = c.d[static_cast<size_t>(c.pos)];
      // A status byte below 0xF0 becomes the running status, and a data byte in its place reuses
      // it: "00 90 3C 40 00 3E 40" gives two note-ons.
      if (status >= 0x80) {
        ++c.pos;
        if (status < 0xF0) running = status;
      } else {
        status = running;
      }
      if (status == 0xFF) {
        const std::uint8_t type = c.u8();
        const auto [len, data_at] = vlq(data, c.pos);
        // A length that points past the end makes remaining() negative, which ends the loop.
        c.pos = data_at + int64_t{len};
        if (type == 0x2F) break;
        continue;
      }
      if (status == 0xF0 || status == 0xF7) {
        const auto [len, data_at] = vlq(data, c.pos);
        c.pos = data_at + int64_t{len};
        continue;
      }
      if (status < 0x80 || status > 0xEF) break;  // no status to run on, or a realtime byte: damaged
      // Program change and channel pressure carry one data byte; every other channel message
      // carries two.
      const int n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
      Bytes msg{status};
      for (int k = 0; k < n; ++k) {
        const std::uint8_t b = c.u8();
        if (b >= 0x80) throw Pa5xError("status byte inside a message");
        msg.push_back(b);
      }
      // The check runs after the message is read, so `out` stops at exactly max_events and `full`
      // tells that a further event existed.
      if (static_cast<int64_t>(out.size()) >= max_events) {
        full = true;
        break;
      }
      out.emplace_back(tick, std::move(msg));
    }
  } catch (const Pa5xError&) {
    // A track cut short or damaged keeps the events read before.
  }
  // The end tick is the last tick reached, whether the track stopped at its end-of-track event, at
  // damage or at the cap.
  end = tick;
  return full;
}

Render part_render(View smf_bytes) {
  const SmfEvents parsed = parse_smf(smf_bytes, TPB);
  Render r;
  // A part whose tracks give length 0 still lasts four beats.
  r.ticks = parsed.length > 0 ? parsed.length : 4 * TPB;
  for (const auto& e : parsed.events) {
    // Only three-byte messages are kept, which drops program change and channel pressure.
    if (e.msg.size() < 3) continue;
    const int channel = e.msg[0] & 0x0F;
    // Channels 8 to 15 become tracks 0 to 7, so a 9A 3C 64 note-on lands on track 2.
    if (channel < 8) continue;
    const int track = channel - 8;
    const int kind = e.msg[0] & 0xF0;
    const std::uint8_t d1 = e.msg[1];
    const std::uint8_t d2 = e.msg[2];
    // A note-on with velocity 0 becomes a note-off. The channel nibble is dropped because `track`
    // already carries it.
    if (kind == 0x90 && d2 > 0) {
      r.events.push_back({e.tick, track, {0x90, d1, d2}});
      ++r.notes;
    } else if (kind == 0x90 || kind == 0x80) {
      r.events.push_back({e.tick, track, {0x80, d1, 0}});
    } else if (kind == 0xB0 && d1 != 0 && d1 != 7 && d1 != 32 && d1 < 120) {
      r.events.push_back({e.tick, track, {0xB0, d1, d2}});
    }
  }
  // At equal ticks note-offs come first, so a note released and struck again on the same tick ends
  // before it restarts; otherwise the order is kept.
  std::stable_sort(r.events.begin(), r.events.end(), [](const RenderEvent& a, const RenderEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return a.msg[0] == 0x80 && b.msg[0] != 0x80;
  });
  return r;
}

}  // namespace

std::vector<Leaf> leaves(View raw) {
  if (!starts_with(raw, TREE_MAGIC)) throw Pa5xError("not a Pa5X tree (no \"Root\" at the start)");
  Cursor c{raw, 4};
  const std::uint8_t version = c.u8();
  if (version != TREE_VERSION) throw Pa5xError(fmt::format("unknown tree version {}", version));
  std::vector<Leaf> out;
  read_nodes(c, "Root", 0, out);
  if (c.remaining() != 0) throw Pa5xError(fmt::format("{} bytes after the end of the tree", c.remaining()));
  return out;
}

Bytes tree(const std::vector<Leaf>& list) {
  std::vector<Node> root;
  for (const auto& leaf : list) {
    if (leaf.path.rfind("Root/", 0) != 0) throw Pa5xError(fmt::format("leaf path \"{}\" is not below Root/", leaf.path));
    std::vector<std::string> parts;
    // Index 5 is just past "Root/". An empty part, as in "Root//A" or a path with a trailing
    // slash, throws.
    size_t start = 5;
    while (true) {
      const size_t slash = leaf.path.find('/', start);
      parts.push_back(leaf.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (parts.back().empty()) throw Pa5xError(fmt::format("leaf path \"{}\" has an empty name", leaf.path));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    std::vector<Node>* level = &root;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      // Only folders are matched by name, so a leaf and a folder of the same name sit side by
      // side. Leaves are always appended, so a repeated path gives two leaves.
      auto it = std::find_if(level->begin(), level->end(), [&](const Node& n) { return !n.leaf && n.name == parts[k]; });
      if (it == level->end()) {
        level->push_back({.name = parts[k]});
        it = level->end() - 1;
      }
      level = &it->children;
    }
    // Grouping can change the order: [Root/A/x, Root/y, Root/A/z] is written as A{x, z} and then
    // y, and leaves() gives it back as A/x, A/z, y.
    level->push_back({.name = parts.back(), .leaf = true, .data = leaf.data});
  }
  Bytes out;
  bytes::put_text(out, TREE_MAGIC);
  bytes::put_u8(out, TREE_VERSION);
  write_nodes(root, out);
  return out;
}

std::pair<std::uint32_t, int64_t> vlq(View data, int64_t pos) {
  Cursor c{data, pos};
  std::uint32_t value = 0;
  // Each byte carries seven bits and a set high bit means more bytes follow, at most four: 81 00
  // gives 128. The position returned is the one after the last byte read.
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t b = c.u8();
    value = (value << 7) | (b & 0x7F);
    if (b < 0x80) break;
  }
  return {value, c.pos};
}

SmfEvents parse_smf(View smf_bytes, int tpb, int64_t max_events) {
  if (!starts_with(smf_bytes, "MThd") || smf_bytes.size() < 14) throw Pa5xError("not a Standard MIDI File");
  Cursor c{smf_bytes, 4};
  const int64_t header_len = c.be(4);
  c.pos = 8;
  c.be(2);  // format: every track is read whatever it says
  const std::uint32_t ntrks = c.be(2);
  const std::uint32_t division = c.be(2);
  if (division & 0x8000) throw Pa5xError("SMPTE time division is not supported");
  if (division == 0) throw Pa5xError("time division 0");
  if (tpb <= 0) throw Pa5xError("ticks per quarter note must be positive");
  SmfEvents out;
  std::vector<std::pair<int64_t, Bytes>> raw;
  // Tracks start at 8 + header_len, so header bytes beyond the six read here are skipped.
  int64_t pos = 8 + header_len;
  const int64_t size = static_cast<int64_t>(smf_bytes.size());
  // Chunks other than MTrk are skipped and do not count toward ntrks. The loop also stops when
  // fewer than 8 bytes are left for a chunk header or once the cap is hit.
  for (std::uint32_t read = 0; read < ntrks && pos + 8 <= size && !out.cut;) {
    const View id = smf_bytes.subspan(static_cast<size_t>(pos), 4);
    const int64_t len = bytes::u32be_at(smf_bytes, pos + 4);
    const View data = bytes::slice(smf_bytes, pos + 8, len);
    if (starts_with(id, "MTrk")) {
      int64_t end = 0;
      // A track's ticks never decrease: its events come in time order.
      out.cut = read_track(data, raw, end, std::max<int64_t>(max_events, 0));
      out.length = std::max(out.length, convert(end, static_cast<int>(division), tpb));
      ++read;
    }
    pos += 8 + len;
  }
  const auto by_tick = [](const auto& a, const auto& b) { return a.first < b.first; };
  // The tracks are appended one after another, so a file with several tracks needs this merge. The
  // stable sort keeps an earlier track's events first at equal ticks.
  if (!std::is_sorted(raw.begin(), raw.end(), by_tick)) std::stable_sort(raw.begin(), raw.end(), by_tick);
  out.events.reserve(raw.size());
  for (auto& [tick, msg] : raw) out.events.push_back({convert(tick, static_cast<int>(division), tpb), std::move(msg)});
  return out;
}

std::shared_ptr<Style> decode(View raw) {
  const auto list = leaves(raw);
  auto style = std::make_shared<Style>();
  style->pa5x = true;
  bool any = false;
  for (const auto& leaf : list) {
    if (leaf.path == STYLE_INFO) {
      Cursor c{bytes::view(leaf.data)};
      const View name = c.take(c.u8());
      style->name.assign(name.begin(), name.end());
      style->tempo = c.u8();
      any = true;
      continue;
    }
    const auto it = std::find(PART_LEAVES.begin(), PART_LEAVES.end(), leaf.path);
    if (it == PART_LEAVES.end()) continue;
    const int slot = static_cast<int>(it - PART_LEAVES.begin());
    // When a part path appears twice, the first leaf's render is kept.
    if (!style->renders.contains(slot)) style->renders.emplace(slot, part_render(bytes::view(leaf.data)));
    any = true;
  }
  // A tree with neither an Info leaf nor a part leaf gives null rather than an empty style.
  return any ? style : nullptr;
}

// A Sounds leaf can sit at any depth, such as "Root/Style/Sounds".
bool is_sounds_leaf(std::string_view path) { return path.ends_with(SOUNDS_NAME); }

std::vector<TreeSound> sounds_rows(View leaf) {
  std::vector<TreeSound> out;
  Cursor c{leaf};
  // Layout: a count byte, then for each row the MSB, LSB and program, a label length byte and the
  // label. Bytes after the last row are not read.
  const int count = c.u8();
  for (int k = 0; k < count; ++k) {
    TreeSound s;
    s.msb = c.u8();
    s.lsb = c.u8();
    s.program = c.u8();
    const View label = c.take(c.u8());
    s.label.assign(label.begin(), label.end());
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<TreeSound> tree_sound_refs(View raw) {
  std::vector<TreeSound> out;
  for (const auto& leaf : leaves(raw)) {
    if (!is_sounds_leaf(leaf.path)) continue;
    for (auto& s : sounds_rows(bytes::view(leaf.data))) out.push_back(std::move(s));
  }
  return out;
}

Bytes sounds_leaf(const std::vector<TreeSound>& sounds) {
  // Writes the layout sounds_rows reads; the limits match its one-byte count and label length.
  if (sounds.size() > 255) throw Pa5xError("more than 255 sounds in one leaf");
  Bytes out;
  bytes::put_u8(out, static_cast<std::uint8_t>(sounds.size()));
  for (const auto& s : sounds) {
    if (s.label.size() > 255) throw Pa5xError("sound label too long");
    bytes::put_u8(out, static_cast<std::uint8_t>(s.msb));
    bytes::put_u8(out, static_cast<std::uint8_t>(s.lsb));
    bytes::put_u8(out, static_cast<std::uint8_t>(s.program));
    bytes::put_u8(out, static_cast<std::uint8_t>(s.label.size()));
    bytes::put_text(out, s.label);
  }
  return out;
}

Bytes info_leaf(std::string_view name, int tempo) {
  if (name.size() > 255) throw Pa5xError("style name too long");
  Bytes out;
  bytes::put_u8(out, static_cast<std::uint8_t>(name.size()));
  bytes::put_text(out, name);
  bytes::put_u8(out, static_cast<std::uint8_t>(tempo));
  return out;
}

namespace {
void put_vlq(Bytes& out, std::uint32_t v) {
  std::uint8_t buf[4];
  int n = 0;
  do {
    buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0 && n < 4);
  // Groups go out most significant first, with the high bit on all but the last: 128 gives 81 00.
  // At most four groups are written.
  for (int k = n - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(buf[k] | (k > 0 ? 0x80 : 0)));
}
}  // namespace

Bytes smf(const std::vector<SmfEvent>& events, int division, int64_t length) {
  Bytes track;
  int64_t at = 0;
  for (const auto& e : events) {
    // Each delta runs from the latest tick so far, so an event earlier than a previous one is
    // written with delta 0 at that later time.
    put_vlq(track, static_cast<std::uint32_t>(std::max<int64_t>(e.tick - at, 0)));
    at = std::max(at, e.tick);
    bytes::put_bytes(track, bytes::view(e.msg));
  }
  // End-of-track sits at `length`, or right after the last event when `length` is earlier.
  put_vlq(track, static_cast<std::uint32_t>(std::max<int64_t>(length - at, 0)));
  bytes::put_bytes(track, bytes::View(std::array<std::uint8_t, 3>{0xFF, 0x2F, 0x00}));
  Bytes out;
  bytes::put_text(out, "MThd");
  // A format-0 header with one track and `division` ticks per quarter note.
  bytes::put_u32be(out, 6);
  bytes::put_u16be(out, 0);
  bytes::put_u16be(out, 1);
  bytes::put_u16be(out, static_cast<std::uint16_t>(division));
  bytes::put_text(out, "MTrk");
  bytes::put_u32be(out, static_cast<std::uint32_t>(track.size()));
  bytes::put_bytes(out, bytes::view(track));
  return out;
}

}  // namespace vantor::pa5x_style
