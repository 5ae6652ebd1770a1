#pragma once
// The memory strip under a grid view: how much of a Korg Pa keyboard's sample
// memory the view's SET uses at a chosen RAM tier. A title, a read-only tier
// list, a model badge, three figures (Used, Total, Available), a full-width
// flash bar and, under it, the Sample bar and the pre-load buffer bar.
//
// The strip belongs to one grid view and reaches the view and the shell only
// through `StripHost`: the view's side, its SET and model, whether it has been
// restyled, the shell's target model and OS, the tier stored for the side,
// the status line, and the hand-over of a newly chosen tier. The strip never
// stores a tier itself: the shell keeps it per side and brings the views of
// that side up to date after `set_mem_tier`.
//
// The SET's exact sample usage is counted in the background by the format
// readers (formats::pcm::usage_for_set); while it is being counted the strip
// shows the estimate from the SET's sample files and asks again every 250 ms,
// with at most one re-poll pending. Destroying the strip cancels the pending
// re-poll; a strip whose widgets are gone refreshes nothing and schedules
// nothing.
//
// Colours are the fixed MEM_UI table of the memory figures; themes do not
// change them (every widget but the tier list carries the keep-colours mark),
// except the outer frame's one-pixel border, which the view sets on restyle
// (`set_border`). The bar drawing is split into pure functions that give the
// canvas items for a size and figures, so it can be checked without Tk.
//
// Everything runs on the Tk thread. The strip must be destroyed before the
// interpreter.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantor/formats/pcm.h"
#include "vantor/layouts.h"
#include "vantor/set_store.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::memory_strip {

using layouts::MemoryInfo;
using set_store::SetStore;

// Re-poll interval while the sample usage is being counted, in milliseconds.
inline constexpr int REPOLL_MS = 250;

// What the strip asks of its view and of the application shell.
class StripHost {
 public:
  virtual ~StripHost();

  // The view's side, "A" (the target SET) or "B" (a source SET).
  virtual std::string side() const = 0;
  // The side's SET in the shell's session, or null.
  virtual std::shared_ptr<SetStore> set() const = 0;
  // The view's model: its SET's model key when there is one, else the
  // shell's target model.
  virtual std::string view_model() const = 0;
  // The view has its palette (its first restyle ran); until then a refresh
  // does nothing.
  virtual bool restyled() const = 0;

  // The shell's target keyboard model and OS version; may be empty.
  virtual std::string target_model() const = 0;
  virtual std::string target_os() const { return {}; }
  // The tier the shell keeps for the view's side, in megabytes; none when
  // none is stored.
  virtual std::optional<int> stored_tier() const { return std::nullopt; }
  // Hands a chosen tier to the shell (megabytes and the tier's OS hint).
  virtual void set_mem_tier(int mb, const std::string& os_hint) = 0;
  // The shell's status line; `kind` is "ok", "warn" or empty.
  virtual void status(const std::string& text, const std::string& kind) = 0;

  // The SET's sample usage; by default the format readers' background count.
  virtual formats::pcm::UsageStatus usage(const std::shared_ptr<SetStore>& s);
  // The layout of a model; by default the layout catalogue's.
  virtual std::shared_ptr<const layouts::ModelLayout> layout(const std::string& model) const;
};

// ---------------------------------------------------------------- bars

// One item of a bar canvas: a rectangle (four coordinates, no outline) or a
// text (two coordinates, centred, with a font).
struct BarItem {
  std::string kind;  // "rectangle" or "text"
  std::vector<int> coords;
  std::string fill;
  std::string text;  // text items only
  std::string font;  // text items only

  bool operator==(const BarItem&) const = default;
};
using BarItems = std::vector<BarItem>;

// The items of each bar for a canvas of w x h pixels, drawn after deleting
// everything on it; none when the canvas is narrower than 2 pixels (not laid
// out yet) and must be left untouched. `tr` translates the overlay words.
std::optional<BarItems> flash_bar_items(const MemoryInfo& info, int w, int h, const std::string& font);
std::optional<BarItems> sample_bar_items(const MemoryInfo& info, int w, int h, const std::string& font,
                                         const layouts::Translate& tr = {});
std::optional<BarItems> preload_bar_items(const MemoryInfo& info, int w, int h, const std::string& font,
                                          const layouts::Translate& tr = {});

// ---------------------------------------------------------------- strip

class MemoryStrip;

// Reads the Sample bar's text as if it were a label's.
class SampleText {
 public:
  explicit SampleText(const MemoryStrip& strip) : strip_(&strip) {}
  // The text over the Sample bar, translated; empty before the first refresh.
  std::string cget(const std::string& key = "text") const;

 private:
  const MemoryStrip* strip_;
};

class MemoryStrip {
 public:
  // Builds the strip in `parent` (the view's outer frame), gridded at row 1,
  // column 0, spanning two columns, under the grid area and the sidebar.
  // A `compact` strip (in a view half a window wide) stands each figure's
  // caption over its value, so the three figures fit side by side.
  MemoryStrip(tk::Interp& root, StripHost& host, const std::string& parent, bool compact = false);
  // Cancels the pending re-poll and destroys the strip's frame (when it is
  // still there).
  ~MemoryStrip();
  MemoryStrip(const MemoryStrip&) = delete;
  MemoryStrip& operator=(const MemoryStrip&) = delete;

  // ------------------------------------------------ widgets
  std::string mem;  // the outer frame
  std::string f_mem_title, f_mem_badge, f_mem_val, f_mem_bar;  // named fonts
  std::string mem_title;
  tk::StringVar mem_var;  // text of the tier list
  std::string mem_combo;
  std::string mem_badge;
  // "used", "total", "avail": (caption label, value label).
  std::map<std::string, std::pair<std::string, std::string>> mem_labels;
  std::string mem_bar, sample_bar, preload_bar;  // canvases
  SampleText sample_lbl;

  // ------------------------------------------------ state
  std::optional<MemoryInfo> mem_info;  // figures of the last refresh
  std::optional<int> tier_mb;          // tier of the last refresh

  // ------------------------------------------------ operations
  // The canonical model id the figures are for (may be empty): side "B"
  // follows its SET's model, side "A" the shell's target model.
  std::string mem_model() const;
  std::shared_ptr<const layouts::ModelLayout> mem_layout() const;
  // The stored tier when it is a listed tier the model allows, else the
  // model's default tier.
  int mem_tier() const;
  // The OS version passed to the figures: only PA4X has one.
  std::string mem_os(int tier_mb) const;
  // Recomputes the figures and redraws the strip; schedules one re-poll while
  // the sample usage is still being counted.
  void refresh_memory();
  // The tier list's <<ComboboxSelected>>: hands an allowed tier to the shell,
  // refuses another with a warning.
  void _tier_selected();
  // Paints the three bars from `mem_info` and the canvases' sizes.
  // Draws the bars of `mem_info`; `checked` when the caller has just seen
  // that the strip's widgets exist.
  void _draw_mem_bars(bool checked = false);
  // Sets the outer frame's border colour (the view's restyle).
  void set_border(const std::string& colour);

  bool poll_pending() const { return mem_poll_.pending(); }

 private:
  void paint(const std::string& canvas, const std::optional<BarItems>& items);
  // Configures widget `w` with `options` (name, value, ...) unless the strip
  // gave it the same ones last: a poll with the same figures sends Tk nothing.
  void set_options(const std::string& w, std::vector<std::string> options, bool quiet = false);
  // The recorded sizes of the SET's samples added up (cached per SET, sample
  // list version and length).
  layouts::SampleTally sample_tally(const std::shared_ptr<SetStore>& s);
  bool exists() const;

  tk::Interp& root_;
  StripHost& host_;
  std::vector<tk::Binding> bindings_;
  tk::Timer mem_poll_;  // the pending re-poll
  std::map<std::string, std::optional<BarItems>> painted_;  // what each canvas shows
  std::map<std::string, std::vector<std::string>> shown_;  // options set_options last gave each widget
  // Each canvas's size as its last <Configure> told it; a canvas not told
  // yet is asked.
  std::map<std::string, std::pair<int, int>> sizes_;
  struct TallyCache {
    std::weak_ptr<SetStore> set;
    uint64_t version = 0;
    size_t count = 0;
    layouts::SampleTally tally;
  };
  std::optional<TallyCache> tally_;
};

}  // namespace vantor::gui::memory_strip
