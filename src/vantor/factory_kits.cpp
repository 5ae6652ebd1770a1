/*
 * Substitutes a General MIDI sound for a pad sound that has no samples. detail::chunks splits the
 * DLS bank file into RIFF chunks. Dls::parse indexes those chunks once into key regions per
 * instrument, and Dls::wave decodes waves on demand into mono floats at OUT_SR. gm_for turns a
 * sound reference and the pad's sample map into a GM program or GS kit, and plan pairs that choice
 * with the regions of the process-wide bank from dls(). factory_note_on, reached through
 * FactorySampler::note_on, picks the region covering a key and pushes one pitched voice onto a
 * sampler; dls_path, dls and detail::set_dls_path all share the one lock-guarded BankState.
 */
#include "vantor/factory_kits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "vantor/formats/pool_sound.h"
#include "vantor/log.h"
#include "vantor/operations.h"

namespace vantor::factory_kits {

DlsError::~DlsError() = default;

namespace {

using bytes::u16le_at;
using bytes::u32le_at;
using pad_sampler::OUT_SR;

auto logger() { return log::get("vantor.factory_kits"); }

// The four bytes at `o` as text, for comparing chunk ids and list types such as "LIST" or "ins ".
std::string id_at(View b, int64_t o) {
  const View v = bytes::slice(b, o, 4);
  return std::string(v.begin(), v.end());
}

// Turns a failed read into a DlsError that carries the system's message.
Bytes read_file(const std::string& path) {
  std::error_code ec;
  auto data = bytes::read_file(path, ec);
  if (!data) throw DlsError(fmt::format("cannot read the sound bank '{}': {}", path, ec.message()));
  return std::move(*data);
}

struct BankState {
  std::mutex lock;  // held for the whole of dls(): the file is parsed once
  std::optional<std::string> path;
  std::shared_ptr<const Dls> bank;
};

// Never destroyed (nor the table of name keys): a loader thread may still
// build a plan while the process exits, after the destructors of
// function-local statics have run.
BankState& bank_state() {
  static BankState& s = *new BankState;
  return s;
}

// Built fresh on each call; dls_path and dls keep the first result in BankState, so a later change
// of WINDIR has no effect.
std::string default_path() {
  const char* w = std::getenv("WINDIR");
  return (std::filesystem::path(w ? w : "C:\\Windows") / "System32" / "drivers" / "gm.dls").string();
}

struct NameKey {
  std::regex pattern;
  int program;
};

// gm_for tries these rows in this order and takes the first hit, so an earlier row wins: "bass
// guitar" matches "bass" and gets 33 before the guitar row is reached. The numbers are indices
// into GM_NAMES, e.g. 21 is Accordion. Names are lower-cased before matching, so the patterns are
// written in lower case.
const std::vector<NameKey>& name_keys() {
  static const std::vector<NameKey>& keys = *new std::vector<NameKey>([] {
    const std::vector<std::pair<const char*, int>> rows = {
        {"accord|fizarm|harmonik|musette|akord", 21},
        {"bass", 33},
        {"gtr|guit|kitar|bouz|saz|baglam|mandol|oud|\\blute|tambur|cifteli|qiftel", 25},
        {"pizz", 45},
        {"violin|viol|bioli|fiddle|kemen|string|strt|str ", 40},
        {"clar|gajde|klarin|surle|zurna|shanai|duduk|kaval|ney|fyell|flute|flaut", 71},
        {"sax", 65},
        {"trump|tromb|brass|bras|horn|trp", 56},
        {"piano|pno", 0},
        {"organ|orgel", 16},
        {"choir|voice|vox|aah", 52},
        {"efx|sweep|noise|fx|riser|trance", 99},
        {"pad|synth|lead|saw", 81},
        {"bell|glock|celest", 9},
        {"harp|kanun|qanun|santur|cimbal", 46},
    };
    std::vector<NameKey> out;
    for (const auto& [p, prog] : rows) out.push_back({std::regex(p), prog});
    return out;
  }());
  return keys;
}

// Only ASCII A to Z change; every other byte, including UTF-8 sequences, passes through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// `program` must be 0 to 127 to index GM_NAMES; every caller passes a name_keys value, 0, or p &
// 127.
Choice melodic(int program) { return {false, program, "GM " + std::string(GM_NAMES[static_cast<std::size_t>(program)])}; }

}  // namespace

const std::array<std::string_view, 128> GM_NAMES = {
    "AcousticGrandPiano", "BrightPiano", "E.GrandPiano", "Honky-tonk", "E.Piano1", "E.Piano2", "Harpsichord", "Clavi",
    "Celesta", "Glockenspiel", "MusicBox", "Vibraphone", "Marimba", "Xylophone", "TubularBells", "Dulcimer",
    "DrawbarOrgan", "PercOrgan", "RockOrgan", "ChurchOrgan", "ReedOrgan", "Accordion", "Harmonica", "TangoAccordion",
    "NylonGuitar", "SteelGuitar", "JazzGuitar", "CleanGuitar", "MutedGuitar", "OverdriveGuitar", "DistortionGuitar",
    "GuitarHarmonics", "AcousticBass", "FingerBass", "PickBass", "FretlessBass", "SlapBass1", "SlapBass2", "SynthBass1",
    "SynthBass2", "Violin", "Viola", "Cello", "Contrabass", "TremoloStrings", "PizzicatoStrings", "Harp", "Timpani",
    "Strings", "SlowStrings", "SynthStrings1", "SynthStrings2", "ChoirAahs", "VoiceOohs", "SynthVoice", "OrchestraHit",
    "Trumpet", "Trombone", "Tuba", "MutedTrumpet", "FrenchHorn", "BrassSection", "SynthBrass1", "SynthBrass2",
    "SopranoSax", "AltoSax", "TenorSax", "BaritoneSax", "Oboe", "EnglishHorn", "Bassoon", "Clarinet", "Piccolo", "Flute",
    "Recorder", "PanFlute", "BlownBottle", "Shakuhachi", "Whistle", "Ocarina", "SquareLead", "SawLead", "CalliopeLead",
    "ChiffLead", "CharangLead", "VoiceLead", "FifthsLead", "BassLead", "NewAgePad", "WarmPad", "PolySynthPad",
    "ChoirPad", "BowedPad", "MetalPad", "HaloPad", "SweepPad", "Rain", "Soundtrack", "Crystal", "Atmosphere",
    "Brightness", "Goblins", "Echoes", "SciFi", "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle",
    "Shanai", "TinkleBell", "Agogo", "SteelDrums", "Woodblock", "TaikoDrum", "MelodicTom", "SynthDrum", "ReverseCymbal",
    "FretNoise", "BreathNoise", "Seashore", "Bird", "Telephone", "Helicopter", "Applause", "Gunshot",
};

// Only the nine programs of GS_KITS have names, and gm_for passes only those.
std::string_view kit_name(int program) {
  switch (program) {
    case 0: return "Standard Kit";
    case 8: return "Room Kit";
    case 16: return "Power Kit";
    case 24: return "Electronic Kit";
    case 25: return "TR-808 Kit";
    case 32: return "Jazz Kit";
    case 40: return "Brush Kit";
    case 48: return "Orchestra Kit";
    case 56: return "SFX Kit";
    default: return "";
  }
}

namespace detail {

// Each RIFF chunk is a 4-byte id, a little-endian u32 size, then data padded to an even length.
// E.g. a chunk at 12 with size 5 has its data at 20, and the next chunk starts at 12+8+5+1 = 26.
// `e` is clamped to the buffer, and the walk stops when fewer than 8 header bytes remain, so
// trailing bytes are ignored rather than thrown on.
std::vector<Chunk> chunks(View b, int64_t o, int64_t e) {
  std::vector<Chunk> out;
  e = std::min(e, static_cast<int64_t>(b.size()));
  while (o + 8 <= e) {
    // A size past the end of what holds the chunk is cut to it.
    const int64_t n = std::min<int64_t>(u32le_at(b, o + 4), e - (o + 8));
    out.push_back({id_at(b, o), o + 8, n});
    o += 8 + n + (n & 1);
  }
  return out;
}

// The block starts with its own header size; the first loop record sits right after that header (o
// + hs) and is stored as start and start+length. Loops of 8 frames or fewer are dropped. Gain is
// 10^(atten/655360/20), so atten = -13107200 gives 10^-1 = 0.1.
Wsmp wsmp(View b, int64_t o) {
  Wsmp w;
  const int64_t hs = u32le_at(b, o);
  w.unity = u16le_at(b, o + 4);
  w.fine = static_cast<std::int16_t>(u16le_at(b, o + 6));
  const auto atten = static_cast<std::int32_t>(u32le_at(b, o + 8));
  const int64_t loops = u32le_at(b, o + 16);
  if (loops != 0) {
    const int64_t start = u32le_at(b, o + hs + 8);
    const int64_t len = u32le_at(b, o + hs + 12);
    if (len > 8) w.loop = Loop{start, start + len};
  }
  w.gain = std::pow(10.0, static_cast<double>(atten) / 655360.0 / 20.0);
  return w;
}

// Drops the parsed bank so that the next dls() parses the new path; holders of the old shared_ptr
// keep theirs.
void set_dls_path(const std::string& path) {
  auto& s = bank_state();
  std::lock_guard g(s.lock);
  s.path = path;
  s.bank.reset();
}

}  // namespace detail

Dls::Dls(const std::string& path) : b_(read_file(path)) { parse(); }
Dls::Dls(Bytes content) : b_(std::move(content)) { parse(); }

// Needs "RIFF" at 0 and "DLS " at 8, then scans the top-level chunks from 12 for the instrument
// list, the pool table and the wave pool; a later ptbl replaces an earlier one. Instruments are
// keyed by (drums, bank number, program), and try_emplace keeps the first of any duplicates.
void Dls::parse() {
  const View b = bytes::view(b_);
  if (id_at(b, 0) != "RIFF" || id_at(b, 8) != "DLS ") throw DlsError("not a DLS file");
  std::optional<std::pair<int64_t, int64_t>> lins;
  const auto len = static_cast<int64_t>(b.size());
  for (const auto& c : detail::chunks(b, 12, len)) {
    const std::string type = id_at(b, c.data);
    if (c.id == "LIST" && type == "lins") {
      // The range starts past the 4-byte list type, so the walk begins at the first instrument's
      // own header.
      lins = std::pair{c.data + 4, c.data + c.size};
    } else if (c.id == "ptbl") {
      // Header size, cue count, then one u32 offset per wave into the wave pool; bytes::check
      // confirms that the whole table fits before any entry is read.
      const int64_t hs = u32le_at(b, c.data);
      const int64_t count = u32le_at(b, c.data + 4);
      bytes::check(b, c.data + hs, count * 4);
      pool_.clear();
      for (int64_t i = 0; i < count; ++i) pool_.push_back(u32le_at(b, c.data + hs + 4 * i));
    } else if (c.id == "LIST" && type == "wvpl") {
      // Start of the wave pool's data; Dls::wave adds 4 to skip its type before it applies pool
      // offsets.
      wvpl_ = c.data;
    }
  }
  if (!lins) throw DlsError("sound bank without an instrument list");
  for (const auto& ins : detail::chunks(b, lins->first, lins->second)) {
    if (id_at(b, ins.data) != "ins ") continue;
    std::uint32_t bank = 0;
    int64_t prog = 0;
    std::vector<Region> regions;
    for (const auto& c : detail::chunks(b, ins.data + 4, ins.data + ins.size)) {
      if (c.id == "insh") {
        bank = u32le_at(b, c.data + 4);
        prog = u32le_at(b, c.data + 8);
      } else if (c.id == "LIST" && id_at(b, c.data) == "lrgn") {
        for (const auto& r : detail::chunks(b, c.data + 4, c.data + c.size)) {
          const std::string rt = id_at(b, r.data);
          // Both region list forms are read; any other entry is skipped.
          if (r.id != "LIST" || (rt != "rgn " && rt != "rgn2")) continue;
          Region reg;
          std::optional<detail::Wsmp> w;
          for (const auto& f : detail::chunks(b, r.data + 4, r.data + r.size)) {
            if (f.id == "rgnh") {
              reg.lo = u16le_at(b, f.data);
              reg.hi = u16le_at(b, f.data + 2);
            } else if (f.id == "wsmp") {
              w = detail::wsmp(b, f.data);
            } else if (f.id == "wlnk") {
              reg.wave = u32le_at(b, f.data + 8);
            }
          }
          // Without a wsmp chunk the Region defaults stay: root 60, no fine tune, gain 1 and no
          // loop.
          if (w) {
            reg.root = w->unity;
            reg.fine = w->fine;
            reg.gain = w->gain;
            reg.loop = w->loop;
          }
          regions.push_back(reg);
        }
      }
    }
    const bool drums = (bank & F_DRUMS) != 0;
    // The bank-select MSB in bits 8 to 14 and the LSB in bits 0 to 6 form one number, e.g. bank
    // 0x00000102 gives 1*128+2 = 130. The drum flag is kept separately, so a drum instrument at
    // bank 0 gets number 0.
    const int64_t number = ((bank >> 8) & 0x7F) * 128 + (bank & 0x7F);
    ins_.try_emplace({drums, number, prog}, std::move(regions));
  }
}

// Only bank number 0 is looked up, so instruments of other banks are never offered. The static
// empty list lets callers hold a reference in every case.
const std::vector<Region>& Dls::regions(int64_t prog, bool drums) const {
  static const std::vector<Region> none;
  const auto it = ins_.find({drums, 0, prog});
  return it == ins_.end() ? none : it->second;
}

// Look-ups and stores take waves_lock_, but decoding runs without it. Two threads that miss at the
// same time both decode, and the later store replaces the earlier, yet each caller gets a complete
// wave. A throw leaves nothing cached.
std::shared_ptr<const Wave> Dls::wave(int64_t idx, const std::optional<Loop>& region_loop) const {
  {
    std::lock_guard g(waves_lock_);
    if (const auto it = waves_.find(idx); it != waves_.end()) return it->second;
  }
  const View b = bytes::view(b_);
  if (idx < 0 || idx >= static_cast<int64_t>(pool_.size())) throw DlsError(fmt::format("no wave {} in the sound bank", idx));
  // Pool offsets count from the wave pool after its type. The wave's LIST header there has its
  // size at o+4 and its type at o+8, so its sub-chunks run from o+12 to o+8+n.
  const int64_t o = wvpl_ + 4 + pool_[static_cast<std::size_t>(idx)];
  const int64_t n = u32le_at(b, o + 4);
  std::optional<int64_t> fmt_at;
  std::optional<View> data;
  std::optional<Loop> wave_loop;
  for (const auto& c : detail::chunks(b, o + 12, o + 8 + n)) {
    if (c.id == "fmt ") fmt_at = c.data;
    else if (c.id == "data") data = bytes::slice(b, c.data, c.size);
    else if (c.id == "wsmp") wave_loop = detail::wsmp(b, c.data).loop;
  }
  if (!fmt_at || !data) throw DlsError(fmt::format("wave {} has no format or no data", idx));
  const int channels = u16le_at(b, *fmt_at + 2);
  const int64_t rate = u32le_at(b, *fmt_at + 4);
  const int bits = u16le_at(b, *fmt_at + 14);
  // A non-empty refusal text rejects the rate before anything is decoded.
  if (const auto why = pad_sampler::rate_refusal(rate, fmt::format("wave {} of the sound bank", idx)); !why.empty())
    throw DlsError(why);
  // Only the stretch a preview holds is decoded.
  const int64_t frame_bytes = (bits == 8 ? 1 : 2) * (channels == 2 ? 2 : 1);
  // frames_kept limits the frame count, and multiplying back by frame_bytes keeps the cut on a
  // frame boundary; 16-bit stereo has 4-byte frames.
  const auto kept = static_cast<std::size_t>(
      pad_sampler::frames_kept(static_cast<int64_t>(data->size()) / frame_bytes, rate) * frame_bytes);
  if (kept < data->size()) data = data->first(kept);
  std::vector<float> v;
  // 8-bit data is unsigned around 128, so 0 maps to -1.0 and 255 to just under 1.0. Every other
  // depth is read as signed 16-bit little-endian.
  if (bits == 8) {
    v.reserve(data->size());
    for (const auto x : *data) v.push_back((static_cast<float>(x) - 128.0f) / 128.0f);
  } else {
    v.resize(data->size() / 2);
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<float>(static_cast<std::int16_t>((*data)[2 * i] | ((*data)[2 * i + 1] << 8))) / 32768.0f;
  }
  // Stereo keeps only the first channel of each interleaved frame.
  if (channels == 2) {
    std::vector<float> first((v.size() + 1) / 2);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = v[2 * i];
    v = std::move(first);
  }
  // Ratio for scaling the loop points, taken from the stored rate, e.g. a loop start of 1000 in a
  // wave at half of OUT_SR becomes 2000.
  const double r = rate == OUT_SR ? 1.0 : static_cast<double>(OUT_SR) / static_cast<double>(rate);
  // An empty wave is refused only when it would need resampling; at OUT_SR it passes through
  // empty.
  if (rate != OUT_SR && v.empty()) throw DlsError(fmt::format("wave {} is empty", idx));
  v = pad_sampler::to_out_rate(std::move(v), rate);
  auto w = std::make_shared<Wave>();
  // The region's loop wins over the wave's own. A loop whose scaled start is at or past the end is
  // dropped, and its end is clamped to the sample count.
  const auto& l = region_loop ? region_loop : wave_loop;
  if (l && static_cast<double>(l->first) * r < static_cast<double>(v.size()))
    w->loop = Loop{static_cast<int64_t>(static_cast<double>(l->first) * r),
                   std::min(static_cast<int64_t>(static_cast<double>(l->second) * r), static_cast<int64_t>(v.size()))};
  w->samples = std::make_shared<const std::vector<float>>(std::move(v));
  std::lock_guard g(waves_lock_);
  waves_[idx] = w;
  return w;
}

const std::string& dls_path() {
  auto& s = bank_state();
  std::lock_guard g(s.lock);
  if (!s.path) s.path = default_path();
  return *s.path;
}

// The lock is held while the file is parsed, so concurrent first callers wait and the file is
// parsed once. A missing file gives null and is looked for again on the next call. A parse that
// throws leaves `bank` null, so the next call tries again.
std::shared_ptr<const Dls> dls() {
  auto& s = bank_state();
  std::lock_guard g(s.lock);
  if (!s.path) s.path = default_path();
  if (!s.bank && std::filesystem::is_regular_file(*s.path)) s.bank = std::make_shared<const Dls>(*s.path);
  return s.bank;
}

// A non-USER kit takes the highest GS_KITS entry not above p, e.g. p = 27 gives 25, "GS TR-808
// Kit", while a USER kit always gets kit 0. A USER melodic sound is matched by name through
// name_keys, falling back to program 0. Any other sound keeps its own program, masked to 0 to 127.
Choice gm_for(const SoundRef& ref, bool kit, std::string_view name, bool user) {
  const auto [msb, lsb, p] = ref;
  if (kit || msb == 120) {
    int k = 0;
    if (!user)
      for (const int g : GS_KITS)
        if (g <= p) k = g;
    return {true, k, "GS " + std::string(kit_name(k))};
  }
  if (user) {
    const std::string lower = lower_ascii(name);
    for (const auto& row : name_keys())
      if (std::regex_search(lower, row.pattern)) return melodic(row.program);
    return melodic(0);
  }
  return melodic(p & 127);
}

Plan plan(const set_store::SetStore* src, const std::optional<SoundRef>& ref, const SampleMap* smap) {
  Plan pl;
  pl.ref = ref;
  if (!ref) {
    pl.reason = "No sound detected on this pad.";
    return pl;
  }
  // A sample map with a name marks a USER sound; only these are matched by name and probed for a
  // drum kit.
  const bool user = smap && !smap->name.empty();
  const std::string name = smap ? smap->name : "";
  bool kit = smap && smap->kind == "drum kit";
  // The probe looks the sound up in the SET's user sound banks and asks the entry's sound data
  // whether it is a user drum kit. Any exception is logged at debug level and counts as not a kit,
  // so a damaged SET still yields a plan.
  if (user && !kit && src) {
    try {
      const auto banks = src->user_sound_banks();
      const auto it = banks.find(src->ref_key((*ref)[0], (*ref)[1], ""));
      const auto entry = it == banks.end() ? nullptr : operations::resolve_program(it->second, (*ref)[2]);
      if (entry) {
        const Bytes data = formats::pool_sound::entry_sound_data(*entry);
        if (!data.empty()) kit = formats::pool_sound::pa3x_entry_is_userdk(bytes::view(data));
      }
    } catch (const std::exception& e) {
      logger()->debug("drum-kit probe of {}/{}/{} failed: {}", (*ref)[0], (*ref)[1], (*ref)[2], e.what());
      kit = false;
    }
  }
  const Choice c = gm_for(*ref, kit, name, user);
  pl.kit = c.kit;
  pl.gm_program = c.program;
  pl.label = c.label;
  pl.name = name;
  // The first call that finds the file parses it here; a parse error leaves plan as an exception.
  const auto bank = dls();
  if (!bank) {
    pl.reason = "No factory preview engine (gm.dls not found).";
    return pl;
  }
  pl.regions = bank->regions(pl.gm_program, pl.kit);
  // Falls back to program 0 of the same kind when the chosen program is not in the bank.
  if (pl.regions.empty()) pl.regions = bank->regions(0, pl.kit);
  if (pl.regions.empty()) pl.reason = "No factory preview instrument found.";
  return pl;
}

// Decoding ahead lets later notes find the waves in the cache. A cached wave keeps the loop of its
// first request, which is the region loop passed here. Decode errors propagate.
void preload(const Plan& p) {
  if (p.regions.empty()) return;
  const auto bank = dls();
  if (!bank) return;
  for (const auto& r : p.regions) bank->wave(r.wave, r.loop);
}

// Takes the first region whose key range holds `key`; a later region that overlaps it is never
// used.
void factory_note_on(pad_sampler::Sampler& s, const Plan& p, int key, int vel) {
  const auto it = std::find_if(p.regions.begin(), p.regions.end(), [key](const Region& r) { return r.lo <= key && key <= r.hi; });
  if (it == p.regions.end()) return;
  const auto bank = dls();
  if (!bank) return;
  const auto w = bank->wave(it->wave, it->loop);
  // Playback step from the semitones above the root plus the cents of fine tune, e.g. key 72 with
  // root 60 and fine 0 gives 2^1 = 2.0.
  const double step = std::pow(2.0, (key - it->root) / 12.0 + it->fine / 1200.0);
  Buffer buf = w->samples;
  // Melodic sounds whose loop is longer than 8 frames get a pre-tiled buffer: the wave up to the
  // loop end, then enough copies of the loop to last about six seconds at this step. Kits and
  // unlooped waves play the stored samples once, and samples after the loop end are left out.
  if (w->loop && w->loop->second - w->loop->first > 8 && !p.kit) {
    const auto [start, end] = *w->loop;
    const auto& src = *w->samples;
    const int64_t seg = end - start;
    // E.g. with seg = OUT_SR/10 and step 1.0, repeats = 60 + 1 = 61.
    const auto repeats = static_cast<int64_t>(6.0 * OUT_SR * step / static_cast<double>(std::max<int64_t>(1, seg))) + 1;
    std::vector<float> tiled(src.begin(), src.begin() + end);
    tiled.reserve(static_cast<std::size_t>(end + repeats * seg));
    for (int64_t i = 0; i < repeats; ++i) tiled.insert(tiled.end(), src.begin() + start, src.begin() + end);
    buf = std::make_shared<const std::vector<float>>(std::move(tiled));
  }
  // The velocity curve is (vel/127)^1.6, halved, times the region gain capped at 1: vel 127 gives
  // 0.5, and vel 64 about 0.17.
  const double gain = std::pow(vel / 127.0, 1.6) * 0.5 * std::min(it->gain, 1.0);
  // Only the push onto the voice list runs under the sampler's lock; decoding and tiling happen
  // before it.
  std::lock_guard g(s.lock);
  s.voices.push_back(pad_sampler::Voice{std::move(buf), 0.0, step, gain, key, -1, {1.0, 1.0}});
}

namespace {
// The base Sampler gets a map whose only field set is its kind, taken from the plan as a kit or an
// instrument.
SampleMap map_for(const Plan& p) {
  SampleMap m;
  m.kind = p.kit ? "drum kit" : "instrument";
  return m;
}
}  // namespace

FactorySampler::FactorySampler(std::shared_ptr<const Plan> plan, std::shared_ptr<pad_sampler::Output> out)
    : pad_sampler::Sampler(map_for(*plan), std::move(out)), p(std::move(plan)) {}

void FactorySampler::note_on(int key, int vel) { factory_note_on(*this, *p, key, vel); }

}  // namespace vantor::factory_kits
