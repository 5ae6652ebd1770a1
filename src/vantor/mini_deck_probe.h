#pragma once
// Diagnostics of the style mini player: which SET each played style entry
// belongs to, a probe file for every Play (what was played and how every
// track's sound is named and mapped), and the audit of the recorded
// instruments of every style of a SET folder (also from the command line,
// tools/mini_deck_probe).
//
// Two process-wide registries: the owner registry (entry -> the SET its menu
// was built in), holding both weakly, and the cache of the USER sound banks
// of SET folders read from disk. Both are created on first use and never
// destroyed, since probe threads may outlive main; each has its own lock,
// held only for one look-up or insertion, never while a folder is read.
//
// Files go under TEMP ("/tmp" when unset) in the folder "g2probes", which is
// made private to the user (mode 0700) and refused when it is a symbolic
// link or another user's. Every file is written under a temporary name and
// renamed, so a reader never sees half of one and two Plays in the same
// second leave one whole report.
//
// The style decoder is reached through `Decoder`, which tests replace.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/set_store.h"
#include "vantor/style_render.h"

namespace vantor::mini_deck_probe {

using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;
using style_render::SoundRef;
using style_render::Style;

// (bank MSB, bank LSB) -> the SET's USER sound or drum-kit bank.
using UserBanks = std::map<set_store::SoundBankKey, std::shared_ptr<BankFile>>;
// The sound reference of each track of one part; none for a track without.
using SoundList = std::vector<std::optional<SoundRef>>;

// ------------------------------------------------------------ registries

// Records `set` as the SET of `entry` (replacing an earlier record); does
// nothing when either is null. Records whose entry has gone are dropped.
void remember(const std::shared_ptr<Entry>& entry, const std::shared_ptr<SetStore>& set);
// The SET recorded for this very entry while it still exists; else null.
std::shared_ptr<SetStore> owner(const std::shared_ptr<const Entry>& entry);

// The USER sound banks of the SET in folder `root`, read once per folder
// text (the SET reader, without virtual banks) and cached; an empty map,
// not cached, for an empty root or one that is not a folder. What the reader
// throws passes on and nothing is cached.
UserBanks _user_banks(const std::string& root);
// Whether `root` is a key of the folder cache.
bool _cached(const std::string& root);

// ------------------------------------------------------------ texts

// "(121, 64, 0)"; "None" for none.
std::string ref_text(const std::optional<SoundRef>& ref);
// "[0, 3]".
std::string list_text(const std::vector<int>& values);

// A sound reference as a reader names it: "USER01:005 Warm Pad" (or
// "(empty USER slot)") for a bank of `banks`, "USER bank not in SET" for
// another USER bank, "GM bank PC 034" for bank 0/0, else "Factory/ROM".
std::string sound_name(const UserBanks& banks, std::optional<int> msb, std::optional<int> lsb, std::optional<int> pc);

// The name of the entry that a USER sound reference points at in the SET
// recorded for `entry`; empty when there is no record, no such bank or slot.
std::string user_sound_name(const std::shared_ptr<const Entry>& entry, const SoundRef& ref);

// The "RECORDED INSTRUMENTS" block of a style: its header, then per stored
// part its label and one line per track with notes. A failure of the
// decoder's analysis (also for a null style) becomes the one line
// "  unavailable: <message>" after the header.
std::vector<std::string> recorded_lines(const Entry& entry, const Style* style, const UserBanks& banks);

// ------------------------------------------------------------ the decoder

struct Decoder {
  std::function<SoundList(const Entry& entry, const Style* style, int var)> track_sounds;
  std::function<std::optional<style_render::PreviewChoice>(const SoundRef& sound, int track, std::string_view user_name)>
      gm_preview;
  std::function<std::vector<style_render::AuditPart>(const Entry& entry, const Style& style)> recorded_instruments;
  std::function<std::shared_ptr<Style>(Entry& entry)> decode_entry;
};
// The style decoder (style_render).
Decoder style_render_decoder();
// Replaces the decoder (tests); not thread-safe.
void set_decoder(Decoder decoder);
const Decoder& decoder();

// ------------------------------------------------------------ probe files

// The folder of the probe and audit files: TEMP (or "/tmp") / "g2probes",
// created with any missing parents, private to the user. Throws
// std::runtime_error when it is a symbolic link, not a folder or another
// user's.
std::string probe_dir();

// Writes one probe file "mini_deck_probe_%Y%m%d_%H%M%S.txt" (local time)
// into `out_dir` (created when missing), or probe_dir() when it is empty.
// `sounds` stands for part `var`'s track sounds when given and not empty.
// Errors pass on; the file is either whole or absent. Gives its path.
std::string write(const std::shared_ptr<Entry>& entry, const std::shared_ptr<const Style>& style, int var,
                  const std::string& port, const std::optional<SoundList>& sounds, const std::string& out_dir = "");

// Writes the probe file on a detached thread and returns at once; every
// error of the thread is dropped. The thread works on copies of the entry
// and of the recorded SET's USER sound banks taken by the caller, who may
// go on changing them.
void start(std::shared_ptr<Entry> entry, std::shared_ptr<const Style> style, int var, std::string port,
           std::optional<SoundList> sounds);

// ------------------------------------------------------------ SET audit

// Audits every style of the files STYLE/*.STY of `set_root` (in path order)
// into the UTF-8 text file `out_path`, written whole; gives `out_path`. A
// root that is not a folder gives the "SET: " line alone. Errors of reading,
// of the KORF reader, of the decoder or of the write pass on, and no file
// is written.
std::string audit_set(const std::string& set_root, const std::string& out_path);

// probe_dir() / "recorded_" + the SET folder's name + ".txt" (trailing "/"
// and "\" ignored).
std::string default_audit_path(const std::string& set_root);

// The command line: SETFOLDER [OUTPUT]. Prints the audit file's path on
// `out`; on an error prints the message on `err` and gives 1.
int command_line(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace vantor::mini_deck_probe
