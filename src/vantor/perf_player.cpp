/*
 * Finds the lead sound of a keyboard-set performance and turns any sound reference into something
 * a preview can play. `sounds` reads reference rows through the sound_refs reader, `tracks_of`
 * resolves them against a SET's USER banks and drops repeats, and `pick` ranks them; `first_sound`
 * chains the three. `load` asks for sample maps first: a sampler-map builder that tests can swap,
 * then the pool reader. Failing both, it builds a factory_kits plan and re-aims it through
 * `gm_from_name`, whose regex table is compiled once and matched by matchers that each thread
 * owns. The swappable builder is the only mutable state shared across threads, and a mutex guards
 * it.
 */
#include "vantor/perf_player.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "vantor/formats/sound_refs.h"
#include "vantor/log.h"
#include "vantor/operations.h"
#include "vantor/pad_playback.h"
#include "vantor/pad_samples.h"
#include "vantor/text.h"

namespace vantor::perf_player {

namespace {

auto logger() { return log::get("vantor.perf_player"); }

// Drops trailing bytes that isspace accepts. The cast to unsigned char keeps bytes above 127 from
// reaching isspace as negative values.
std::string trim_right(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// ---- Lead sound of a performance ------------------------------------------

int lead_rank(std::string_view label) {
  // UPPER1 is not in UPPERS, so it falls through to 9 along with SCAN and any unknown label;
  // `pick` handles UPPER1 before ranking.
  for (std::size_t i = 0; i < UPPERS.size(); ++i)
    if (label == UPPERS[i]) return static_cast<int>(i);
  // LOWER's rank is the size of UPPERS, so it always sorts right after the last upper track.
  if (label == "LOWER") return static_cast<int>(UPPERS.size());
  return 9;
}

bool is_pa5x(std::optional<std::string_view> model) {
  if (!model) return false;
  std::string flat;
  // Blanks are dropped after upper-casing, so "pa 5 x" flattens to "PA5X" and matches.
  for (const char c : text::upper(*model))
    if (!std::isspace(static_cast<unsigned char>(c))) flat.push_back(c);
  return flat.starts_with("PA5X");
}

bool can_play(const Entry& entry, std::string_view model) {
  // The optional KORF item is tested before it is dereferenced on the next line.
  if (entry.cat != "PRF" || is_pa5x(model) || !entry.korf) return false;
  return entry.korf->chunk_main && !entry.korf->chunk_main->empty();
}

std::vector<Track> sounds(const Entry& entry, std::string_view model, const SetStore* src) {
  std::vector<Track> out;
  if (!can_play(entry, model)) return out;
  std::vector<formats::sound_refs::LabelledRef> rows;
  // Only reader errors are caught here; they are logged and give an empty list. Errors thrown
  // inside `tracks_of` reach the caller.
  try {
    const auto& item = *entry.korf;
    // A missing alternate chunk is passed as an empty view, not left out.
    const bytes::View alt = item.chunk_alt ? item.chunk_alt->view() : bytes::View{};
    rows = formats::sound_refs::item_sound_refs("PRF", item.chunk_main->view(), alt, model);
  } catch (const std::exception& e) {
    logger()->debug("sound references of \"{}\" not read: {}", entry.label(), e.what());
    return out;
  }
  return tracks_of(rows, src);
}

std::vector<Track> tracks_of(const std::vector<formats::sound_refs::LabelledRef>& rows, const SetStore* src) {
  std::vector<Track> out;
  std::map<set_store::SoundBankKey, std::shared_ptr<set_store::BankFile>> banks;
  if (src) {
    try {
      // If listing the banks fails, the tracks are built as though there were no banks: every
      // track stays a factory sound, with `user` false and an empty name.
      banks = src->user_sound_banks();
    } catch (const std::exception& e) {
      logger()->debug("USER sound banks not listed: {}", e.what());
      banks.clear();
    }
  }
  // Scanned rows are only a fallback. Rows {UPPER1, SCAN} keep UPPER1 alone, while rows {SCAN,
  // SCAN} keep both scans.
  const bool named = std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.label != "SCAN"; });
  std::set<std::pair<std::string, SoundRef>> seen;
  for (const auto& row : rows) {
    if (named && row.label == "SCAN") continue;
    Track t{.label = row.label, .ref = {row.msb, row.lsb, row.program}, .key = {row.msb, row.lsb, row.program}};
    set_store::SoundBankKey pair{row.msb, row.lsb};
    // With a SET, the bank pair can be remapped per label, so `key` may differ from `ref`. The
    // lookup below uses the remapped pair.
    if (src) pair = src->ref_key(row.msb, row.lsb, row.label);
    t.key = {pair.first, pair.second, row.program};
    // Duplicates are judged after resolution: two UPPER2 rows whose stored banks differ but
    // resolve alike collapse to the first.
    if (!seen.insert({t.label, t.key}).second) continue;
    if (const auto it = banks.find(pair); it != banks.end()) {
      if (const auto sound = operations::resolve_program(it->second, row.program)) {
        t.name = trim_right(sound->name);
        t.user = true;
      }
    }
    // Filler status is judged on the stored reference, not the resolved key.
    t.filler = pad_playback::is_filler(t.ref);
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<Track> pick(const std::vector<Track>& tracks) {
  // Pointers into `tracks` never leave this function; every return hands back a copy of a Track.
  std::vector<const Track*> real;
  for (const auto& t : tracks)
    if (!t.filler) real.push_back(&t);
  for (const auto* t : real)
    if (t->label == "UPPER1") return *t;
  // The sort is stable, so tracks of equal rank keep the reader's order. Example: real tracks
  // [LOWER (user), UPPER2 (factory)] sort to UPPER2, LOWER, and the loop below returns LOWER
  // because it is the first USER track.
  std::stable_sort(real.begin(), real.end(),
                   [](const Track* a, const Track* b) { return lead_rank(a->label) < lead_rank(b->label); });
  for (const auto* t : real)
    if (t->user) return *t;
  if (!real.empty()) return *real.front();
  // Only when every track is a filler: the first of them is still returned rather than none.
  if (!tracks.empty()) return tracks.front();
  return std::nullopt;
}

FirstSound first_sound(const Entry& entry, std::string_view model, const SetStore* src) {
  const auto lead = pick(sounds(entry, model, src));
  if (!lead) return {};
  // The result carries the SET-resolved key, not the reference as stored.
  return {lead->key, lead->label};
}

// ---- General MIDI program from a sound's name ------------------------------

const std::array<GmKey, 50> GM_KEYS = {{
    {"dist|overdr|crunch", 30},
    {"e\\.? ?piano|epiano|rhodes|tines|wurli|\\bdx", 4},
    {"clav", 7},
    {"harpsi|cembal", 6},
    {"gajd|gayd|gaida|bagpip", 109},
    {"accord|fizarm|harmonik|musette|akord|harmonika", 21},
    {"fretless", 35},
    {"slap", 36},
    {"synth ?bass|s\\.bass|sbass|syn ?bas", 38},
    {"bass|\\bbas\\b|\\bbas[^a-z]|basi|\\bbas$", 33},
    {"nylon|classic ?g|span", 24},
    {"jazz ?g", 26},
    {"clean ?g", 27},
    {"sitar", 104},
    {"banjo", 105},
    {"koto", 107},
    {"gtr|guit|gitar|kitar|bouz|buzuk|saz|baglam|mandol|\\boud|\\blute|tambur|cifteli|qiftel|ciftelik|cifeik|"
     "cumbus|tarab",
     25},
    {"kanun|qanun|santur|cimbal|dulcim|cymbal", 15},
    {"harp", 46},
    {"pizz", 45},
    {"cello", 42},
    {"viola\\b", 41},
    {"violin|violi|\\bvio|bioli|fiddle|kemen|keman", 40},
    {"string|strt|\\bstr\\b|yayli|ensemble", 48},
    {"clar|klarin|klar", 71},
    {"oboe", 68},
    {"surl|zurn|shanai|mizmar|zurla", 111},
    {"panfl|pan fl", 75},
    {"whistl", 78},
    {"duduk|kaval|\\bney|fyell|flute|flaut|flaut|fluta|fyll", 73},
    {"soprano", 64},
    {"tenor", 66},
    {"bari", 67},
    {"alto|sax", 65},
    {"tromb", 57},
    {"tuba", 58},
    {"trump|trompet|tromba|trp|truba", 56},
    {"horn", 60},
    {"brass|bras", 61},
    {"piano|pno|grand", 0},
    {"organ|orgel|\\borg\\b|hammond|\\bb3", 16},
    {"choir|voice|vox|aah|ooh", 52},
    {"marimb", 12},
    {"xylo", 13},
    {"vibra", 11},
    {"bell|glock|celest", 9},
    {"sweep|noise|\\bfx|efx|riser", 99},
    {"pad", 89},
    {"lead|saw|synth|solo", 81},
    {"roland|\\be-?70|kronos|triton|\\bm[13]\\b|jp-?8|juno|moog|oberheim|prophet|\\bcz|nord|virus|style|square|sync|"
     "poly|analog|\\bsh\\b|supersaw|hoover|\\bpwm|\\bwavestation",
     81},
}};

namespace {

// The table compiled once; a RegexPattern may hand out matchers to any
// number of threads. It is never destroyed: a preview's loader may still be
// naming a sound while the process exits.
const std::vector<std::unique_ptr<icu::RegexPattern>>& compiled() {
  // The static local is initialised once even when threads race on the first call. If a row fails
  // to compile, the logic_error leaves the static uninitialised, so the next call compiles again.
  // The heap table is never freed.
  static const auto* table = new std::vector<std::unique_ptr<icu::RegexPattern>>([] {
    std::vector<std::unique_ptr<icu::RegexPattern>> out;
    for (const auto& row : GM_KEYS) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError where{};
      const auto pattern = icu::UnicodeString::fromUTF8(
          icu::StringPiece(row.pattern.data(), static_cast<int32_t>(row.pattern.size())));
      // The flags are 0, so matching is case-sensitive; `gm_from_name` lower-cases the subject to
      // match the lower-case patterns.
      std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(pattern, 0, where, status));
      if (U_FAILURE(status) || !p)
        throw std::logic_error(fmt::format("name table row \"{}\" does not compile: {}", row.pattern, u_errorName(status)));
      out.push_back(std::move(p));
    }
    return out;
  }());
  return *table;
}

// This thread's matchers over the compiled table, made on its first look-up.
std::vector<std::unique_ptr<icu::RegexMatcher>>& matchers() {
  // A RegexMatcher carries per-search state, so each thread holds its own set, one per compiled
  // row, built when its list is first found empty.
  thread_local std::vector<std::unique_ptr<icu::RegexMatcher>> own;
  if (own.empty()) {
    for (const auto& p : compiled()) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> m(p->matcher(status));
      if (U_FAILURE(status) || !m) throw std::runtime_error(fmt::format("no name matcher: {}", u_errorName(status)));
      own.push_back(std::move(m));
    }
  }
  return own;
}

}  // namespace

std::optional<int> gm_from_name(std::optional<std::string_view> name) {
  // No name is treated as an empty string. The first matching row wins, so row order settles
  // overlaps: "Synth Bass" hits the synth-bass row (38) before the plain bass row (33) or the
  // synth row (81), and "Fretless Bass" gives 35.
  const std::string low = text::lower(name.value_or(""));
  const auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(low.data(), static_cast<int32_t>(low.size())));
  auto& ms = matchers();
  for (std::size_t i = 0; i < ms.size(); ++i) {
    auto& m = *ms[i];
    m.reset(subject);
    UErrorCode status = U_ZERO_ERROR;
    // find searches anywhere in the subject, starting from index 0, not just at its start.
    const bool found = m.find(0, status);
    static const icu::UnicodeString& nothing = *new icu::UnicodeString;  // never destroyed, as the table
    m.reset(nothing);  // the matcher keeps no reference to `subject`
    // A failed search counts as no match for that row, and the later rows are still tried.
    if (U_SUCCESS(status) && found) return GM_KEYS[i].program;
  }
  return std::nullopt;
}

// ---- Loading a sound for a preview ----------------------------------------

namespace detail {

namespace {
// Guards only the swappable builder held in map_fn.
std::mutex map_fn_lock;
MapFn& map_fn() {
  static MapFn& fn = *new MapFn;  // never destroyed: loaders read it while the process exits
  return fn;
}
SampleMap sampler_map(const SetStore* src, const std::optional<SoundRef>& ref) {
  // The function is copied under the lock and called outside it. A slow builder therefore blocks
  // no other loader, and a swap made mid-call does not change the builder already running.
  MapFn fn;
  {
    std::lock_guard g(map_fn_lock);
    fn = map_fn();
  }
  // An empty function means no override, so the sampler's default builder runs.
  return fn ? fn(src, ref) : pad_sampler::sample_map(src, ref);
}
}  // namespace

MapFn set_sampler_map(MapFn fn) {
  std::lock_guard g(map_fn_lock);
  // Handing back the previous builder lets a test restore it afterwards.
  return std::exchange(map_fn(), std::move(fn));
}

void refine_gm(factory_kits::Plan& plan, std::string_view hint) {
  if (plan.kit || plan.name.empty()) return;
  // Example: a plan named "Warm Pad" gives 89. A name with no instrument word and the hint "Rock
  // Accordion" gives 21. With neither, the result is SYNTH_DEFAULT, 81.
  auto program = gm_from_name(plan.name);
  if (!program) program = gm_from_name(hint);
  const int gm = program.value_or(SYNTH_DEFAULT);
  // Leaves the plan untouched when the chosen program is the one already planned.
  if (gm == plan.gm_program) return;
  const auto bank = factory_kits::dls();
  if (!bank) return;
  const auto& regions = bank->regions(gm, false);
  // Without regions for the new program, the plan keeps its old program and regions instead of
  // going silent.
  if (regions.empty()) return;
  plan.gm_program = gm;
  plan.regions = regions;
  // The chosen program indexes GM_NAMES; it comes either from the table or from SYNTH_DEFAULT.
  plan.label = "GM " + std::string(factory_kits::GM_NAMES[static_cast<std::size_t>(gm)]);
}

}  // namespace detail

namespace {

template <class S>
pad_sampler::SamplerKind kind_of() {
  // Wraps construction of sampler type S in a SamplerKind, so the pool sampler and the plain
  // sampler share one code path below.
  return [](const SampleMap& m) -> std::shared_ptr<pad_sampler::Sampler> { return std::make_shared<S>(m); };
}

// A sample map whose reason starts with this text makes `load` retry with the pool reader.
constexpr std::string_view NOT_SUPPORTED = "Sample preview not supported";

}  // namespace

Loaded load(const SetStore* src, const std::optional<SoundRef>& ref, const LoadOptions& options) {
  Loaded out;
  if (!ref) {
    // With no reference, only `reason` is set; mode, sampler, smap and plan stay empty.
    out.reason = std::string(NO_SOUND);
    return out;
  }
  std::optional<SampleMap> map;
  bool pool = false;
  // A caller-supplied map takes precedence over the SET, is read by the pool sampler, and is never
  // replaced by the fallback below.
  if (options.own_map) {
    map = options.own_map();
    pool = true;
  } else if (src) {
    // Without a SET and without own_map, `map` stays empty and `load` goes straight to the factory
    // substitute.
    map = detail::sampler_map(src, ref);
  }
  // Only this one failure leads to the pool reader; any other failed map goes to the substitute.
  if (!options.own_map && map && !map->ok() && map->reason.starts_with(NOT_SUPPORTED)) {
    map = pad_samples::sample_map(src, ref);
    pool = true;
  }
  if (map && map->ok()) {
    pad_sampler::SamplerKind kind;
    if (pool) {
      pad_samples::preload(*map);
      kind = kind_of<pad_samples::AnySampler>();
    } else {
      pad_sampler::preload(*map);
      kind = kind_of<pad_sampler::Sampler>();
    }
    // The kit fill wraps only drum kits, after the sampler kind is chosen.
    if (map->kind == "drum kit" && options.kit_fill) kind = options.kit_fill(kind);
    out.mode = "samples";
    // The map is captured by copy before `smap` takes it by move on the next line, so
    // `make_sampler` stays usable afterwards.
    out.make_sampler = [kind, m = *map] { return kind(m); };
    out.smap = std::move(map);
    if (!options.defer_sampler) out.sampler = out.make_sampler();
    return out;
  }
  // A failed map is still passed to the plan builder.
  auto plan = std::make_shared<factory_kits::Plan>(factory_kits::plan(src, ref, map ? &*map : nullptr));
  try {
    // Only errors from re-aiming by name are swallowed; the plan as first built is still used.
    detail::refine_gm(*plan, options.hint);
  } catch (const std::exception& e) {
    logger()->debug("substitute of {}/{}/{} not re-aimed by name: {}", (*ref)[0], (*ref)[1], (*ref)[2], e.what());
  }
  // The failed map is kept in `smap` even when the substitute plays.
  out.smap = map;
  out.plan = plan;
  if (plan->ok()) {
    factory_kits::preload(*plan);
    out.mode = "factory";
    out.make_sampler = [plan]() -> std::shared_ptr<pad_sampler::Sampler> {
      return std::make_shared<factory_kits::FactorySampler>(plan);
    };
    if (!options.defer_sampler) out.sampler = out.make_sampler();
  } else if (!plan->reason.empty()) {
    out.reason = plan->reason;
  } else if (map && !map->reason.empty()) {
    out.reason = map->reason;
  } else {
    out.reason = std::string(NOTHING_TO_PREVIEW);
  }
  return out;
}

}  // namespace vantor::perf_player
