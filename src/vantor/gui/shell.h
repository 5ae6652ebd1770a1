#pragma once
// The application shell: Brimlow's main window (`MainWindow`) and the state it
// owns for the whole program (`Session`): the open SETs of side "A" (the
// editable target) and side "B" (a source to copy from), the clipboard, the
// status line, the target keyboard, the RAM tier per side and the switches
// for overwriting busy slots and copying related sounds.
//
// Views never keep a SET: they ask the session for their side's SetStore on
// every access and hand every change to the window, which runs it under
// `_guard` (user errors are OperationError and end in an error box) and then
// redraws the views of the side with `_refresh`. The views see the window
// through view_host::ViewHost, which MainWindow implements. For redraws the
// window knows its views as SideView objects, registered with `add_view` and
// held weakly, except the main view `vtr`.
//
// Side A's main view comes from the factory in WindowOptions::main_view,
// which builds it in the content frame. Without a factory the window shows a
// plain summary of the open SETs. Members that later parts of the program
// fill in (reports, copy options, batch actions, previews, the merge view)
// are virtual; until then they answer with a "warn" status line that says so.
//
// One MainWindow per interpreter, used on the Tk thread only. It must go
// before its interpreter.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantor/bulk_copy.h"
#include "vantor/copy_prefs.h"
#include "vantor/formats/set_reader.h"
#include "vantor/gui/batch_tools.h"
#include "vantor/gui/entry_dialogs.h"
#include "vantor/gui/view_host.h"
#include "vantor/operations.h"
#include "vantor/pcm_launcher.h"
#include "vantor/set_loader.h"
#include "vantor/set_store.h"
#include "vantor/tk/interp.h"

namespace vantor::tk {
class Dialogs;
}

namespace vantor::gui::themes {
struct Theme;
}

namespace vantor::gui::welcome {
class WelcomeScreen;
}

namespace vantor::gui::prefs_page {
class PrefsHost;
class PrefsPage;
}

namespace vantor::gui::combine_view {
class CombineView;
}

namespace vantor::gui::theme_gallery {
class ThemeGallery;
}

namespace vantor::gui::loading {
class LoadingOverlay;
}

namespace vantor::gui::shell {

using operations::OperationError;
using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;

inline constexpr std::string_view SIDE_A = "A";
inline constexpr std::string_view SIDE_B = "B";

// The window's title.
inline constexpr std::string_view APP_TITLE = "Brimlow";

// The shared records of the view interface: what was copied last (the
// clipboard's own copies: changing, moving or deleting the originals never
// changes them), a command target, and the keyword arguments and result of a
// paste.
using view_host::Clipboard;
using view_host::PasteOptions;
using view_host::PasteResult;
using view_host::Target;
using view_host::TargetFn;

// The open SETs and the clipboard.
class Session {
 public:
  // Side "A" or "B" to its SET; null while the side has none.
  std::map<std::string, std::shared_ptr<SetStore>, std::less<>> sets{{"A", nullptr}, {"B", nullptr}};
  Clipboard clipboard;

  // The side's SET, or null.
  std::shared_ptr<SetStore> get(std::string_view side) const;
  // The side's SET; throws OperationError when the side has none.
  std::shared_ptr<SetStore> require(std::string_view side) const;
  // The side's SET, made empty ("NEW SET", no folder, model `model`) when the
  // side has none.
  std::shared_ptr<SetStore> ensure_set(std::string_view side, std::string_view model = "");

  // Puts copies of `entries` of `bank` on the clipboard, replacing what was
  // there, and returns the status text. The copies read the leaf bytes of
  // Pa5X entries now, so they stay whole when the originals go. Throws
  // OperationError, leaving the clipboard as it was, with no bank, no entry,
  // or a leaf file that cannot be read.
  std::string copy(std::string_view side, const std::shared_ptr<BankFile>& bank,
                   const std::vector<std::shared_ptr<Entry>>& entries);

  // Empties `bank` of the side's SET in memory (the bank stays); returns the
  // number of entries removed. Throws OperationError when the side has no SET
  // or the bank is not one of its banks.
  int delete_all(std::string_view side, BankFile& bank);
  // Takes `bank` out of the side's SET until the SET is opened again: its
  // unsaved changes go, its file stays on disk and its name is kept in
  // `hidden_banks` so that no new bank can replace it. Throws OperationError
  // as delete_all does.
  void remove_from_viewer(std::string_view side, const std::shared_ptr<BankFile>& bank);
  // True when the side's SET has banks with unsaved changes.
  bool is_dirty(std::string_view side) const;
  // Forgets the side's SET (the clipboard keeps its copies).
  void close(std::string_view side);

  // Copies `banks` of SET B into SET A (see bulk_copy::copy_banks), or with
  // the sample pool as well (copy_entire_set). Throws OperationError,
  // changing nothing, when either side has no SET or the copy cannot be done.
  bulk_copy::BulkResult copy_banks(const std::vector<std::shared_ptr<BankFile>>& banks,
                                   const bulk_copy::CopyOptions& options);
  bulk_copy::BulkResult copy_entire_set(const std::vector<std::shared_ptr<BankFile>>& banks,
                                        const bulk_copy::CopyOptions& options);
};

// What the window needs of a view of one side. Views that the window refreshes
// implement it and register through MainWindow::add_view.
class SideView {
 public:
  virtual ~SideView();
  virtual std::string side() const = 0;
  // Redraws the whole view from its state.
  virtual void render() = 0;
  // Forgets the remembered tabs, banks, pages and the selection (a new SET).
  virtual void reset_selection() {}
  // Picks the model layout for the view's model again (no redraw).
  virtual void set_layout_for_model() {}
  // Redraws the memory figures only.
  virtual void refresh_memory() {}
  // Empties the selection and redraws.
  virtual void clear_selection() {}
  // The selected entries and the bank on show (none selected: no entries).
  virtual Target selection_target() { return {side(), nullptr, {}}; }
  // The keyboard shortcuts of the window: copy, paste, delete, cut and rename
  // on the view.
  virtual void key_copy() {}
  virtual void key_paste() {}
  virtual void key_delete() {}
  virtual void key_cut() {}
  virtual void key_rename() {}
  // Path of the view's outer frame.
  virtual std::string frame() const = 0;
  // Repaints the view in `theme`, which the window has just applied.
  virtual void restyle(const std::shared_ptr<const themes::Theme>& /*theme*/) {}
  // The largest size (width, height) the view's frame asks for over all it
  // can show (every section and tab), leaving the view as it was; none: the
  // size it asks for now is all it needs.
  virtual std::optional<std::pair<int, int>> largest_size() { return std::nullopt; }
};

// A side view that is one grid view: its side, selection, keys, memory figures
// and frame are the grid's; the redraw is left to the subclass.
class GridPanel : public SideView {
 public:
  // `grid` must outlive the panel (it may be a member of the subclass that is
  // built after this base: the base only keeps the reference).
  explicit GridPanel(grid_view::GridView& grid) : grid_(grid) {}
  std::string side() const override;
  void reset_selection() override;
  void set_layout_for_model() override;
  void refresh_memory() override;
  void clear_selection() override;
  Target selection_target() override;
  void key_copy() override;
  void key_paste() override;
  void key_delete() override;
  void key_cut() override;
  void key_rename() override;
  std::string frame() const override;

 protected:
  grid_view::GridView& grid_;
};

// The View menu item that lists the problems met while reading the open SETs.
inline constexpr std::string_view READING_PROBLEMS_ITEM = "Problems while Reading…";

struct WindowOptions {
  // The message boxes and file dialogs: null takes the installed ones
  // (tk::dialogs()), else installs Tk's own.
  std::shared_ptr<tk::Dialogs> dialogs;
  // Builds side A's main view inside the content frame `parent` (a frame that
  // the view packs its outer frame into). Null: the SET summary.
  std::function<std::shared_ptr<SideView>(class MainWindow& win, const std::string& parent)> main_view;
  // Reading and writing SET folders; null: the SET reader.
  std::function<std::shared_ptr<SetStore>(const std::string& folder, const formats::set_reader::LoadOptions& options)>
      load_set;
  // Opens chosen in the window (File ▸ Open) read the SET in the background,
  // as begin_open does; off, they read it before they return.
  bool load_in_background = false;
  std::function<formats::set_reader::SaveResult(SetStore& set, const formats::set_reader::SaveOptions& options)>
      save_set;
  // The PCM and sample manager: the tool file looked for before a start
  // (empty: pcm_launcher::ext_path()) and the start itself (null:
  // pcm_launcher::launch).
  std::filesystem::path pcm_tool;
  std::function<pcm_launcher::Process(const pcm_launcher::LaunchOptions& options)> launch_pcm;
  // The theme to apply at start; none: the default theme.
  std::optional<std::string> theme;
  std::string geometry = "1100x720";
  // The window builds before its first draw only what that draw shows: the
  // menu bar (its menus' items wait), the toolbar, the pages' tabs, the status line, and the page on
  // show once show_window draws it. Side A's main view, a hidden Home page and
  // the window's minimum size wait for finish_build, which the program calls
  // once the window is on the screen. Off: the constructor builds it all.
  bool early_draw = false;
};

class MainWindow : public batch_tools::BatchTools {
 public:
  explicit MainWindow(tk::Interp& root, WindowOptions options = {});
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // ---------------------------------------------------------------- state

  tk::Interp& root;
  Session session;

  // The status line under everything. Kinds: "" (plain), "ok" and "warn".
  class Status {
   public:
    void set(std::string_view text, std::string_view kind = "");
    const std::string& text() const { return text_; }
    const std::string& kind() const { return kind_; }
    const std::string& path() const { return path_; }
    // Colours the line for `theme` (its status colours of the kind).
    void restyle(const themes::Theme& theme);

   private:
    friend class MainWindow;
    tk::Interp* interp_ = nullptr;
    std::string path_;
    std::string text_;
    std::string kind_;
  } status;

  std::string target_model;  // model id of the target keyboard; never empty
  std::string target_os;     // operating-system version of the target; may be empty
  std::map<std::string, int, std::less<>> mem_tier;           // side -> RAM tier in MB
  std::map<std::string, std::string, std::less<>> mem_os_hint;  // side -> OS hint of that tier
  tk::BoolVar overwrite;  // paste over busy slots
  tk::BoolVar related;    // copy related user sounds
  std::string notebook;  // path of the page notebook
  tk::StringVar view_var;  // "grid" while the grid page shows
  std::string menubar;     // path of the menu bar
  std::string content;     // path of the frame that holds side A's main view
  std::string home;        // path of the welcome page (the notebook's first page)
  std::shared_ptr<SideView> vtr;  // side A's main view

  // The dialogs in use.
  tk::Dialogs& dialogs() const;

  // ---------------------------------------------------------------- stages

  // Puts the window on the screen (Tk's `update`), building first what the
  // page on show still lacks: the Home page of an early-draw window, when no
  // other page was brought to the front.
  void show_window();
  // Builds what an early-draw window left for after its first draw: the
  // menus' items, the Home page, then side A's main view and the minimum size. While side A's SET
  // loads, its page shows the loading overlay over the empty page and the
  // main view waits for the load to end, so that it is built once, for the
  // SET that came (or empty when none did). It does not draw. Runs once;
  // does nothing for a window built whole, or once the interpreter's window
  // is gone.
  void finish_build();
  // True once the window is built whole.
  bool built() const { return built_; }

  // ---------------------------------------------------------------- views

  // Registers a view for _refresh and the other redraws (held weakly).
  void add_view(const std::shared_ptr<SideView>& view);
  // The live registered views, of one side or (empty side) of both.
  std::vector<std::shared_ptr<SideView>> views(std::string_view side = "") const;

  // ---------------------------------------------------------------- actions

  // Runs `action`. An OperationError raised in it is shown in an error box
  // titled `title` and logged at info level; any other exception is logged as
  // an error and shown the same way. Gives the action's result: for an action
  // without one, true when it ran to its end; otherwise the result, or none
  // when it failed.
  template <class F>
  auto _guard(std::string_view title, F&& action) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      return run_guarded(title, [&] { action(); });
    } else {
      std::optional<std::decay_t<R>> result;
      run_guarded(title, [&] { result.emplace(action()); });
      return result;
    }
  }
  bool run_guarded(std::string_view title, const std::function<void()>& action);
  bool _guard(std::string_view title, const std::function<void()>& action) override {
    return run_guarded(title, action);
  }

  // Redraws the registered views of `side`, or of both sides.
  void _refresh(std::optional<std::string_view> side = std::nullopt) override;

  // The side's SET, made empty when missing (side A with the target model).
  std::shared_ptr<SetStore> ensure_set(std::string_view side) override;

  // Asks for a SET folder and opens it on `side`; false when nothing was
  // opened (cancelled, refused or failed; failures are shown).
  bool ask_open(std::string_view side) override;
  // Opens the SET in `folder` on `side` under the guard "Open SET". A missing
  // folder, one without banks or samples, or one none of whose banks can be
  // read shows an error and keeps the SET that was open. Banks that cannot be
  // read are listed in a warning box; the rest of the SET opens.
  bool open_set(std::string_view side, const std::string& folder);
  // Starts reading the SET in `folder` for `side` on a worker thread and
  // returns at once; the window stays live and shows the loading overlay
  // over its content with the load's progress. A timer takes the result on
  // the Tk thread and opens it as open_set does (same checks, same boxes);
  // when the side has unsaved changes by then, it asks before replacing
  // them. The two sides load independently of each other. A second open of
  // the same side while one runs stops the first and drops its result; so
  // does closing the window. The stopped load ends on its own thread: this
  // call never waits for it. False when nothing was started.
  bool begin_open(std::string_view side, const std::string& folder);
  // True while a background open runs (of either side, or of `side`).
  bool loading() const { return !loads_.empty(); }
  bool loading(std::string_view side) const { return loads_.contains(side); }
  // The loading overlay, once a background open has made it; else null.
  const loading::LoadingOverlay* loading_overlay() const { return overlay_.get(); }
  // Saves the side's SET (asking for a folder when it has none yet).
  bool save_set(std::string_view side) override;
  // Starts the external PCM and sample manager for side A's SET, the target
  // keyboard and side A's RAM tier (Tools menu). Missing prerequisites and a
  // failed start are shown, and so is a missing tool, before any child is
  // started; the window reaps the child from a timer once it has ended, and
  // says so on the status line when it ended with a failure status soon
  // after its start.
  virtual void open_pcm_manager();
  // Children started by open_pcm_manager that have not been reaped yet.
  size_t pcm_children() const { return pcm_children_.size(); }
  // Closes the window, asking first about unsaved changes of either side.
  void quit();
  // Reports, in an error box and on the status line, a fault found at start:
  // the layout catalogue's build error (every keyboard then gets the generic
  // layout). The application calls it once its window is up. False when
  // there is nothing to report.
  bool report_start_errors();
  bool report_start_errors(const std::optional<std::string>& catalogue_error);

  // The RAM tier of a side: records it and redraws the memory figures of the
  // side's views.
  void set_mem_tier(std::string_view side, int mb, std::string_view os_hint = "") override;
  // The target keyboard of side A (an empty model keeps the current one).
  void change_target(std::string_view model) override;
  // The model of side B's SET.
  void change_target_b(std::string_view model) override;
  // Applies a theme by name and recolours the window and every live view.
  void set_theme(std::string_view name) override;
  // Makes the window at least as large as its content asks for (its largest
  // section and tab, within the screen) and never smaller than that. The
  // main view calls it when its model layout changes.
  void fit_to_content();

  // Deletes the target's entries after asking (guard "Delete").
  void delete_entries(const TargetFn& target_fn) override;
  // Renames the target's entry after asking for the new name (guard "Rename").
  void rename(const TargetFn& target_fn) override;
  // Where the target's entries are used (guard "Where used"): the entries
  // whose stored sound references name them.
  void where_used(const TargetFn& target_fn) override;

  // Pastes the clipboard into `bank` of the side's SET (see vantor::paste):
  // busy slots are replaced only with `overwrite`; a paste that cannot be
  // done throws OperationError and changes nothing.
  PasteResult _paste_with_progress(std::string_view side, const std::shared_ptr<BankFile>& bank,
                                   const PasteOptions& options) override;
  // Reports a paste on the status line and redraws the side.
  void _show_paste(const PasteResult& result, std::string_view side) override;
  // The progress display of a bulk copy: shows `text`, gives the callback the
  // copy reports to (a line of progress), and closes with _copy_progress_done.
  std::function<void(const std::string&)> _copy_progress(const std::string& text) override;
  void _copy_progress_done() override;

  void report_section(std::string_view side, std::string_view cat) override;
  void dk_report(std::string_view side) override;
  void export_wavs(std::string_view side) override;
  void copy_dialog_transfer() override;
  void new_set_merge_a() override;
  // The home screen (the welcome page).
  void go_home() override;
  // The Themes page with the previews (a page of the notebook, built on
  // first use).
  void show_themes_tab() override;
  // Redraws the views and the welcome page in the interface language.
  void rebuild_for_language() override;
  // Opens the settings page (a page of the notebook, built on first use) on
  // its tab `tab` ("language", "themes" or "menu").
  void show_settings(std::string_view tab = "language");
  // What went wrong while the open SETs were read, per SET, and where the log
  // file is; View ▸ READING_PROBLEMS_ITEM shows it in a message box.
  std::string reading_problems_text() const;
  void show_reading_problems();
  // The settings page and the Themes page once they were opened.
  std::shared_ptr<prefs_page::PrefsPage> prefs;
  std::shared_ptr<theme_gallery::ThemeGallery> gallery;
  // The merge page (SET A and SET B side by side), a page of the notebook
  // built on first use; show_merge builds it and brings it to the front.
  std::shared_ptr<combine_view::CombineView> merge;
  void show_merge();
  void tool_action(std::string_view tool) override;
  void copy_between(grid_view::GridView& source, grid_view::GridView& target, std::string_view title) override;
  // The sample size window of the selection of side A's main view (guard
  // "Check Sample Size"); its Save Report writes the text report.
  virtual void check_sample_size();

  // ------------------------------------------------------ the batch actions' host

  tk::Dialogs& batch_dialogs() const override { return dialogs(); }
  tk::BoolVar& related_switch() override { return related; }
  bulk_copy::BulkResult session_copy_banks(const entry_dialogs::Banks& banks,
                                           const bulk_copy::CopyOptions& options) override {
    return session.copy_banks(banks, options);
  }
  bulk_copy::BulkResult session_copy_entire_set(const entry_dialogs::Banks& banks,
                                                const bulk_copy::CopyOptions& options) override {
    return session.copy_entire_set(banks, options);
  }
  int session_delete_all(std::string_view side, BankFile& bank) override { return session.delete_all(side, bank); }
  void session_remove_from_viewer(std::string_view side, const std::shared_ptr<BankFile>& bank) override {
    session.remove_from_viewer(side, bank);
  }
  bool session_is_dirty(std::string_view side) const override { return session.is_dirty(side); }
  void session_close(std::string_view side) override { session.close(side); }
  void reset_views(std::string_view side) override;
  bool grid_page_showing() override;
  void main_view_key(batch_tools::GridKey key) override;
  std::string main_view_cat() override;
  bool merge_page_showing() override;
  std::pair<grid_view::GridView*, grid_view::GridView*> merge_panels() override;
  void merge_paint_kill() override;
  std::string pages_notebook() const override { return notebook; }
  tk::BoolVar* overwrite_switch() override { return &overwrite; }

  // ------------------------------------------------------ the view interface

  tk::Interp& root_interp() override { return root; }
  std::string target_model_id() const override { return target_model; }
  std::string target_os_version() const override { return target_os; }
  std::optional<int> mem_tier_of(std::string_view side) const override;
  bool overwrite_on() const override { return overwrite.get(); }
  bool related_on() const override { return related.get(); }
  std::shared_ptr<SetStore> session_set(std::string_view side) const override { return session.get(side); }
  std::shared_ptr<SetStore> session_require(std::string_view side) const override { return session.require(side); }
  std::string session_copy(std::string_view side, const std::shared_ptr<BankFile>& bank,
                           const std::vector<std::shared_ptr<Entry>>& entries) override {
    return session.copy(side, bank, entries);
  }
  const Clipboard& session_clipboard() const override { return session.clipboard; }
  void status_set(std::string_view text, std::string_view kind = "") override { status.set(text, kind); }

 private:
  void build();
  // The Home page (inserted as the notebook's first page); `selected` brings
  // it to the front.
  void build_welcome(bool selected);
  // Side A's main view (or the summaries), not yet packed into the content
  // frame.
  void build_main_view();
  // Packs side A's main view into the content frame.
  void pack_main_view();
  // fit_to_content with the main view's largest size measured already.
  void fit_to(std::optional<std::pair<int, int>> largest);
  // The last stage of an early-draw window: side A's main view, measured
  // before it is packed, and the minimum size.
  void finish_main_view();
  // True while an early-draw window's main view waits for side A's load.
  bool main_view_waits() const { return finishing_ && !built_ && !loading(SIDE_A); }
  // The menu bar with its menus, empty; fill_menus adds their items, once.
  void build_menus();
  void fill_menus();
  void build_tools_menu();
  void build_toolbar();
  // Binds a shortcut on the whole window, in both cases of its letter.
  void bind_key(const std::string& event, const std::function<std::string()>& fn);
  // What follows applying a theme: the status line, the View menu and the
  // views take its colours.
  void theme_applied(const std::shared_ptr<const themes::Theme>& theme);
  void load_into(std::string_view side, const std::string& folder);
  void open_loaded(std::string_view side, const std::string& folder, std::shared_ptr<SetStore> set);
  void sync_target_chooser();
  std::string summary_text(const SetStore& set) const;
  // Registers `fn` as a Tcl command that lives as long as the window; gives its name.
  std::string command(std::function<void()> fn);

  WindowOptions options_;
  bool built_ = false;
  bool menus_filled_ = false;
  bool finishing_ = false;  // finish_build has run
  std::shared_ptr<tk::Dialogs> dialogs_;
  std::vector<std::weak_ptr<SideView>> views_;
  std::shared_ptr<welcome::WelcomeScreen> welcome_;
  std::unique_ptr<prefs_page::PrefsHost> prefs_host_;
  std::vector<std::shared_ptr<SideView>> own_views_;  // the summary views, when there is no factory
  // What the last fit measured of the main view, and whether it fitted the
  // window to the merge page: a change of page to or from it fits again.
  std::optional<std::pair<int, int>> last_largest_;
  bool fitted_merge_ = false;
  std::vector<std::shared_ptr<SideView>> merge_views_;  // the merge page's two panels, as the window sees them
  std::vector<tk::Command> commands_;
  std::vector<tk::Binding> bindings_;
  tk::StringVar target_var_;
  tk::StringVar theme_var_;
  std::string toolbar_;
  std::string target_combo_;
  // The background opens, one per side at most, each with its poll timer;
  // the loads stopped by a newer open, kept until their threads have ended
  // (polled by their own timer, so that no call waits for one); and the
  // overlay they show.
  struct SideLoad {
    std::unique_ptr<set_loader::LoadJob> job;
    tk::Timer timer;
    set_loader::Progress shown;  // the progress that the overlay shows
  };
  std::map<std::string, SideLoad, std::less<>> loads_;
  std::vector<std::unique_ptr<set_loader::LoadJob>> stopped_loads_;
  tk::Timer stopped_timer_;
  void poll_load(std::string side);
  void reap_stopped_loads();
  std::unique_ptr<loading::LoadingOverlay> overlay_;
  // The started PCM manager processes, polled by the reap timer.
  struct PcmChild {
    pcm_launcher::Process process;
    std::chrono::steady_clock::time_point started;
  };
  std::vector<PcmChild> pcm_children_;
  tk::Timer reap_timer_;
  void reap_children();
};

}  // namespace vantor::gui::shell
