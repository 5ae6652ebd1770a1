/*
 * Builds SET reports as plain text, HTML and an xlsx workbook. _report_banks chooses the banks,
 * _set_lines writes the summary, and _sections builds one table per category, with names from
 * _report_name. _sections first refreshes the Pa5X PCG name map, which _report_name reads, so
 * names must only be looked up after _sections has started. The text and HTML exports refuse a
 * selection with no entries, clean the whole document to ASCII or to XML-safe text, and write it
 * atomically. export_excel writes through libxlsxwriter to a hidden temporary file next to the
 * target, then syncs it and renames it into place.
 */
#include "vantor/reports.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/operations.h"
#include "vantor/report_banner.h"
#include "vantor/safe_io.h"
#include "vantor/sample_info.h"
#include "vantor/text.h"

namespace vantor::reports {
namespace {

namespace fs = std::filesystem;
using operations::OperationError;

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.reports"); }

// Accented letters and their ASCII forms; every other character outside
// ASCII folds to "?".
constexpr std::pair<char32_t, std::string_view> ASCII_MAP[] = {
    {U'\u00E9', "e"}, {U'\u00E8', "e"}, {U'\u00EA', "e"}, {U'\u00EB', "e"},  //
    {U'\u00E0', "a"}, {U'\u00E1', "a"}, {U'\u00E2', "a"}, {U'\u00E3', "a"}, {U'\u00E4', "a"},
    {U'\u00F6', "o"}, {U'\u00F2', "o"}, {U'\u00F3', "o"}, {U'\u00F4', "o"},  //
    {U'\u00FC', "u"}, {U'\u00F9', "u"}, {U'\u00FA', "u"}, {U'\u00FB', "u"},  //
    {U'\u00EF', "i"}, {U'\u00EC', "i"}, {U'\u00ED', "i"}, {U'\u00EE', "i"},  //
    {U'\u00E7', "c"}, {U'\u00F1', "n"}, {U'\u00DF', "ss"}, {U'\u00C7', "C"},
};

// The listed names of the last Pa5X report, by entry.
std::map<std::weak_ptr<const Entry>, std::string, std::owner_less<>>& g5_pcg_names() {
  // The map is allocated once and never destroyed. Its owner_less ordering compares control
  // blocks, so a freed entry whose address is later reused counts as a different key.
  static auto* names = new std::map<std::weak_ptr<const Entry>, std::string, std::owner_less<>>;
  return *names;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strips trailing whitespace only; leading spaces are kept, because they are part of the name that
// gets counted.
std::string rstrip(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_space(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string trim_text(std::string_view s) { return text::trim(s); }

// Apostrophes become spaces after trimming, so "Rock'n Roll'" becomes "Rock n Roll " and keeps a
// trailing space.
std::string tidy(std::string_view s) {
  std::string out = text::trim(s);
  std::replace(out.begin(), out.end(), '\'', ' ');
  return out;
}

std::string model_id(const SetStore& s) { return text::ascii_upper(s.model); }

std::string caption(std::string_view code) { return models::cat_label(code); }

// A cats value that is absent or empty means every category, in the order of models::CATEGORIES.
std::vector<std::string> selection(const Cats& cats) {
  if (cats && !cats->empty()) return *cats;
  return {models::CATEGORIES.begin(), models::CATEGORIES.end()};
}

// Linear search; a category missing from the stats throws std::out_of_range to the caller.
int64_t stat_of(const set_store::Stats& stats, std::string_view code) {
  for (const auto& [key, n] : stats)
    if (key == code) return n;
  throw std::out_of_range(fmt::format("no count for category '{}'", code));
}

std::string cell_text(const Cell& c) {
  if (const auto* n = std::get_if<int64_t>(&c)) return std::to_string(*n);
  return std::get<std::string>(c);
}

// Every code point outside ASCII, and every byte that is not UTF-8, as "?".
std::string ascii_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = text::decode_at(s, i);
    if (c && c->value < 0x80) {
      out += static_cast<char>(c->value);
    } else {
      out += '?';
    }
    i += c ? c->bytes : 1;
  }
  return out;
}

// Text that an XML document takes as it is: valid UTF-8, and no control
// character that XML 1.0 refuses (each becomes U+FFFD).
std::string xml_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = text::decode_at(s, i);
    const bool refused = !c || (c->value < 0x20 && c->value != '\t' && c->value != '\n' && c->value != '\r');
    if (refused)
      out += "\uFFFD";
    else
      out.append(s.substr(i, c->bytes));
    i += c ? c->bytes : 1;
  }
  return out;
}

}  // namespace

// ================================================================ content

std::vector<std::shared_ptr<BankFile>> _report_banks(const SetStore& s, bool include_empty) {
  std::vector<std::shared_ptr<BankFile>> out;
  for (const auto& b : s.banks)
    if (include_empty || !b->entries.empty() || (b->error && !b->error->empty())) out.push_back(b);
  return out;
}

std::string _report_title(const Cats& cats) {
  if (cats && cats->size() == 1) return "RAZ Ozuvazo - " + text::upper(caption(cats->front())) + " Report";
  return "RAZ Ozuvazo - SET Report";
}

std::string _fmt_size(int64_t n) {
  try {
    // If sample_info::fmt_pa_size throws, the bare byte count is used instead.
    return fmt::format("{} [{}]", n, sample_info::fmt_pa_size(n));
  } catch (const std::exception&) {
    return std::to_string(n);
  }
}

std::vector<std::string> _set_lines(const SetStore& s, const std::vector<std::shared_ptr<BankFile>>& banks,
                                    const Cats& cats) {
  std::vector<std::string> lines;
  lines.push_back("SET: " + (s.root.empty() ? s.name : s.root));
  if (!s.model.empty()) {
    const int g = s.group();
    // A group of 0 is shown as "G?".
    lines.push_back(fmt::format("SET Model: {} (G{})", s.model, g ? std::to_string(g) : "?"));
  }
  int64_t nbanks = 0;
  for (const auto& b : banks)
    if (!cats || std::find(cats->begin(), cats->end(), b->cat) != cats->end()) ++nbanks;
  lines.push_back(fmt::format("Banks: {}", nbanks));
  const auto stats = s.stats();
  int64_t entries = 0;
  for (const auto& code : selection(cats)) entries += stat_of(stats, code);
  lines.push_back(fmt::format("Entries: {}", entries));
  if (!s.samples.empty()) {
    int64_t total = 0;
    for (const auto& f : s.samples) total += f.size;
    lines.push_back(fmt::format("Sample Files: {} / {}", s.samples.size(), _fmt_size(total)));
  }
  return lines;
}

// Counts entries across all of the SET's banks, not just the banks chosen for the report.
int64_t category_count(const SetStore& s, std::string_view cat) {
  int64_t n = 0;
  for (const auto& b : s.banks)
    if (b->cat == cat) n += static_cast<int64_t>(b->entries.size());
  return n;
}

// Sort key for Pa5X PCG banks, compared case-insensitively. USER<n> with n of 2 or less ranks 0,
// USERDK<n> ranks 1, USER<n> with n above 2 ranks 2, and every other stem ranks 3 and is then
// ordered by its raw text. For example, "user1", "USERDK3", "USER07" and "Extra" rank 0, 1, 2 and
// 3. "USER" or "USERDK" with no digits falls into rank 3.
std::tuple<int, int64_t, std::string> _g5_bank_order(const std::optional<std::string>& stem) {
  const std::string raw = stem.value_or("");
  const std::string up = text::ascii_upper(raw);
  std::string_view rest = up;
  bool matched = rest.starts_with("USER");
  bool dk = false;
  if (matched) {
    rest.remove_prefix(4);
    if (rest.starts_with("DK")) {
      dk = true;
      rest.remove_prefix(2);
    }
    matched = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  if (!matched) return {3, 0, raw};
  int64_t n = 0;
  // Once n exceeds (INT64_MAX - 9) / 10, the next step could overflow, so n is pinned at INT64_MAX
  // and stays there for the remaining digits.
  for (char c : rest) n = n > (INT64_MAX - 9) / 10 ? INT64_MAX : n * 10 + (c - '0');
  if (dk) return {1, n, ""};
  return {n <= 2 ? 0 : 2, n, ""};
}

// Rebuilt on every call, so names from an earlier SET never leak into this one. Banks are sorted
// stably by _g5_bank_order and entries are taken in slot order. The k-th repeat of a trimmed name
// gets k appended and is cut so the whole fits in 16 characters. For example, the third "Piano"
// becomes "Piano3", and the third "GrandPianoStereo" becomes "GrandPianoStere3".
void _g5_pcg_report_names(const SetStore& s, const std::vector<std::shared_ptr<BankFile>>& banks) {
  auto& names = g5_pcg_names();
  names.clear();
  if (model_id(s) != "PA5X") return;
  std::vector<std::shared_ptr<BankFile>> pcg;
  for (const auto& b : banks)
    if (b->cat == "PCG" && !b->entries.empty()) pcg.push_back(b);
  std::stable_sort(pcg.begin(), pcg.end(), [](const auto& a, const auto& b) {
    return _g5_bank_order(a->stem()) < _g5_bank_order(b->stem());
  });
  std::map<std::string, int64_t> counts;
  for (const auto& b : pcg) {
    for (const auto& e : b->sorted_entries()) {
      const std::string base = rstrip(e->name);
      // Blank names are neither counted nor stored, so _report_name falls back to the trimmed
      // label for them.
      if (base.empty()) continue;
      const int64_t k = ++counts[base];
      std::string listed = base;
      if (k >= 2) {
        const std::string suffix = std::to_string(k);
        const size_t room = 16 > suffix.size() ? 16 - suffix.size() : 0;
        listed = text::length(base) + suffix.size() <= 16 ? base + suffix : text::prefix(base, room) + suffix;
      }
      names[e] = listed;
    }
  }
}

// Picks the listed name by model family and category. The G2 bank family uses the entry name or
// the label, the G3 models shorten long PCG labels, group 4 and Pa5X STY/PRF use the tidied label,
// and Pa5X PCG uses the map built by _g5_pcg_report_names. Every other case only trims the label,
// so apostrophes are kept.
std::string _report_name(const SetStore& s, std::string_view cat, const std::shared_ptr<Entry>& e) {
  const std::string m = model_id(s);
  const std::string& label = e->label();
  if (models::G2_BANK_FAMILY.contains(m) && cat == "PCG") return tidy(e->name.empty() ? label : e->name);
  if (models::G2_BANK_FAMILY.contains(m) && cat == "PRF") return tidy(label);
  if (models::G3_MODELS.contains(m)) {
    std::string shown = label;
    const size_t label_len = text::length(label);
    // The tail after the entry name is kept whole and the name is cut so the result is 16
    // characters. For example, name "BrightPiano" with label "BrightPiano Stereo" has a
    // 7-character tail, keeps 16 - 7 = 9 name characters and gives "BrightPia Stereo". When the
    // tail alone is longer than 16, the name loses as many characters as the tail's excess, but
    // never goes below 0.
    if (cat == "PCG" && !e->name.empty() && label.starts_with(e->name) && label_len > 16) {
      // Cutting at the name's byte size is sound here because starts_with has just compared those
      // same bytes.
      const std::string tail = label.substr(e->name.size());
      const auto tail_len = static_cast<int64_t>(text::length(tail));
      const auto name_len = static_cast<int64_t>(text::length(e->name));
      const int64_t keep = 16 - tail_len >= 0 ? 16 - tail_len : std::max<int64_t>(0, name_len - (tail_len - 16));
      shown = text::prefix(e->name, static_cast<size_t>(keep)) + tail;
    }
    return tidy(shown);
  }
  const bool known_cat = std::find(models::CATEGORIES.begin(), models::CATEGORIES.end(), cat) != models::CATEGORIES.end();
  if (models::model_group(s.model) == 4 && known_cat) return tidy(label);
  if (m == "PA5X" && cat == "PCG") {
    const auto& names = g5_pcg_names();
    // Found only when e is the same shared object that was listed while the names were built.
    if (auto it = names.find(std::weak_ptr<const Entry>(e)); it != names.end()) return tidy(it->second);
  }
  if (m == "PA5X" && (cat == "STY" || cat == "PRF")) return tidy(label);
  return trim_text(label);
}

// Produces one section per selected category that has at least one bank, with a total counting the
// entries of all its banks. A bank with an error gets one error row in place of its entries, and
// an empty bank gets an "(empty)" row. Categories that were asked for explicitly but have no bank
// at all get a "List: 0" section, and warnings come last.
std::vector<Section> _sections(const SetStore& s, const std::vector<std::shared_ptr<BankFile>>& banks,
                               const Cats& cats) {
  _g5_pcg_report_names(s, banks);
  std::vector<Section> out;
  const std::vector<std::string> codes = selection(cats);
  for (const auto& code : codes) {
    std::vector<std::shared_ptr<BankFile>> mine;
    for (const auto& b : banks)
      if (b->cat == code) mine.push_back(b);
    if (mine.empty()) continue;
    Section sec{.columns = {"Bank", "Slot", "Name"}};
    int64_t total = 0;
    for (const auto& b : mine) {
      total += static_cast<int64_t>(b->entries.size());
      if (b->error && !b->error->empty()) {
        sec.rows.push_back({b->stem(), std::string("-"), "** Error: " + *b->error});
      } else if (b->entries.empty()) {
        sec.rows.push_back({b->stem(), std::string("-"), std::string("(empty)")});
      } else {
        for (const auto& e : b->sorted_entries())
          sec.rows.push_back({b->stem(), static_cast<int64_t>(e->slot), _report_name(s, code, e)});
      }
    }
    sec.title = fmt::format("{} List: {}", std::string(models::CAT_LABEL.at(code)), total);
    out.push_back(std::move(sec));
  }
  if (cats) {
    for (const auto& code : *cats) {
      const bool has = std::any_of(banks.begin(), banks.end(), [&](const auto& b) { return b->cat == code; });
      if (has) continue;
      out.push_back({.title = caption(code) + " List: 0",
                     .columns = {"Bank", "Slot", "Name"},
                     .rows = {{std::string("-"), std::string("-"), std::string("(empty)")}}});
    }
  }
  if (!s.warnings.empty()) {
    Section w{.title = fmt::format("Warnings: {}", s.warnings.size()), .columns = {"Warning"}};
    for (const auto& text : s.warnings) w.rows.push_back({text});
    out.push_back(std::move(w));
  }
  return out;
}

// ================================================================ text and HTML

std::string safe_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = text::decode_at(text, i);
    i += c ? c->bytes : 1;
    if (!c) {
      out += '?';
    } else if (c->value < 0x80) {
      out += static_cast<char>(c->value);
    } else {
      const auto* hit = std::find_if(std::begin(ASCII_MAP), std::end(ASCII_MAP),
                                     [&](const auto& p) { return p.first == c->value; });
      out += hit != std::end(ASCII_MAP) ? hit->second : std::string_view("?");
    }
  }
  return out;
}

// Each section is framed by rules RULE_WIDTH dashes long, and sections are separated by two blank
// lines. Cells are folded with safe_ascii, and lines are joined with CRLF.
std::string build_txt(const SetStore& s, const ReportOptions& options) {
  const auto banks = _report_banks(s, options.include_empty);
  const std::string rule(RULE_WIDTH, '-');
  std::vector<std::string> lines = report_banner::header_lines();
  lines.push_back(_report_title(options.cats));
  for (const auto& l : _set_lines(s, banks, options.cats)) lines.push_back(safe_ascii(l));
  lines.emplace_back();
  bool first = true;
  for (const auto& sec : _sections(s, banks, options.cats)) {
    if (!first) lines.insert(lines.end(), 2, "");
    first = false;
    lines.push_back(rule);
    lines.push_back(sec.title);
    lines.push_back(rule);
    std::string head;
    for (size_t i = 0; i < sec.columns.size(); ++i) {
      if (i) head += '\t';
      head += sec.columns[i];
    }
    lines.push_back(head);
    lines.push_back(rule);
    // Three-cell rows of a Bank/Slot/Name table pad the slot to five characters. Other rows, such
    // as warnings, are just joined with tabs.
    const bool slot_table = !sec.columns.empty() && sec.columns.front() == "Bank";
    for (const auto& row : sec.rows) {
      if (slot_table && row.size() == 3) {
        lines.push_back(fmt::format("{}\t{:<5}\t{}", safe_ascii(cell_text(row[0])), cell_text(row[1]),
                                    safe_ascii(cell_text(row[2]))));
      } else {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
          if (i) line += '\t';
          line += safe_ascii(cell_text(row[i]));
        }
        lines.push_back(line);
      }
    }
    lines.push_back(rule);
  }
  // The final empty line makes the text end with a CRLF.
  lines.emplace_back();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// Every piece of text passes through report_banner::escape. Summary lines are joined with <br>,
// and the pieces are joined with newlines.
std::string build_html(const SetStore& s, const ReportOptions& options) {
  using report_banner::escape;
  const auto banks = _report_banks(s, options.include_empty);
  const std::string title = _report_title(options.cats);
  std::vector<std::string> pieces = {
      "<!DOCTYPE html>",
      "<html lang=\"en\"><head><meta charset=\"utf-8\">",
      "<title>" + escape(title) + " - " + escape(s.name) + "</title>",
      "<style>body{font-family:Segoe UI,Arial,sans-serif;margin:24px;color:#222}table{border-collapse:collapse;"
      "margin:6px 0 18px}td,th{border:1px solid #bbb;padding:3px 8px;font-size:13px;text-align:left}th{background:"
      "#1f4e79;color:#fff}tr:nth-child(even) td{background:#eef2f9}h2{border-bottom:2px solid #1f4e79}h3{margin:18px "
      "0 4px}.err{color:#b00}.dim{color:#888}</style></head><body>",
      report_banner::header_html(),
      "<h2>" + escape(title) + "</h2>",
  };
  std::string summary;
  bool first = true;
  for (const auto& l : _set_lines(s, banks, options.cats)) {
    if (!first) summary += "<br>";
    summary += escape(l);
    first = false;
  }
  pieces.push_back("<p>" + summary + "</p>");
  for (const auto& sec : _sections(s, banks, options.cats)) {
    std::string head = "<h3>" + escape(sec.title) + "</h3><table><tr>";
    for (const auto& c : sec.columns) head += "<th>" + escape(c) + "</th>";
    pieces.push_back(head + "</tr>");
    for (const auto& row : sec.rows) {
      std::string tr = "<tr>";
      for (const auto& c : row) tr += "<td>" + escape(cell_text(c)) + "</td>";
      pieces.push_back(tr + "</tr>");
    }
    pieces.push_back("</table>");
  }
  pieces.push_back("</body></html>");
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += "\n";
    out += pieces[i];
  }
  return out;
}

// Runs before anything is built, so a selection with no entries throws an OperationError naming
// the captions and writes no file.
void _check_reportable(const SetStore& s, const Cats& cats) {
  const auto codes = selection(cats);
  int64_t total = 0;
  for (const auto& code : codes) total += category_count(s, code);
  if (total != 0) return;
  std::string names;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i) names += ", ";
    names += caption(codes[i]);
  }
  throw OperationError("No files in " + names + " - nothing to report");
}

void export_txt(const SetStore& s, const std::string& path, const ReportOptions& options) {
  _check_reportable(s, options.cats);
  // build_txt has already folded the cells. ascii_bytes turns whatever non-ASCII is left, for
  // example in the title or the summary, into "?".
  const std::string bytes = ascii_bytes(build_txt(s, options));
  safe_io::atomic_write_bytes(path, bytes, {.backup = false, .mode = 0644});
  logger()->info("TXT report written: {}", path);
}

void export_html(const SetStore& s, const std::string& path, const ReportOptions& options) {
  _check_reportable(s, options.cats);
  const std::string bytes = xml_text(build_html(s, options));
  safe_io::atomic_write_bytes(path, bytes, {.backup = false, .mode = 0644});
  logger()->info("HTML report written: {}", path);
}

// ================================================================ spreadsheet

namespace {

// The workbook being made; freed without writing unless it is closed.
class Workbook {
 public:
  // Zeroed options leave every libxlsxwriter setting at its default. A null workbook is reported
  // as an OperationError.
  explicit Workbook(const std::string& tmp) {
    lxw_workbook_options opts{};
    wb_ = workbook_new_opt(tmp.c_str(), &opts);
    if (!wb_) throw OperationError("Cannot make the spreadsheet: out of memory");
  }
  ~Workbook() {
    if (wb_) lxw_workbook_free(wb_);
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  lxw_workbook* get() { return wb_; }

  // Writes the file; the workbook is gone afterwards, whatever happened.
  lxw_error close() {
    // wb_ is cleared before the call so that the destructor does not free the workbook a second
    // time.
    lxw_workbook* wb = wb_;
    wb_ = nullptr;
    return workbook_close(wb);
  }

 private:
  lxw_workbook* wb_ = nullptr;
};

// Eight symbols from a 36-character alphabet, so that concurrent exports to the same folder are
// unlikely to pick the same temporary name.
std::string random_part() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 8; ++i) out += ALPHABET[rd() % (sizeof ALPHABET - 1)];
  return out;
}

// Sheet names compare without regard to case in spreadsheet programs; the
// writer is asked too, for the characters and lengths it refuses.
lxw_worksheet* add_sheet(Workbook& wb, std::vector<std::string>& used, const std::string& name, std::string_view what) {
  // Checks run in order: empty name, case-folded clash, then the writer's own validation. The
  // folded name is recorded before validation, but any refusal ends the whole export anyway.
  if (name.empty()) throw OperationError(fmt::format("Cannot write the spreadsheet: {} has no sheet name", what));
  const std::string folded = text::lower(name);
  if (std::find(used.begin(), used.end(), folded) != used.end())
    throw OperationError(
        fmt::format("Cannot write the spreadsheet: sheet name '{}' for {}: the name is taken by another sheet", name, what));
  used.push_back(folded);
  const lxw_error err = workbook_validate_sheet_name(wb.get(), name.c_str());
  if (err != LXW_NO_ERROR)
    throw OperationError(
        fmt::format("Cannot write the spreadsheet: sheet name '{}' for {}: {}", name, what, lxw_strerror(err)));
  lxw_worksheet* ws = workbook_add_worksheet(wb.get(), name.c_str());
  if (!ws) throw OperationError(fmt::format("Cannot write the spreadsheet: sheet name '{}' for {} refused", name, what));
  return ws;
}

void check_cell(lxw_error err, std::string_view sheet) {
  if (err != LXW_NO_ERROR)
    throw OperationError(fmt::format("Cannot write the spreadsheet: a cell of sheet '{}': {}", sheet, lxw_strerror(err)));
}

// A workbook reads "_xHHHH_" in a stored text as the character U+HHHH, so a
// text that holds such a sequence itself keeps it by storing its "_x" as
// "_x005F_x" (the underscore written the same way).
std::string sheet_text(std::string_view s) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // i + 6 < size keeps the closing underscore inside the text.
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) && hex(s[i + 3]) && hex(s[i + 4]) &&
        hex(s[i + 5]) && s[i + 6] == '_')
      out += "_x005F";
    out += s[i];
  }
  return out;
}

void put_text(lxw_worksheet* ws, int row, int col, std::string_view value, lxw_format* format, std::string_view sheet) {
  // An empty text with no format creates no cell. A formatted header is written even when it is
  // empty.
  if (value.empty() && !format) return;
  // xml_text runs first, so the escaping only sees text that is already valid for XML.
  check_cell(worksheet_write_string(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                    sheet_text(xml_text(value)).c_str(), format),
             sheet);
}

void put_number(lxw_worksheet* ws, int row, int col, int64_t value, std::string_view sheet) {
  // The value is stored as a double, which is exact for counts up to 2^53.
  check_cell(worksheet_write_number(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                    static_cast<double>(value), nullptr),
             sheet);
}

// Flushes a written file to the disk.
void sync_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + p.string());
  const int rc = ::fsync(fd);
  // errno is saved before close, which could overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(err, std::generic_category(), "cannot sync " + p.string());
}

}  // namespace

// The stem is made valid UTF-8 and cut to 24 characters. Repeats of a base get "_2", "_3" and so
// on, and the whole is cut to 31 characters. For example, two "USER01" banks give "USER01" and
// "USER01_2".
std::vector<std::string> _sheet_names(const std::vector<std::shared_ptr<BankFile>>& banks) {
  std::map<std::string, int64_t> counts;
  std::vector<std::string> out;
  for (const auto& b : banks) {
    const std::string base = text::prefix(text::valid_utf8(b->stem()), 24);
    const int64_t k = ++counts[base];
    out.push_back(text::prefix(k == 1 ? base : fmt::format("{}_{}", base, k), 31));
  }
  return out;
}

void export_excel(const SetStore& s, const std::string& path) {
  const fs::path target = fs::absolute(path);
  // The leading dot hides the temporary file, and keeping it in the target's folder means the
  // final rename stays on one filesystem.
  const fs::path tmp = target.parent_path() / ("." + target.filename().string() + "." + random_part() + ".tmp");
  // Empty banks without an error are left out. Banks with an error are kept and show 0 entries.
  const auto banks = _report_banks(s, false);
  const auto names = _sheet_names(banks);
  {
    Workbook wb(tmp.string());
    std::vector<std::string> used;
    lxw_worksheet* summary = add_sheet(wb, used, "Summary", "the summary");
    lxw_format* bold = workbook_add_format(wb.get());
    format_set_bold(bold);
    put_text(summary, 0, 0, "SET " + s.name, nullptr, "Summary");
    put_text(summary, 0, 1, s.model, nullptr, "Summary");
    put_text(summary, 1, 0, "Bank", nullptr, "Summary");
    put_text(summary, 1, 1, "Category", nullptr, "Summary");
    put_text(summary, 1, 2, "Entries", nullptr, "Summary");
    for (size_t i = 0; i < banks.size(); ++i) {
      const auto& b = banks[i];
      // Rows 0 and 1 hold the SET line and the column headings, so bank rows start at 2; names[i]
      // lines up with banks[i].
      const int row = static_cast<int>(i) + 2;
      put_text(summary, row, 0, b->filename, nullptr, "Summary");
      put_text(summary, row, 1, b->cat, nullptr, "Summary");
      put_number(summary, row, 2, static_cast<int64_t>(b->entries.size()), "Summary");
      lxw_worksheet* ws = add_sheet(wb, used, names[i], "bank " + text::valid_utf8(b->filename));
      put_text(ws, 0, 0, "Slot", bold, names[i]);
      put_text(ws, 0, 1, "Name", bold, names[i]);
      int r = 1;
      for (const auto& e : b->sorted_entries()) {
        put_number(ws, r, 0, e->slot, names[i]);
        put_text(ws, r, 1, e->label(), nullptr, names[i]);
        ++r;
      }
    }
    std::error_code ec;
    // Checked before closing, so a missing folder gets its own clear message instead of the
    // writer's error.
    if (!fs::is_directory(target.parent_path(), ec))
      throw OperationError(fmt::format("Cannot write the spreadsheet '{}': the folder does not exist", path));
    const lxw_error err = wb.close();
    if (err != LXW_NO_ERROR) {
      // A failed close removes the partial temporary file before reporting.
      fs::remove(tmp, ec);
      throw OperationError(fmt::format("Cannot write the spreadsheet '{}': {}", path, lxw_strerror(err)));
    }
  }
  try {
    // The mode is set to 0644, matching the text and HTML exports.
    fs::permissions(tmp, fs::perms(0644));
    // The data is flushed to disk before the rename, so the target name never points at unsynced
    // contents. On any failure the temporary file is removed and the error is rethrown.
    sync_file(tmp);
    fs::rename(tmp, target);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
}

}  // namespace vantor::reports
