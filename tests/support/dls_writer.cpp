/*
 * Builds DLS bank bytes from the inside out: each helper returns a finished chunk or list as a
 * byte vector, and the caller appends it to its parent's data before wrapping that, so every size
 * field is taken from complete children. write_dls builds the instrument list, then the wave pool
 * while noting each wave's offset for the pool table, and wraps all three in the RIFF header.
 */
#include "support/dls_writer.h"

namespace vantor::testing {

namespace {

// Writes the low byte first: 0x11223344 becomes 44 33 22 11.
void put32(DlsBytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Keeps only the low 16 bits; the u32 parameter lets callers pass widened values.
void put16(DlsBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void append(DlsBytes& out, const DlsBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

DlsBytes wsmp_chunk(const DlsWsmp& w) {
  DlsBytes d;
  put32(d, 20);  // header size
  put16(d, static_cast<std::uint32_t>(w.unity));
  // Casting through int16_t stores negative fine tuning as two's complement: -5 becomes 0xFFFB.
  put16(d, static_cast<std::uint16_t>(static_cast<std::int16_t>(w.fine)));
  put32(d, static_cast<std::uint32_t>(w.attenuation));
  put32(d, 0);  // options
  // Loop count; the 16-byte loop record (size, type 0, start, length) follows only when it is 1.
  put32(d, w.loop ? 1 : 0);
  if (w.loop) {
    put32(d, 16);
    put32(d, 0);
    put32(d, w.loop->start);
    put32(d, w.loop->length);
  }
  return riff_chunk("wsmp", d);
}

}  // namespace

// The size field counts only the data, not the pad byte, so each chunk starts at an even offset: 3
// data bytes give size 3 and 12 bytes in all.
DlsBytes riff_chunk(const std::string& id, const DlsBytes& data) {
  DlsBytes out(id.begin(), id.end());
  put32(out, static_cast<std::uint32_t>(data.size()));
  append(out, data);
  if (data.size() % 2) out.push_back(0);
  return out;
}

// The four type bytes sit inside the LIST data, so the LIST size counts them.
DlsBytes riff_list(const std::string& type, const DlsBytes& children) {
  DlsBytes d(type.begin(), type.end());
  append(d, children);
  return riff_chunk("LIST", d);
}

DlsBytes write_dls(const std::vector<DlsInstrument>& instruments, const std::vector<DlsWave>& waves) {
  DlsBytes lins;
  for (const auto& ins : instruments) {
    DlsBytes body;
    if (ins.insh) {
      DlsBytes h;
      // The region count is the number of regions given, whichever chunks they leave out.
      put32(h, static_cast<std::uint32_t>(ins.regions.size()));
      put32(h, ins.insh->first);
      put32(h, ins.insh->second);
      append(body, riff_chunk("insh", h));
    }
    DlsBytes lrgn;
    for (const auto& r : ins.regions) {
      DlsBytes rb;
      if (r.keys) {
        DlsBytes h;
        put16(h, static_cast<std::uint32_t>(r.keys->first));
        put16(h, static_cast<std::uint32_t>(r.keys->second));
        // Full velocity range 0 to 127, then options and key group zero.
        put16(h, 0);
        put16(h, 127);
        put16(h, 0);
        put16(h, 0);
        append(rb, riff_chunk("rgnh", h));
      }
      if (r.wsmp) append(rb, wsmp_chunk(*r.wsmp));
      if (r.wave) {
        DlsBytes l;
        // Options and phase group zero, one channel, then the pool table index.
        put16(l, 0);
        put16(l, 0);
        put32(l, 1);
        put32(l, *r.wave);
        append(rb, riff_chunk("wlnk", l));
      }
      // rgn2 changes only the list type; the contents are the same.
      append(lrgn, riff_list(r.rgn2 ? "rgn2" : "rgn ", rb));
    }
    append(body, riff_list("lrgn", lrgn));
    append(lins, riff_list("ins ", body));
  }
  DlsBytes wvpl;
  DlsBytes offsets;
  for (const auto& w : waves) {
    // Offsets count from the start of the wvpl data and are taken before the wave is appended, so
    // the first wave is at 0.
    put32(offsets, static_cast<std::uint32_t>(wvpl.size()));
    DlsBytes f;
    put16(f, 1);
    put16(f, static_cast<std::uint32_t>(w.channels));
    put32(f, static_cast<std::uint32_t>(w.rate));
    // Byte rate and block align use integer math: 44100 Hz, mono, 16-bit gives 88200 and 2.
    put32(f, static_cast<std::uint32_t>(w.rate * w.channels * w.bits / 8));
    put16(f, static_cast<std::uint32_t>(w.channels * w.bits / 8));
    put16(f, static_cast<std::uint32_t>(w.bits));
    DlsBytes wb = riff_chunk("fmt ", f);
    if (w.wsmp) append(wb, wsmp_chunk(*w.wsmp));
    append(wb, riff_chunk("data", w.data));
    append(wvpl, riff_list("wave", wb));
  }
  DlsBytes ptbl;
  // Table header size 8 (this field and the count), then one u32 offset per wave.
  put32(ptbl, 8);
  put32(ptbl, static_cast<std::uint32_t>(waves.size()));
  append(ptbl, offsets);
  DlsBytes body{'D', 'L', 'S', ' '};
  append(body, riff_list("lins", lins));
  append(body, riff_chunk("ptbl", ptbl));
  append(body, riff_list("wvpl", wvpl));
  DlsBytes out{'R', 'I', 'F', 'F'};
  // The RIFF size covers the "DLS " form type and the children, not the 8-byte header.
  put32(out, static_cast<std::uint32_t>(body.size()));
  append(out, body);
  return out;
}

// Each sample's two's complement bits go out low byte first: -1 gives FF FF.
DlsBytes pcm16_le(const std::vector<std::int16_t>& values) {
  DlsBytes out;
  for (const auto v : values) put16(out, static_cast<std::uint16_t>(v));
  return out;
}

}  // namespace vantor::testing
