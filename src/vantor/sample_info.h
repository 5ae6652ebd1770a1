#pragma once
// Sample information: which USER sounds the entries of a SET link to, how
// large their samples are, and whether each sound exists in a second SET;
// with the texts of the sample-size window and report.
//
// An entry links to the USER sounds that its stored sound references resolve
// to in its own SET (the SET's USER sound banks, program by program); a USER
// sound entry itself links to itself. References that name no USER sound of
// the SET (factory sounds) are left out.
//
// Two inputs come from the format readers and are replaceable, so that those
// readers plug in here and tests can give fixed answers:
//   - the reference reader lists an entry's stored sound references; without
//     one an entry other than a sound has no references;
//   - the sample sizer gives the bytes of samples a USER sound plays; without
//     one a size is not known (none).
// Both are process-wide and are set on the Tk thread before use.
//
// Nothing here touches Tk or a file.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/set_store.h"

namespace vantor::sample_info {

using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;

// One linked USER sound of an item.
struct SoundRow {
  std::string track;                   // the track or part that plays it ("SOUND" for a sound itself)
  std::string name;                    // the sound's name
  std::string pos;                     // where it is stored: bank stem and slot, "USER01-003"
  std::optional<int64_t> sample_bytes;  // its sample size in bytes; none when it cannot be told
  std::optional<bool> exists;          // in the comparison SET; none without one

  bool operator==(const SoundRow&) const = default;
};

// One reported item and the USER sounds it links to, in reference order.
struct ItemInfo {
  std::string cat;   // category code of the item
  std::string item;  // its display name
  std::string bank;  // its bank's file name
  int slot = 0;      // its slot
  std::vector<SoundRow> rows;

  bool operator==(const ItemInfo&) const = default;
};

// A stored sound reference: bank select MSB and LSB, program (0 to 127) and
// the label of the track or part that holds it ("SCAN" for a reference found
// by scanning rather than by a named track).
struct SoundRef {
  int msb = 0;
  int lsb = 0;
  int program = 0;
  std::string label;

  bool operator==(const SoundRef&) const = default;
};

// Lists the stored sound references of an entry of a SET of `model`.
using RefReader = std::function<std::vector<SoundRef>(const Entry& entry, const std::string& model)>;
// The sample bytes of the USER sound `sound` stored in `bank` of `set`; none
// when not known.
using SampleSizer =
    std::function<std::optional<int64_t>(const SetStore& set, const BankFile& bank, const Entry& sound)>;

// Install a reader or sizer (an empty function restores the default); each
// returns the one in force before.
RefReader set_ref_reader(RefReader reader);
SampleSizer set_sample_sizer(SampleSizer sizer);
// Whether a reference reader is installed, and what it lists for `entry`
// (nothing without one).
bool has_ref_reader();
std::vector<SoundRef> read_refs(const Entry& entry, const std::string& model);

// The name of the report kind per category; kind_for gives "SOUND REPORT"
// for a category it does not list.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> KIND = {{
    {"STY", "STYLE SOUND REPORT"},
    {"PRF", "PERFORMANCE SOUND REPORT"},
    {"PAD", "PAD SOUND REPORT"},
    {"PCG", "SOUND REPORT"},
}};
std::string_view kind_for(std::string_view cat);

// A byte count as the keyboard shows sizes: "0 B", "900 B", "12.0 KB",
// "1.46 MB", "2.10 GB" (units of 1024, independent of the locale).
std::string fmt_pa_size(int64_t bytes);
// The size text of the window and the report: fmt_pa_size, or "—" for none.
std::string size_text(std::optional<int64_t> bytes);

// (total sample bytes, number of distinct sounds) of `infos`: a sound that
// several items or tracks link to (same position) counts once; unknown sizes
// add nothing.
std::pair<int64_t, int64_t> totals(const std::vector<ItemInfo>& infos);

// True for a SET of the G1 to G4 keyboards (model generation 1 to 4).
bool _g14(const SetStore& set);

// One ItemInfo per entry of `items`, in order, for entries of `bank` of `s`.
// `dst` is the SET in which existence is looked up (a sound exists there when
// one of its sound entries has the same name); none leaves `exists` none.
std::vector<ItemInfo> items_info(const SetStore& s, const BankFile* bank,
                                 const std::vector<std::shared_ptr<Entry>>& items, const SetStore* dst = nullptr);

// The sample-size report of `infos` as text (lines end in "\n").
std::string report_text(const SetStore& s, const std::vector<ItemInfo>& infos, const SetStore* dst,
                        std::string_view title);

}  // namespace vantor::sample_info
