#pragma once
// The entry dialogs: the sample size window (`SampleSizeDialog`), the bank
// pick list shown before bulk copies from SET B to SET A (`BankPickDialog`)
// and the Copy Options editor (`CopyPrefsDialog`).
//
// Each dialog is a C++ object that owns one Tk top-level window (`top`). The
// constructor builds and shows the window and returns at once; the dialog
// answers through the callbacks of its options. Destroying the object closes
// its window when it is still open. When the window closes first (its own
// buttons, Escape, the window manager's close box), the dialog lets go of its
// Tk side at once: its callback commands are deleted and its Tk variables,
// each with a name of its own, are unset together with their traces. The
// object then stays readable (its last state, `chosen`, `result_state`) and
// does nothing more.
//
// The dialogs read what they are given and never change it: the caller's
// copy options map, banks and item records stay as they were. Everything runs
// on the Tk thread.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/copy_prefs.h"
#include "vantor/sample_info.h"
#include "vantor/set_store.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::entry_dialogs {

using copy_prefs::State;
using sample_info::ItemInfo;
using set_store::BankFile;
using set_store::SetStore;

// Colours of the sample size window (the Copy Options dialog's page
// background is the same "#141414").
inline constexpr std::string_view WIN = "#141414";     // window, body, canvas, footer, group rows
inline constexpr std::string_view HEAD = "#1c1c1c";    // header strip, heading cells
inline constexpr std::string_view ROW = "#252525";     // table cells
inline constexpr std::string_view ORANGE = "#ff9800";  // group rows, captions, active button text
inline constexpr std::string_view YES = "#2e7d32";     // a "Yes" cell
inline constexpr std::string_view NO = "#c00000";      // a "No" cell

namespace detail {

// The Tk side of one dialog window; see the top of this file.
class DialogWindow {
 public:
  // Creates the top-level window `path` over `parent`.
  DialogWindow(tk::Interp& tk, const std::string& parent);
  ~DialogWindow();
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  tk::Interp& tk;
  const std::string path;

  bool is_open() const { return open_; }
  // Destroys the window (nothing when it is gone).
  void destroy();

  // A Tcl command that lives until the window closes; gives its name.
  std::string command(std::function<std::string(const tk::Args&)> fn);
  // Binds `fn` to `event` on `tag` for as long as the window is open.
  void bind(const std::string& tag, const std::string& event, std::vector<std::string> fields,
            std::function<std::string(const tk::Args&)> fn);
  // Variables with master the window: unset when it closes.
  tk::BoolVar* bool_var(bool initial);
  tk::StringVar* string_var(const std::string& initial);

  // Runs once when the window closes, before the Tk side goes.
  std::function<void()> before_release;

 private:
  void release();

  bool open_ = true;
  std::vector<tk::Command> commands_;
  std::vector<tk::Binding> bindings_;
  std::vector<std::unique_ptr<tk::BoolVar>> bools_;
  std::vector<std::unique_ptr<tk::StringVar>> strings_;
  tk::Binding destroyed_;
};

}  // namespace detail

// ------------------------------------------------------------ sample size

struct SampleSizeOptions {
  std::shared_ptr<SetStore> dst;  // the SET in which existence was looked up; stored only
  std::string title;              // the report's subject; empty: made from the items
  std::function<void()> on_save;  // the Save Report button; none: the button does nothing
};

// The report of the USER sounds that chosen entries link to: one row per
// sound with its sample size and whether it exists in the user's SET, the
// sound count and the total size. Modeless: no grab, not transient; Escape
// closes it. It shows only what it is given.
class SampleSizeDialog {
 public:
  static constexpr std::array<std::string_view, 6> COLS = {"#",         "Track",       "SOUND Name",
                                                            "SOUND Pos", "Sample Size", "Exists"};
  // The heading row's captions.
  static constexpr std::array<std::string_view, 6> HEADINGS = {"#",         "Track",       "SOUND Name",
                                                                "SOUND Pos", "Sample Size", "Exists in your SET?"};
  static constexpr std::array<int, 2> SIZE = {560, 360};

  // `root` is the main window's interpreter; the window is placed over ".".
  SampleSizeDialog(tk::Interp& root, std::shared_ptr<SetStore> src, std::vector<ItemInfo> infos,
                   SampleSizeOptions options = {});

  std::shared_ptr<SetStore> src;
  std::shared_ptr<SetStore> dst;
  std::vector<ItemInfo> infos;
  std::string head;      // the window title: subject, " - " and the report kind
  std::string top;
  std::string save_btn;
  std::vector<std::array<std::string, 6>> rows;  // number, track, name, position, size, exists
  std::string empty;     // the empty-table notice; "" when the table has rows
  std::array<std::string, 2> footer;  // "Sound Count:  n", "Total Size:  text"

  bool is_open() const { return window_.is_open(); }

 private:
  detail::DialogWindow window_;
};

// ------------------------------------------------------------ bank pick

struct BankPickOptions {
  std::string preselect = "all";  // "all" ticks every bank; else the banks whose style kind is this
  std::string title;              // empty: the text of merge_copy_banks_title
  bool grouped = false;           // banks under their categories, scrolling
};

using Banks = std::vector<std::shared_ptr<BankFile>>;

// The tick list of source banks. Modeless. Continue closes the window and
// then hands the ticked banks, in the order of `banks`, to `on_ok`; with
// nothing ticked it shows a message and stays open. Cancel and the close box
// close without calling `on_ok`.
class BankPickDialog {
 public:
  BankPickDialog(tk::Interp& root, Banks banks, std::function<void(Banks)> on_ok, BankPickOptions options = {});

  // Quick selection: "all", "none", "fav" or "user".
  void pick(std::string_view which);
  // The ticked banks in the order of `banks`.
  Banks chosen() const;
  // Continue.
  void ok();
  // Cancel: closes the window.
  void cancel();
  // The group check of `cat` was toggled: its banks follow it.
  void _tick_group(const std::string& cat);
  // Every group check from its banks (ticked when all are).
  void _sync_groups();
  // The mouse wheel over the grouped list (Tk's delta, 120 a notch).
  void _wheel(int delta);
  // Units `_wheel` scrolls for `delta`.
  static int wheel_units(int delta);

  Banks banks;
  std::function<void(Banks)> on_ok;
  std::string top;
  std::string msg;  // the message line
  std::string cv;   // the list canvas of the grouped form; "" in the plain form
  std::vector<tk::BoolVar*> vars;  // the tick of banks[i]
  std::vector<std::pair<std::string, tk::BoolVar*>> group_vars;  // display order
  std::vector<std::string> quick_buttons;  // "all", "none"[, "fav", "user"]
  int list_rows = 0;  // grid rows of the grouped list, group rows included

  bool is_open() const { return window_.is_open(); }

 private:
  void build_plain(const std::string& body, const BankPickOptions& options);
  void build_grouped(const std::string& body, const BankPickOptions& options);
  // A scrolling list in a new frame `frame`: the canvas `cv` (its width
  // following the list's with `fit_width`), its scrollbar, the wheel over the
  // window; gives the list's frame, the canvas's child `name`.
  std::string _scroll_list(const std::string& frame, const std::string& name, bool fit_width);
  bool ticked_at_start(const BankFile& bank, const std::string& preselect) const;

  std::vector<bool> closed_ticks_;  // the ticks when the window closed
  detail::DialogWindow window_;
};

// ------------------------------------------------------------ copy options

// Window mode: the main window's own copy options.
struct CopyPrefsWindow {
  tk::Interp& root;
  std::function<State()> copy_prefs_state;             // none: the stored state (load_state)
  std::function<void(const State&)> apply_copy_prefs;  // none: OK and closing only close
  std::function<void(bool)> copy_prefs_live_auto;      // told of every master switch change
};

// Explicit mode: a state and callbacks of the caller's.
struct CopyPrefsOptions {
  std::optional<State> state;                  // none: the stored state (load_state)
  std::function<void(const State&)> on_apply;  // gets the result on OK, the opening state on close
  std::string parent;                          // the owner window; "": "."
  std::function<void(bool)> on_live_auto;      // told of every master switch change
};

// The Copy Options dialog: four tabs (STYLE, PERFORMANCE, PAD, SOUND), each
// with the AUTO banner of the master switch, and the option pills. It works
// on its own deep copy of the state. OK applies the edited state and closes;
// the close box applies the state of the opening again and closes. Modal
// (grabs input) and of a fixed size.
class CopyPrefsDialog {
 public:
  struct Tab {
    std::string_view key, caption, accent;
  };
  static constexpr std::array<Tab, 4> TABS = {{{"STY", "STYLE", "#14B8A6"},
                                               {"PRF", "PERFORMANCE", "#E53935"},
                                               {"PAD", "PAD", "#E07B24"},
                                               {"PCG", "SOUND", "#43A047"}}};
  static constexpr std::array<int, 2> SIZE = {620, 532};
  static constexpr std::string_view NOT_WIRED_NOTE =
      "Note: STS / PAD-in-style, Variation elements and reMAP / Change-Volume-to-ZERO are saved, but not yet "
      "engine-wired (no faithful mapping in the current extractors).";

  // A key path: one key, or a map's key and a key inside it.
  using Path = std::vector<std::string>;

  explicit CopyPrefsDialog(const CopyPrefsWindow& win);
  CopyPrefsDialog(tk::Interp& tk, CopyPrefsOptions options);

  // ------------------------------------------------ state
  bool _legacy = false;
  std::string parent;
  std::function<void(const State&)> on_apply;
  std::function<void(bool)> on_live_auto;
  State _snapshot;  // the normalised state of the opening
  State state;      // the working copy
  std::string top;
  tk::BoolVar* auto_var = nullptr;
  std::map<Path, tk::BoolVar*> _vals;
  std::map<Path, std::vector<tk::BoolVar*>> _vars_by_path;
  bool _syncing = false;

  struct PillEntry {
    Path path;
    tk::BoolVar* var = nullptr;
    std::vector<std::string> labs;
    bool red_on = false;
    std::function<void()> repaint;
  };
  std::vector<PillEntry> _pill_entries;
  std::map<Path, std::vector<std::string>> _pills;  // the labels of each path

  struct VarEntry {
    std::string key;
    tk::BoolVar* var = nullptr;
    std::string bar, btn;
    std::function<void()> repaint;
  };
  std::vector<VarEntry> _var_entries;

  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> tab_btns;  // key -> (label, accent)
  std::map<std::string, std::string> pages;
  std::map<std::string, std::string> inner;  // page -> its `_inner` content frame
  std::vector<std::string> auto_pills;       // the AUTO pill of each page
  std::string ok_btn;
  std::string not_wired_note;
  std::string current_tab;
  tk::StringVar* style_mode = nullptr;
  std::map<std::string, std::string> _mode_btns;
  std::string _style_frame, _var_frame;

  // ------------------------------------------------ operations
  bool _get(const Path& path) const;
  void _set(const Path& path, bool val);
  std::string _pill(const std::string& parent, const Path& path, bool red_on = false,
                    std::function<void()> on_change = {});
  void _refresh_master();
  void _auto_changed();
  void _build();
  void _auto_banner(const std::string& fr, std::string_view accent, std::string_view label = "");
  void _section(const std::string& parent, std::string_view text, std::string_view accent = "#666666");
  void _build_style(const std::string& fr);
  void _show_style_mode(const std::string& mode);
  void _build_perf(const std::string& fr);
  void _build_sound(const std::string& fr);
  void show_tab(const std::string& key);
  State result_state() const;
  void ok();
  void cancel();
  // A new empty map on every call (the dialog has no category boxes).
  std::map<std::string, std::string> cat_boxes() const { return {}; }

  bool is_open() const { return window_->is_open(); }

 private:
  void open(tk::Interp& tk, const std::optional<State>& given);

  std::function<void(bool)> live_auto_;  // the main window's in window mode, else on_live_auto
  std::vector<std::function<void()>> auto_listeners_;
  std::unique_ptr<detail::DialogWindow> window_;
};

}  // namespace vantor::gui::entry_dialogs
