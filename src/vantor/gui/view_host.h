#pragma once
// What the views ask of the application shell.
//
// The shell builds the views (the grid views of both sides, the merge view,
// the settings page) and hands itself to them; the views call back into it for
// everything that is not their own drawing: the session's SETs, the status
// line, the shell's switches and every real change of a SET. The views know
// the shell only through this interface, so they do not link it (the shell
// links them). The main window implements it; the tests use a recording fake.
//
// The shell's plain fields (its root, status line, target model, switches,
// active view) are reached through the accessors in the first block, named so
// that they do not clash with those fields. The actions keep the shell's own
// names and signatures. Members that the shell's later parts provide have
// defaults here that put "<member>: not available yet" on the status line
// with the kind "warn" and do nothing else. Everything runs on the Tk thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/copy_prefs.h"
#include "vantor/set_store.h"

namespace vantor::tk {
class Interp;
}

namespace vantor::layouts {
struct BankDef;
}

namespace vantor::gui::grid_view {
class GridView;
}

namespace vantor::gui::view_host {

using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;

// What a slot command acts on: the view's side, the bank on show (or none)
// and the selected entries.
struct Target {
  std::string side;
  std::shared_ptr<BankFile> bank;
  std::vector<std::shared_ptr<Entry>> entries;

  bool operator==(const Target&) const = default;
};

// Called by the shell when it needs the target, at that moment; may throw
// operations::OperationError (nothing selected).
using TargetFn = std::function<Target()>;

// What was copied last.
struct Clipboard {
  std::vector<std::shared_ptr<Entry>> entries;  // in the order they were copied
  std::string bank_filename;                    // the bank they came from
  std::string cat;
  std::string side;
  std::string set_name;
  std::string set_root;
  std::string model;

  bool empty() const { return entries.empty(); }
};

// Keyword arguments of ViewHost::_paste_with_progress.
struct PasteOptions {
  std::optional<int> target_slot;  // none: every entry keeps its own slot
  bool overwrite = false;          // busy slots may be replaced
  bool related = false;            // copy the related user sounds too
};

// What a paste did; the shell's _show_paste reports it.
struct PasteResult {
  std::vector<std::shared_ptr<Entry>> pasted;          // the new entries
  std::vector<std::shared_ptr<Entry>> related_sounds;  // the related sounds that came with them
  std::vector<std::string> samples;
  std::string ram_short;  // the RAM-short text, empty when the memory suffices
  std::vector<std::string> warnings;
  std::vector<std::string> skipped;
  std::string summary;
};

class ViewHost {
 public:
  virtual ~ViewHost();

  // ------------------------------------------------------------ the shell's fields

  // The Tk root (the interpreter that runs the interface): `root`.
  virtual tk::Interp& root_interp() = 0;
  // `target_model`: the model id the user targets; may be empty.
  virtual std::string target_model_id() const = 0;
  // `target_os`: the keyboard's operating-system version; empty when not chosen.
  virtual std::string target_os_version() const { return {}; }
  // `mem_tier` of a side, in megabytes; none when not chosen.
  virtual std::optional<int> mem_tier_of(std::string_view side) const;
  // The switches `overwrite` (busy slots) and `related` (related sounds).
  virtual bool overwrite_on() const { return false; }
  virtual bool related_on() const { return false; }
  // Carries the related-sounds switch (already flipped) into the copy
  // options for this run of the program (not stored) and repaints the merge
  // view's switch. Failures are logged and go no further.
  virtual void _related_ticked();
  // `active` and `active_view`: the side and view of the last tile click;
  // the keyboard shortcuts act on them. A view that goes clears itself.
  virtual void set_active(std::string_view side, grid_view::GridView* view);
  virtual std::string active_side() const { return active_; }
  virtual grid_view::GridView* active_grid_view() const { return active_view_; }

  // ------------------------------------------------------------ session

  // `session.sets`: the SET of side "A" or "B"; null when the side has none.
  virtual std::shared_ptr<SetStore> session_set(std::string_view side) const = 0;
  // `session.require`: throws operations::OperationError when the side has none.
  virtual std::shared_ptr<SetStore> session_require(std::string_view side) const;
  // `session.copy`: copies `entries` of `bank` to the clipboard; returns the
  // status text.
  virtual std::string session_copy(std::string_view side, const std::shared_ptr<BankFile>& bank,
                                   const std::vector<std::shared_ptr<Entry>>& entries);
  // `session.clipboard`.
  virtual const Clipboard& session_clipboard() const { return clipboard_; }

  // ------------------------------------------------------------ status line

  // `status.set`: shows `text`; `kind` is "ok", "warn" or empty.
  virtual void status_set(std::string_view text, std::string_view kind = "") = 0;
  virtual bool has_status() const { return true; }

  // ------------------------------------------------------------ actions

  // Runs `action`; an operations::OperationError inside it is shown to the
  // user under `title` and does not leave the call. True when the action ran
  // to its end.
  virtual bool _guard(std::string_view title, const std::function<void()>& action) = 0;
  // Redraws the views of a side (none: of both) after a SET changed.
  virtual void _refresh(std::optional<std::string_view> side = std::nullopt);
  // The SET of a side, made empty first when the side has none.
  virtual std::shared_ptr<SetStore> ensure_set(std::string_view side);
  virtual void set_mem_tier(std::string_view side, int mb, std::string_view os_hint = "");
  virtual PasteResult _paste_with_progress(std::string_view side, const std::shared_ptr<BankFile>& bank,
                                           const PasteOptions& options);
  virtual void _show_paste(const PasteResult& result, std::string_view side);
  // Whether related user sounds go with a copy of category `cat`.
  virtual bool related_for(std::string_view cat);

  // The shell's own entry commands (`rename`, `delete`, `where_used`); each
  // asks `target_fn` for what to act on.
  virtual void rename(const TargetFn& target_fn);
  virtual void delete_entries(const TargetFn& target_fn);
  virtual void where_used(const TargetFn& target_fn);

  // Whole-SET actions of a side.
  virtual bool ask_open(std::string_view side);
  virtual bool save_set(std::string_view side);
  virtual void dk_report(std::string_view side);
  virtual void export_wavs(std::string_view side);
  virtual void report_section(std::string_view side, std::string_view cat);

  virtual void copy_dialog_transfer();
  virtual void new_set_merge_a();
  virtual void go_home();
  virtual void show_themes_tab();
  virtual void rebuild_for_language();
  virtual void tool_action(std::string_view tool);
  // Copies the source view's selection into the target view.
  virtual void copy_between(grid_view::GridView& source, grid_view::GridView& target, std::string_view title);
  virtual void change_target(std::string_view model);
  virtual void change_target_b(std::string_view model);
  virtual void set_theme(std::string_view name);

  // The batch action that copies a whole category from SET B to SET A, when
  // the shell offers it.
  virtual bool offers_copy_category() const { return false; }
  virtual void copy_category(std::string_view cat, std::string_view which = "all", bool confirm = true,
                             bool pick = true);

  // The batch actions that the context menus reach, on a bank of a view:
  // empty it, remove it from the viewer, give it a display name, create it
  // empty in memory. Each runs under the guard with a title of its own.
  virtual void delete_all(grid_view::GridView& view, const layouts::BankDef& bd);
  virtual void remove_bank(grid_view::GridView& view, const layouts::BankDef& bd);
  virtual void edit_display_name(grid_view::GridView& view, const layouts::BankDef& bd,
                                 std::optional<std::string> new_name = std::nullopt);
  virtual void create_empty_bank(grid_view::GridView& view, const layouts::BankDef& bd);
  // The sample size window and its text report for a scope of a view: "sel"
  // the selected entries, "bank" the entries of the bank of `bd` (null: the
  // bank on show).
  virtual void sample_size(grid_view::GridView& view, std::string_view scope = "sel",
                           const layouts::BankDef* bd = nullptr);
  virtual void save_sample_report(grid_view::GridView& view, std::string_view scope = "sel",
                                  const layouts::BankDef* bd = nullptr,
                                  std::optional<std::string> path = std::nullopt);
  // The Copy Options command, and the shared copy options state: read, and
  // made the current one (stored only with `persist`).
  virtual void copy_prefs();
  virtual const copy_prefs::State& copy_prefs_state();
  virtual copy_prefs::State apply_copy_prefs(const copy_prefs::State& state, bool persist = true);
  // Repaints the related-sounds switch of the merge view, when there is one.
  virtual void merge_paint_kill() {}

 protected:
  // The default of the members that the shell does not provide yet.
  void not_available(std::string_view member);

 private:
  std::string active_;
  grid_view::GridView* active_view_ = nullptr;
  Clipboard clipboard_;
};

}  // namespace vantor::gui::view_host
