#pragma once
// Reports of one loaded SET: a text report (ASCII, CR LF), an HTML report
// (UTF-8) and a spreadsheet (.xlsx). The text and HTML reports open with the
// shared banner (report_banner) and say the same things: a title, summary
// lines about the SET, one table per category with a row per entry, per
// empty bank or per bank that failed to load, then the SET's warnings. The
// spreadsheet has a summary sheet and one sheet per reported bank.
//
// Everything runs on the caller's thread and builds the whole file in memory
// before it writes it in one piece: a failed report never leaves a part of a
// file where the user's old file was. Nothing is written to the SET. The
// listed names of a Pa5X SET's sounds are worked out per report in a module
// table (see _g5_pcg_report_names), so reports are built one at a time (the
// shell builds them on the Tk thread).
//
// Failures reach the caller: a selection without entries and a spreadsheet
// that cannot be made throw operations::OperationError with the text for the
// user; a failed text or HTML write throws what safe_io throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "vantor/set_store.h"

namespace vantor::reports {

using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;

// The categories a report is limited to; none: the whole SET.
using Cats = std::optional<std::vector<std::string>>;

// A table cell: a text or a slot number.
using Cell = std::variant<std::string, int64_t>;

// One table of a report: its title, its column names ("Bank", "Slot",
// "Name" for a category, "Warning" for the warnings) and its rows.
struct Section {
  std::string title;
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
  bool operator==(const Section&) const = default;
};

// The rule line of the text report: 148 hyphens.
inline constexpr size_t RULE_WIDTH = 148;

// ------------------------------------------------------------ content

// The banks to report, in stored order: all with `include_empty`, else those
// that have entries or failed to load.
std::vector<std::shared_ptr<BankFile>> _report_banks(const SetStore& s, bool include_empty);
// "RAZ Ozuvazo - <CAPTION> Report" for exactly one category, else
// "RAZ Ozuvazo - SET Report".
std::string _report_title(const Cats& cats);
// The summary lines: SET, model, banks, entries and sample files.
std::vector<std::string> _set_lines(const SetStore& s, const std::vector<std::shared_ptr<BankFile>>& banks,
                                    const Cats& cats = std::nullopt);
// The sections: one per category in `cats` (every category with reported
// banks when none), then the warnings. Refills the Pa5X name table first.
// A category code the SET's stats do not know throws std::out_of_range.
std::vector<Section> _sections(const SetStore& s, const std::vector<std::shared_ptr<BankFile>>& banks,
                               const Cats& cats);
// The name under which `e` (of category `cat`) is listed, by the model
// family of the SET.
std::string _report_name(const SetStore& s, std::string_view cat, const std::shared_ptr<Entry>& e);
// The sort key of a Pa5X sound bank: USER1 and USER2, then the USERDK banks,
// then USER3 and higher, then every other bank by its stem.
std::tuple<int, int64_t, std::string> _g5_bank_order(const std::optional<std::string>& stem);
// Refills the Pa5X name table from `banks`: repeated sound names get a
// number (the second "Piano" is "Piano2"), within 16 characters. Empties it
// for a SET of another model.
void _g5_pcg_report_names(const SetStore& s, const std::vector<std::shared_ptr<BankFile>>& banks);
// n, then " [" + the keyboard's size text + "]" (n alone when that fails).
std::string _fmt_size(int64_t n);
// The entries of all banks of the category.
int64_t category_count(const SetStore& s, std::string_view cat);

// ------------------------------------------------------------ text and HTML

struct ReportOptions {
  bool include_empty = false;  // list banks without entries too
  Cats cats;                   // none: the whole SET
};

// The text folded to ASCII: accented letters of a small table to their base
// letters ("ß" to "ss"), every other character outside ASCII, and every byte
// that is not UTF-8, to "?".
std::string safe_ascii(std::string_view text);

// The whole text report (lines joined by CR LF, a CR LF after the last).
std::string build_txt(const SetStore& s, const ReportOptions& options = {});
// The whole HTML document.
std::string build_html(const SetStore& s, const ReportOptions& options = {});

// Throws OperationError "No files in <captions> - nothing to report" when
// the selected categories (all when none or empty) hold no entries.
void _check_reportable(const SetStore& s, const Cats& cats);

// Check, build and write crash-safely to `path` (no backup copy). The text
// report is written as ASCII (any other character as "?"), the HTML one as
// UTF-8 with every invalid byte as U+FFFD.
void export_txt(const SetStore& s, const std::string& path, const ReportOptions& options = {});
void export_html(const SetStore& s, const std::string& path, const ReportOptions& options = {});

// ------------------------------------------------------------ spreadsheet

// The sheet names of the bank sheets, in report order: the first 24
// characters of each bank's stem, "_2", "_3" ... for a repeated one, cut to
// 31 characters.
std::vector<std::string> _sheet_names(const std::vector<std::shared_ptr<BankFile>>& banks);

// Writes the SET as a workbook: the sheet "Summary" (a row per reported
// bank: file name, category, entry count) and a sheet per reported bank
// (slot and name per entry, a bold header row). The workbook is made under
// a temporary name in the same folder and takes `path` only when it is
// whole; a sheet name the writer refuses and a failed save throw
// OperationError and leave a file already at `path` as it was.
void export_excel(const SetStore& s, const std::string& path);

}  // namespace vantor::reports
