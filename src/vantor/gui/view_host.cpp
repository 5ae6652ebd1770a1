/*
 * Gives the default behaviour of ViewHost's actions: most of them only post a "not available yet"
 * warning to the status line, and the queries answer with neutral values (none, false, empty,
 * defaults). _related_ticked is the one with real work: it writes the related-sounds switch into
 * the copy preferences and repaints the merge view.
 */
#include "vantor/gui/view_host.h"

#include <fmt/format.h>

#include "vantor/log.h"
#include "vantor/operations.h"

namespace vantor::gui::view_host {

namespace {
std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.view_host"); }
}  // namespace

ViewHost::~ViewHost() = default;

// Two separate tries, so a failure to apply the preferences (logged as a warning) still lets the
// repaint run; a repaint failure is only logged at debug.
void ViewHost::_related_ticked() {
  try {
    // A copy of the preferences, changed only in "auto_related", which takes the current switch.
    copy_prefs::State state = copy_prefs_state();
    state["auto_related"] = related_on();
    apply_copy_prefs(state, false);
  } catch (const std::exception& e) {
    logger()->warn("related sounds switch not applied: {}", e.what());
  }
  try {
    merge_paint_kill();
  } catch (const std::exception& e) {
    logger()->debug("merge view switch not repainted: {}", e.what());
  }
}

// E.g. member "copy" gives the status "copy: not available yet" at level "warn".
void ViewHost::not_available(std::string_view member) {
  status_set(fmt::format("{}: not available yet", member), "warn");
}

// No tier is known here, for any member.
std::optional<int> ViewHost::mem_tier_of(std::string_view) const { return std::nullopt; }

// The argument is ignored: every side gets the same switch.
bool ViewHost::related_for(std::string_view) { return related_on(); }

void ViewHost::set_active(std::string_view side, grid_view::GridView* view) {
  active_ = std::string(side);
  // The view pointer is stored as given, without a null check.
  active_view_ = view;
}

std::shared_ptr<SetStore> ViewHost::session_require(std::string_view side) const {
  auto s = session_set(side);
  // E.g. side "A" gives "No SET is open on side A."
  if (!s) throw operations::OperationError(fmt::format("No SET is open on side {}.", side));
  return s;
}

std::string ViewHost::session_copy(std::string_view, const std::shared_ptr<BankFile>&,
                                   const std::vector<std::shared_ptr<Entry>>&) {
  // Returns an empty string after the notice.
  not_available("copy");
  return {};
}

void ViewHost::_refresh(std::optional<std::string_view>) {}

std::shared_ptr<SetStore> ViewHost::ensure_set(std::string_view side) {
  // An open set is returned as is; otherwise the notice is posted and callers get null.
  if (auto s = session_set(side)) return s;
  not_available("ensure_set");
  return nullptr;
}

void ViewHost::set_mem_tier(std::string_view, int, std::string_view) { not_available("set_mem_tier"); }

PasteResult ViewHost::_paste_with_progress(std::string_view, const std::shared_ptr<BankFile>&, const PasteOptions&) {
  not_available("paste");
  return {};
}

void ViewHost::_show_paste(const PasteResult&, std::string_view) {}

void ViewHost::rename(const TargetFn&) { not_available("rename"); }
void ViewHost::delete_entries(const TargetFn&) { not_available("delete"); }
void ViewHost::where_used(const TargetFn&) { not_available("where_used"); }
// These return false after the notice.
bool ViewHost::ask_open(std::string_view) {
  not_available("ask_open");
  return false;
}
bool ViewHost::save_set(std::string_view) {
  not_available("save_set");
  return false;
}
void ViewHost::dk_report(std::string_view) { not_available("dk_report"); }
void ViewHost::export_wavs(std::string_view) { not_available("export_wavs"); }
void ViewHost::report_section(std::string_view, std::string_view) { not_available("report_section"); }
void ViewHost::copy_dialog_transfer() { not_available("copy_dialog_transfer"); }
void ViewHost::new_set_merge_a() { not_available("new_set_merge_a"); }
void ViewHost::go_home() { not_available("go_home"); }
void ViewHost::show_themes_tab() { not_available("show_themes_tab"); }
void ViewHost::rebuild_for_language() { not_available("rebuild_for_language"); }
void ViewHost::tool_action(std::string_view) { not_available("tool_action"); }
void ViewHost::copy_between(grid_view::GridView&, grid_view::GridView&, std::string_view) {
  not_available("copy_between");
}
void ViewHost::change_target(std::string_view) { not_available("change_target"); }
void ViewHost::change_target_b(std::string_view) { not_available("change_target_b"); }
void ViewHost::set_theme(std::string_view) { not_available("set_theme"); }
void ViewHost::copy_category(std::string_view, std::string_view, bool, bool) { not_available("copy_category"); }
// Named by menu label, so the status reads e.g. "Delete all entries: not available yet".
void ViewHost::delete_all(grid_view::GridView&, const layouts::BankDef&) { not_available("Delete all entries"); }
void ViewHost::remove_bank(grid_view::GridView&, const layouts::BankDef&) { not_available("Remove from viewer"); }
void ViewHost::edit_display_name(grid_view::GridView&, const layouts::BankDef&, std::optional<std::string>) {
  not_available("Edit display name");
}
void ViewHost::create_empty_bank(grid_view::GridView&, const layouts::BankDef&) {
  not_available("Create empty bank");
}
void ViewHost::sample_size(grid_view::GridView&, std::string_view, const layouts::BankDef*) {
  not_available("Check Sample Size");
}
void ViewHost::save_sample_report(grid_view::GridView&, std::string_view, const layouts::BankDef*,
                                  std::optional<std::string>) {
  not_available("Save Sample Size report");
}
void ViewHost::copy_prefs() { not_available("Copy Options"); }
const copy_prefs::State& ViewHost::copy_prefs_state() {
  // Normalized from empty input, built once and shared; callers that change it take a copy, as
  // _related_ticked does.
  static const copy_prefs::State defaults = copy_prefs::normalize({});
  return defaults;
}
copy_prefs::State ViewHost::apply_copy_prefs(const copy_prefs::State& state, bool) {
  not_available("apply_copy_prefs");
  // Returns the normalized form of the given state without keeping it, so copy_prefs_state still
  // gives the defaults.
  return copy_prefs::normalize(state);
}

}  // namespace vantor::gui::view_host
