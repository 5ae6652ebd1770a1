/*
 * Writes text reports, called probes, about the sounds a style entry uses, and audits every style
 * in a SET folder. A weak registry links each entry to the SET that holds it, and a per-folder
 * cache keeps the USER sound banks read from disk. Both registries and the decoder slot are leaked
 * singletons, so detached probe threads can use them after main ends. start snapshots the entry
 * and its SET's banks, then writes on a detached thread; write does the same work synchronously.
 * The decoder can be swapped through set_decoder before probes run.
 */
#include "vantor/mini_deck_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantor/formats/korf.h"
#include "vantor/formats/set_reader.h"
#include "vantor/operations.h"
#include "vantor/safe_io.h"
#include "vantor/text.h"

namespace vantor::mini_deck_probe {
namespace {

namespace fs = std::filesystem;

// The owner registry: entry -> SET, both held weakly.
struct Owners {
  std::mutex lock;
  // owner_less compares weak pointers by their control block, so an entry can still be looked up
  // while alive, and an expired key still orders consistently until it is pruned.
  std::map<std::weak_ptr<const Entry>, std::weak_ptr<SetStore>, std::owner_less<>> map;
};
Owners& owners() {
  static auto* r = new Owners;  // never destroyed: probe threads may outlive main
  return *r;
}

// The USER sound banks of SET folders read from disk, by folder text.
struct SetCache {
  std::mutex lock;
  // Keyed by the exact folder text, so "a/SET" and "a/SET/" are cached separately. Nothing in this
  // file removes an entry, so changes made on disk after the first read are not seen.
  std::map<std::string, UserBanks> map;
};
SetCache& set_cache() {
  static auto* r = new SetCache;  // never destroyed: probe threads may outlive main
  return *r;
}

Decoder& decoder_slot() {
  // Starts as the style_render decoder; set_decoder replaces the whole slot.
  static auto* d = new Decoder(style_render_decoder());
  return *d;
}

// Pads to at least three digits: 7 gives "007", and 1234 stays "1234".
std::string pad3(int n) { return fmt::format("{:03}", n); }

std::string local_time(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  // strftime returns 0 when the text does not fit in 64 bytes, which yields an empty string.
  const size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  // Every line, the last included, ends with a newline.
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return text::valid_utf8(out);
}

}  // namespace

// ================================================================ registries

void remember(const std::shared_ptr<Entry>& entry, const std::shared_ptr<SetStore>& set) {
  // Does nothing when either pointer is null.
  if (!entry || !set) return;
  auto& r = owners();
  std::lock_guard lk(r.lock);
  // Entries that have died are dropped on each call, so the map grows only with live entries.
  std::erase_if(r.map, [](const auto& item) { return item.first.expired(); });
  // A second call for the same entry replaces its owner.
  r.map[std::weak_ptr<const Entry>(entry)] = set;
}

std::shared_ptr<SetStore> owner(const std::shared_ptr<const Entry>& entry) {
  if (!entry) return nullptr;
  auto& r = owners();
  std::lock_guard lk(r.lock);
  auto it = r.map.find(std::weak_ptr<const Entry>(entry));
  // Returns null when the entry is unknown or its SET has already been freed.
  return it == r.map.end() ? nullptr : it->second.lock();
}

UserBanks _user_banks(const std::string& root) {
  std::error_code ec;
  // An empty or missing folder returns empty banks and is not cached.
  if (root.empty() || !fs::is_directory(root, ec)) return {};
  auto& cache = set_cache();
  {
    std::lock_guard lk(cache.lock);
    if (auto it = cache.map.find(root); it != cache.map.end()) return it->second;
  }
  const auto set = formats::set_reader::load_set(root, {.inject_virtual = false});
  // A SET that loads as null is cached as empty banks, so it is not read again.
  UserBanks banks = set ? set->user_sound_banks() : UserBanks{};
  std::lock_guard lk(cache.lock);
  cache.map[root] = banks;
  return banks;
}

bool _cached(const std::string& root) {
  auto& cache = set_cache();
  std::lock_guard lk(cache.lock);
  return cache.map.count(root) > 0;
}

// ================================================================ texts

std::string ref_text(const std::optional<SoundRef>& ref) {
  if (!ref) return "None";
  // Prints the three numbers, for example "(121, 64, 5)".
  return fmt::format("({}, {}, {})", (*ref)[0], (*ref)[1], (*ref)[2]);
}

// {1, 2, 3} gives "[1, 2, 3]"; an empty list gives "[]".
std::string list_text(const std::vector<int>& values) { return fmt::format("[{}]", fmt::join(values, ", ")); }

std::string sound_name(const UserBanks& banks, std::optional<int> msb, std::optional<int> lsb, std::optional<int> pc) {
  // Only MSB 120 or 121 counts as USER.
  const bool user = msb && (*msb == 120 || *msb == 121);
  if (user && lsb && pc) {
    if (auto it = banks.find({*msb, *lsb}); it != banks.end() && it->second) {
      const auto e = operations::resolve_program(it->second, *pc);
      // The program number is shown one-based: MSB 121, LSB 64, PC 4 in bank file "POP" gives
      // "POP:005 " followed by the entry name, or "(empty USER slot)" when the slot holds nothing.
      return it->second->stem() + ":" + pad3(*pc + 1) + " " + (e ? e->name : std::string("(empty USER slot)"));
    }
  }
  // A USER MSB with LSB below 64 that is not found falls through to "Factory/ROM".
  if (user && lsb && *lsb >= 64) return "USER bank not in SET";
  // MSB 0, LSB 0, PC 9 gives "GM bank PC 010".
  if (msb && lsb && pc && *msb == 0 && *lsb == 0) return "GM bank PC " + pad3(*pc + 1);
  return "Factory/ROM";
}

std::string user_sound_name(const std::shared_ptr<const Entry>& entry, const SoundRef& ref) {
  const auto set = owner(entry);
  // Returns an empty string when there is no owning SET, no such bank, or no entry in that slot.
  if (!set) return "";
  const auto banks = set->user_sound_banks();
  auto it = banks.find({ref[0], ref[1]});
  if (it == banks.end()) return "";
  const auto e = operations::resolve_program(it->second, ref[2]);
  return e ? e->name : "";
}

std::vector<std::string> recorded_lines(const Entry& entry, const Style* style, const UserBanks& banks) {
  std::vector<std::string> lines = {
      "RECORDED INSTRUMENTS (tracks with notes in any chord seq; seq 0 = Maj, what plays here):"};
  std::vector<style_render::AuditPart> parts;
  try {
    // Turns a missing style into the same "unavailable" line that a decoder failure produces, so
    // the header is always followed by something.
    if (!style) throw std::invalid_argument("no decoded style");
    parts = decoder().recorded_instruments(entry, *style);
  } catch (const std::exception& e) {
    lines.push_back(std::string("  unavailable: ") + e.what());
    return lines;
  }
  for (const auto& part : parts) {
    if (part.tracks.empty()) {
      lines.push_back(part.label + ": (stored, no recorded tracks)");
      continue;
    }
    lines.push_back(part.label + ":");
    for (const auto& t : part.tracks) {
      const std::string name =
          t.sound ? sound_name(banks, (*t.sound)[0], (*t.sound)[1], (*t.sound)[2]) : std::string("no sound");
      // A track plays in the shown chord only when sequence 0 is among its sequences.
      const bool plays = std::find(t.seqs.begin(), t.seqs.end(), 0) != t.seqs.end();
      const size_t width = text::length(t.role);
      // Pads the role to four characters as counted by text::length: "BS" becomes "BS  ", and a
      // longer role stays as it is.
      const std::string role = t.role + std::string(width < 4 ? 4 - width : 0, ' ');
      std::string line = fmt::format("  {} {}  -> {}  | {} notes keys {}-{} seqs {} ({})", role,
                                     ref_text(t.sound), name, t.notes, t.lo, t.hi, list_text(t.seqs),
                                     plays ? "plays" : "other chord only");
      // The element-table sound is printed only when it is present and differs from the track's
      // sound.
      if (t.element_sound && t.sound && *t.element_sound != *t.sound)
        line += "  elem-table " + ref_text(t.element_sound);
      lines.push_back(line);
    }
  }
  return lines;
}

// ================================================================ the decoder

Decoder style_render_decoder() {
  return {
      .track_sounds =
          [](const Entry& e, const Style* s, int var) {
            const auto sounds = style_render::track_sounds(e, s, var);
            // Adapts the style_render results into a SoundList.
            return SoundList(sounds.begin(), sounds.end());
          },
      .gm_preview = [](const SoundRef& s, int track,
                       std::string_view user) { return style_render::gm_preview(s, track, user); },
      .recorded_instruments = [](const Entry& e, const Style& s) { return style_render::recorded_instruments(e, s); },
      .decode_entry = [](Entry& e) { return style_render::decode_entry(e); },
  };
}

void set_decoder(Decoder d) { decoder_slot() = std::move(d); }
const Decoder& decoder() { return decoder_slot(); }

// ================================================================ probe files

std::string probe_dir() {
  // Uses TEMP when it is set and not empty, otherwise /tmp.
  const char* temp = std::getenv("TEMP");
  const fs::path base = temp && *temp ? fs::path(temp) : fs::path("/tmp");
  fs::create_directories(base);
  const fs::path dir = base / "g2probes";
  // An existing folder is accepted here, then checked below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw fs::filesystem_error("cannot make the probe folder", dir, std::error_code(errno, std::generic_category()));
  struct stat st {};
  // lstat reports the link itself rather than its target, so a symbolic link is refused instead of
  // followed.
  if (::lstat(dir.c_str(), &st) != 0)
    throw fs::filesystem_error("cannot read the probe folder", dir, std::error_code(errno, std::generic_category()));
  if (S_ISLNK(st.st_mode)) throw std::runtime_error(fmt::format("probe folder {} is a symbolic link", dir.string()));
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(fmt::format("probe folder {} is not a folder", dir.string()));
  // The folder must belong to the effective user. Any group or other permission bits are cleared,
  // leaving it at 0700.
  if (st.st_uid != ::geteuid())
    throw std::runtime_error(fmt::format("probe folder {} belongs to another user", dir.string()));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    throw fs::filesystem_error("cannot make the probe folder private", dir,
                               std::error_code(errno, std::generic_category()));
  return dir.string();
}

namespace {

// What a probe knows of the SET recorded for its entry: its folder and a
// copy of its USER sound banks (names and slots only), or why it failed.
struct Recorded {
  std::string root;
  UserBanks banks;
  // Non-empty only when the snapshot failed; root and banks are then left empty.
  std::string error;
};

// The recorded SET of `entry` as it is now; none when there is none. The
// copy lets a probe thread read it while the SET itself changes.
std::optional<Recorded> recorded_now(const std::shared_ptr<const Entry>& entry) {
  Recorded r;
  try {
    const auto set = owner(entry);
    // No known owner gives nullopt, and write_probe then loads banks from the entry's source_set
    // folder.
    if (!set) return std::nullopt;
    r.root = set->root;
    for (const auto& [key, bank] : set->user_sound_banks()) {
      // Copies only names, slots and categories into new objects, so the thread shares nothing
      // with the live SET.
      auto copy = std::make_shared<BankFile>(BankFile{.filename = bank->filename, .cat = bank->cat});
      for (const auto& e : bank->entries)
        copy->entries.push_back(std::make_shared<Entry>(Entry{.name = e->name, .slot = e->slot, .cat = e->cat}));
      r.banks[key] = std::move(copy);
    }
  } catch (const std::exception& ex) {
    // Any failure replaces the partial copy with the error text alone.
    r = Recorded{.error = ex.what()};
  }
  return r;
}

std::string write_probe(const Entry* entry, const std::optional<Recorded>& recorded,
                        const std::shared_ptr<const Style>& style, int var, const std::string& port,
                        const std::optional<SoundList>& sounds, const std::string& out_dir);

}  // namespace

std::string write(const std::shared_ptr<Entry>& entry, const std::shared_ptr<const Style>& style, int var,
                  const std::string& port, const std::optional<SoundList>& sounds, const std::string& out_dir) {
  // Runs on the calling thread and lets exceptions through, unlike start.
  return write_probe(entry.get(), recorded_now(entry), style, var, port, sounds, out_dir);
}

void start(std::shared_ptr<Entry> entry, std::shared_ptr<const Style> style, int var, std::string port,
           std::optional<SoundList> sounds) {
  // The entry and its SET belong to the calling thread, which may change
  // them at any time: the probe works on copies taken here.
  std::shared_ptr<const Entry> copy = entry ? entry->clone() : nullptr;
  std::optional<Recorded> recorded = recorded_now(entry);
  // Everything the thread needs is moved into it. The thread is detached and never joined, which
  // is why the registries it uses are never destroyed.
  std::thread([copy = std::move(copy), recorded = std::move(recorded), style = std::move(style), var,
               port = std::move(port), sounds = std::move(sounds)] {
    try {
      write_probe(copy.get(), recorded, style, var, port, sounds, "");
    } catch (...) {
      // A probe that cannot be made leaves nothing; the player goes on.
    }
  }).detach();
}

namespace {

std::string write_probe(const Entry* entry, const std::optional<Recorded>& recorded,
                        const std::shared_ptr<const Style>& style, int var, const std::string& port,
                        const std::optional<SoundList>& sounds, const std::string& out_dir) {
  // Measured from the start, so the reported time includes folder setup, SET loading and decoding.
  const auto t0 = std::chrono::steady_clock::now();
  fs::path dir;
  if (!out_dir.empty()) {
    dir = out_dir;
    // An explicit folder is created as needed, without the checks that probe_dir applies.
    fs::create_directories(dir);
  } else {
    dir = probe_dir();
  }
  // The name has a resolution of one second, so two probes written within the same second get the
  // same path.
  const fs::path path = dir / local_time("mini_deck_probe_%Y%m%d_%H%M%S.txt");
  const Entry none;
  // A default Entry is used when none is given, so its fields print as empty and the name prints
  // as "?".
  const Entry& e = entry ? *entry : none;
  std::vector<std::string> lines;
  lines.push_back("style: " + (entry ? e.name : std::string("?")) + "  set: " + e.source_set);
  lines.push_back("bank: " + e.source_bank + "  port: " + port);
  // Variations are shown one-based, while var itself counts from zero.
  lines.push_back(fmt::format("tempo: {}  var: {}", style ? style->tempo : 0, var + 1));
  lines.push_back("faders (VTR style volumes DRUM..ACC5): " +
                  (style && style->volumes ? list_text(*style->volumes) : std::string("None")));
  UserBanks banks;
  try {
    // A failed snapshot is rethrown so that it ends up on the same "SET load failed" line as a
    // failure to load from disk.
    if (recorded && !recorded->error.empty()) throw std::runtime_error(recorded->error);
    if (recorded) {
      banks = recorded->banks;
      lines.push_back("set root: " + recorded->root);
    } else {
      banks = _user_banks(e.source_set);
    }
  } catch (const std::exception& ex) {
    banks.clear();
    lines.push_back(std::string("SET load failed: ") + ex.what());
  }
  const auto& dec = decoder();
  // Covers all four variations. The caller's sounds replace the decoded list only for var, and
  // only when they are not empty. A decoding failure writes one error line for that variation and
  // moves on.
  for (int v = 0; v < 4; ++v) {
    SoundList list;
    if (v == var && sounds && !sounds->empty()) {
      list = *sounds;
    } else {
      try {
        list = dec.track_sounds(e, style.get(), v);
      } catch (const std::exception& ex) {
        lines.push_back(fmt::format("VAR {}: sounds error {}", v + 1, ex.what()));
        continue;
      }
    }
    lines.push_back(fmt::format("VAR {}:", v + 1));
    for (size_t k = 0; k < list.size(); ++k) {
      const auto& s = list[k];
      std::string line = fmt::format("  trk{}: {}", k + 1, ref_text(s));
      if (s) {
        try {
          const std::string name = sound_name(banks, (*s)[0], (*s)[1], (*s)[2]);
          std::string user;
          // Only USER names contain ':'. The text after the first space is taken as the USER name:
          // "POP:005 Piano" gives "Piano".
          if (name.find(':') != std::string::npos)
            if (auto blank = name.find(' '); blank != std::string::npos) user = name.substr(blank + 1);
          const auto preview = dec.gm_preview(*s, static_cast<int>(k), user);
          // Without a preview, or when anything above throws, the line keeps just the reference.
          if (preview)
            line = fmt::format("  trk{}: {}  -> {}   | GM preview: {} {}", k + 1, ref_text(s), name,
                               preview->is_kit ? "kit ch10" : "prog", preview->program);
        } catch (const std::exception&) {
        }
      }
      lines.push_back(line);
    }
  }
  for (auto& l : recorded_lines(e, style.get(), banks)) lines.push_back(std::move(l));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  lines.push_back(fmt::format("elapsed {:.2f}s", elapsed));
  safe_io::atomic_write_bytes(path, joined(lines), {.backup = false});
  return path.string();
}

}  // namespace

// ================================================================ SET audit

std::string audit_set(const std::string& set_root, const std::string& out_path) {
  // Banks come from the per-folder cache, so an audit that runs after a probe on the same folder
  // does not read the SET again.
  const UserBanks banks = _user_banks(set_root);
  std::vector<std::string> lines = {"SET: " + set_root};
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path style_dir = fs::path(set_root) / "STYLE";
  if (fs::is_directory(style_dir, ec)) {
    // Unlike the is_directory check above, this iterator throws if the folder cannot be read.
    for (const auto& f : fs::directory_iterator(style_dir)) {
      const std::string name = f.path().filename().string();
      // Only regular files whose names end in ".STY" (case-sensitive) with something before the
      // extension are taken.
      if (name.size() > 4 && name.ends_with(".STY") && f.is_regular_file()) files.push_back(f.path());
    }
  }
  // Sorted by full path text, so the report order does not depend on the directory's order.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  const auto& dec = decoder();
  for (const auto& file : files) {
    const auto bytes = set_store::read_item_file(file.string());
    const auto items = formats::korf::korf_read(bytes);
    for (const auto& item : items) {
      // Each item in a style file is decoded as its own STY entry.
      Entry record{.name = item.name, .cat = "STY", .korf = item};
      const auto style = dec.decode_entry(record);
      lines.emplace_back();
      lines.push_back("=== " + file.filename().string() + " | " + text::trim(item.name) + " | tempo " +
                      (style ? std::to_string(style->tempo) : std::string("?")));
      if (style) {
        for (auto& l : recorded_lines(record, style.get(), banks)) lines.push_back(std::move(l));
      } else {
        lines.push_back("  not decodable");
      }
    }
  }
  // Unlike probes, the audit is written with mode 0644.
  safe_io::atomic_write_bytes(out_path, joined(lines), {.backup = false, .mode = 0644});
  return out_path;
}

std::string default_audit_path(const std::string& set_root) {
  std::string root = set_root;
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  const size_t cut = root.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? root : root.substr(cut + 1);
  // Calling probe_dir creates and checks the probe folder as a side effect.
  return (fs::path(probe_dir()) / ("recorded_" + name + ".txt")).string();
}

int command_line(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  try {
    // The SET folder is required and must not be empty; a second argument, when present, is the
    // output path.
    if (argc < 2 || !argv[1] || !*argv[1]) throw std::invalid_argument("usage: mini_deck_probe SETFOLDER [OUTPUT]");
    const std::string root = argv[1];
    const std::string path = argc >= 3 ? std::string(argv[2]) : default_audit_path(root);
    // On success, prints the path of the written report.
    std::fprintf(out, "%s\n", audit_set(root, path).c_str());
    return 0;
  } catch (const std::exception& e) {
    // Any exception, usage errors included, is reported on err and gives exit status 1.
    std::fprintf(err, "mini_deck_probe: %s\n", e.what());
    return 1;
  }
}

}  // namespace vantor::mini_deck_probe
