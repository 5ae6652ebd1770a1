/*
 * Tests the report builders: how each model family lists entry names, how fifth-generation sound
 * banks are ordered and repeated names numbered, and the summary lines, titles and sections a
 * report is made of. It then checks whole outputs: the text report byte for byte in ASCII with
 * CRLF endings, the HTML report byte for byte and valid to xmllint, and the workbook unpacked with
 * unzip and parsed part by part. Small builders make bare entries, banks and SETs, and one shared
 * fixture feeds the byte-for-byte checks. Every export that is refused or fails must leave the
 * file already at the target path unchanged.
 */
#include "vantor/reports.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testing.h"
#include "vantor/operations.h"
#include "vantor/report_banner.h"
#include "vantor/sample_info.h"

namespace vantor::reports {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vantor::testing::read_file;
using vantor::testing::TempDir;
using vantor::testing::write_file;

// Builds a bare entry; its category stays unset until bank() puts it into a bank.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string display = "") {
  auto e = std::make_shared<Entry>();
  e->name = std::move(name);
  e->slot = slot;
  e->display_name = std::move(display);
  return e;
}

// Gives every entry the bank's category, so name and section lookups see matching categories; a
// set error marks a bank that failed to load.
std::shared_ptr<BankFile> bank(std::string filename, std::string cat, std::vector<std::shared_ptr<Entry>> entries = {},
                               std::optional<std::string> error = std::nullopt) {
  auto b = std::make_shared<BankFile>();
  b->filename = std::move(filename);
  b->cat = std::move(cat);
  // Runs before the move, while the vector still holds the entries.
  for (auto& e : entries) e->cat = b->cat;
  b->entries = std::move(entries);
  b->error = std::move(error);
  return b;
}

// The fixed name "Gig" and root "/sets/Gig.SET" reappear in the expected summary lines, titles and
// sheet cells.
SetStore set_of(std::string model, std::vector<std::shared_ptr<BankFile>> banks) {
  SetStore s;
  s.name = "Gig";
  s.root = "/sets/Gig.SET";
  s.model = std::move(model);
  s.banks = std::move(banks);
  return s;
}

// The one SET of the byte-for-byte checks: a G3 SET with styles out of slot
// order, an empty bank, a bank that failed to load, samples and a warning.
SetStore fixture() {
  SetStore s = set_of("Pa3X", {bank("USER01.STY", "STY", {entry("Caf\u00e9 Jazz", 7), entry("Rock'n Roll", 2)}),
                               bank("USER02.STY", "STY"), bank("USER01.PCG", "PCG", {}, "truncated")});
  // The two sizes add up to 49576 bytes, the total the "Sample Files: 2 / 49576" line expects.
  s.samples = {{.path = "a", .size = 1000}, {.path = "b", .size = 48576}};
  s.warnings = {"Bank X skipped"};
  return s;
}

// Puts the separator only between lines, so a trailing empty element is what yields a final
// separator.
std::string join(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? std::string(sep) : "") + lines[i];
  return out;
}

// ------------------------------------------------------------ listed names

TEST(ReportNames, FollowTheModelFamilyAndCountCodePoints) {
  // Each case gives the model, the category, the stored and displayed names and the name the
  // report should list.
  struct Case {
    std::string model, cat, name, display, listed;
  } cases[] = {
      // Second generation: sounds by their stored name, apostrophes to blanks.
      {"Pa2X", "PCG", " Grand 'Piano' ", "Shown", "Grand  Piano "},
      {"Pa2X", "PCG", "", "Shown'1", "Shown 1"},
      {"Pa2X", "PRF", "Stored", " My'Perf ", "My Perf"},
      {"Pa2X", "STY", "Stored", "Pop's", "Pop's"},
      // Third generation: a label over 16 characters keeps its tail.
      {"PA3X", "PCG", "TwelveChars!", "TwelveChars!-Tail6", "TwelveChar-Tail6"},
      {"Pa3X", "PCG", "TwelveChars!", "TwelveChars!Tail", "TwelveChars!Tail"},
      {"Pa3X", "PCG", "Name", "Name-a-tail-of-twenty", "Nam-a-tail-of-twenty"},
      {"Pa3X", "PCG", "Ab", "Ab-a-tail-of-twenty-ch", "-a-tail-of-twenty-ch"},
      {"Pa3X", "PCG", "\u00c9l\u00e9gant Pi", "\u00c9l\u00e9gant Pi + Strings", "\u00c9l\u00e9gan + Strings"},
      {"Pa3X", "STY", "Stored", "It's", "It s"},
      // Fourth generation: every category tidied.
      {"Pa4X", "PAD", "Pad'1", "", "Pad 1"},
      // Anything else: trimmed only, apostrophes kept.
      {"Pa5X", "PAD", " Pad'1 ", "", "Pad'1"},
      {"Pa5X", "STY", "Style'1", "", "Style 1"},
      {"", "PCG", "Stored", " Display'd ", "Display'd"},
  };
  // Each case is checked alone: one entry in a one-bank SET of that model and category.
  for (const auto& c : cases) {
    auto e = entry(c.name, 1, c.display);
    SetStore s = set_of(c.model, {bank("USER01.X", c.cat, {e})});
    // Lengths are counted in code points, not bytes: the accented case's display name is 20 code
    // points and its listed name 16.
    EXPECT_EQ(_report_name(s, c.cat, e), c.listed) << c.model << " " << c.cat << " " << c.display;
  }
}

// The key is (group, number, leftover text). The cases show case-insensitive stems, leading zeros
// ignored, a number too large clamped to INT64_MAX, and stems that do not parse (or no stem) put
// in group 3 with the stem kept as text.
TEST(ReportNames, Pa5xBankOrderKeys) {
  using Key = std::tuple<int, int64_t, std::string>;
  const std::pair<std::optional<std::string>, Key> cases[] = {
      {"USER02", {0, 2, ""}},   {"user12", {2, 12, ""}},    {"UserDK1", {1, 1, ""}}, {"USERDK", {3, 0, "USERDK"}},
      {std::nullopt, {3, 0, ""}}, {"USER0003", {2, 3, ""}}, {"USER1X", {3, 0, "USER1X"}},
      {"USER99999999999999999999999", {2, INT64_MAX, ""}},
  };
  // A missing stem is traced as "(none)".
  for (const auto& [stem, key] : cases) EXPECT_EQ(_g5_bank_order(stem), key) << stem.value_or("(none)");
}

// The duplicates sit in different banks and slots so the numbering has to follow bank order.
// Within USER1 the vector holds long2 before long1, yet long1 keeps the bare name.
TEST(ReportNames, Pa5xSoundsRepeatedAcrossBanksAreNumberedInBankOrder) {
  auto user3 = entry("Piano", 1);
  auto user1 = entry("Piano ", 5);
  auto dk = entry("Piano", 2);
  auto dk0 = entry("Piano", 1);
  auto long1 = entry("Sixteen Chars Nm", 1);
  auto long2 = entry("Sixteen Chars Nm", 2);
  auto wide1 = entry("\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4", 3);
  auto wide2 = entry("\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4", 4);
  auto blank = entry("   ", 6, "Blank'one");
  SetStore s = set_of("PA5X", {bank("USERDK.PCG", "PCG", {dk0}), bank("USER3.PCG", "PCG", {user3}),
                               bank("USERDK1.PCG", "PCG", {dk}),
                               bank("USER1.PCG", "PCG", {long2, user1, long1, wide1, wide2, blank})});
  // With false, banks without entries are left out; a bank with a load error is still kept, as the
  // fixture's "Banks: 2" shows.
  const auto banks = _report_banks(s, false);
  // Fills a per-SET table of numbered names that _report_name reads afterwards, so it has to run
  // before the lookups below.
  _g5_pcg_report_names(s, banks);
  // USER1 comes first, then the numbered drum-kit banks, then USER3; the
  // numberless USERDK sorts among the other banks, after them.
  EXPECT_EQ(_report_name(s, "PCG", user1), "Piano");
  // "Piano " of USER1 counts as the same name once trimmed, so it takes the plain name and the
  // drum-kit copy gets 2.
  EXPECT_EQ(_report_name(s, "PCG", dk), "Piano2");
  EXPECT_EQ(_report_name(s, "PCG", user3), "Piano3");
  EXPECT_EQ(_report_name(s, "PCG", dk0), "Piano4");
  EXPECT_EQ(_report_name(s, "PCG", long1), "Sixteen Chars Nm");
  // A name that already fills 16 code points gives up its last character to the number and stays
  // 16 long.
  EXPECT_EQ(_report_name(s, "PCG", long2), "Sixteen Chars N2");
  // Fifteen two-byte letters plus the digit make 16 code points, though 31 bytes, so nothing is
  // cut.
  EXPECT_EQ(_report_name(s, "PCG", wide2), "\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4"
                                           "\u00c4\u00c4\u00c4\u00c4" "2");
  // A blank stored name falls back to the display name, with the apostrophe kept.
  EXPECT_EQ(_report_name(s, "PCG", blank), "Blank'one");
  // Another model empties the table.
  SetStore other = set_of("Pa4X", s.banks);
  // Running the numbering for a model outside that family clears the table. Once the model is set
  // back, user3 finds no entry in it and lists as plain "Piano".
  _g5_pcg_report_names(other, banks);
  s.model = "PA5X";
  EXPECT_EQ(_report_name(s, "PCG", user3), "Piano");
}

// ------------------------------------------------------------ content

TEST(ReportContent, SummaryLinesPerSet) {
  // Entries counts only reported banks: the errored PCG bank adds none, so the total is 2. The
  // sample line sums 1000 and 48576.
  SetStore s = fixture();
  const auto banks = _report_banks(s, false);
  EXPECT_EQ(_set_lines(s, banks), (std::vector<std::string>{
                                      "SET: /sets/Gig.SET", "SET Model: Pa3X (G3)", "Banks: 2", "Entries: 2",
                                      "Sample Files: 2 / 49576 [" + sample_info::fmt_pa_size(49576) + "]"}));
  // With only PCG selected, just the errored sound bank is counted, so Entries drops to 0 while
  // the sample line stays.
  EXPECT_EQ(_set_lines(s, banks, Cats{{"PCG"}}),
            (std::vector<std::string>{"SET: /sets/Gig.SET", "SET Model: Pa3X (G3)", "Banks: 1", "Entries: 0",
                                      "Sample Files: 2 / 49576 [" + sample_info::fmt_pa_size(49576) + "]"}));
  // An empty root falls back to the SET's name, an unknown model shows "(G?)", and a SET without
  // samples has no sample line.
  SetStore bare = set_of("Mystery", {});
  bare.root.clear();
  EXPECT_EQ(_set_lines(bare, {}), (std::vector<std::string>{"SET: Gig", "SET Model: Mystery (G?)", "Banks: 0",
                                                            "Entries: 0"}));
  bare.model.clear();
  // With no model the model line is left out, so the bank count moves up to index 1.
  EXPECT_EQ(_set_lines(bare, {}).at(1), "Banks: 0");
  EXPECT_EQ(_report_title(std::nullopt), "RAZ Ozuvazo - SET Report");
  // A single category gets its plural label in the title, an unknown code is shown as given, and
  // more than one category gives the SET title.
  EXPECT_EQ(_report_title(Cats{{"PAD"}}), "RAZ Ozuvazo - PADS Report");
  EXPECT_EQ(_report_title(Cats{{"XYZ"}}), "RAZ Ozuvazo - XYZ Report");
  EXPECT_EQ(_report_title(Cats{{"PAD", "STY"}}), "RAZ Ozuvazo - SET Report");
}

TEST(ReportContent, SectionsListErrorsEmptyBanksMissingCategoriesAndWarningsLast) {
  SetStore s = fixture();
  // With true the empty USER02.STY is kept, making three banks.
  const auto with_empty = _report_banks(s, true);
  ASSERT_EQ(with_empty.size(), 3u);
  // Sections come out as styles, sounds, pads and warnings last, whatever order the categories are
  // asked in.
  const auto secs = _sections(s, with_empty, Cats{{"PAD", "STY", "PCG"}});
  ASSERT_EQ(secs.size(), 4u);
  // Rows are sorted by slot, so 2 comes before 7. The third-generation apostrophe becomes a blank,
  // and an empty bank gets "-" and "(empty)" in place of a slot and name.
  EXPECT_EQ(secs[0], (Section{.title = "Styles List: 2",
                              .columns = {"Bank", "Slot", "Name"},
                              .rows = {{std::string("USER01"), int64_t{2}, std::string("Rock n Roll")},
                                       {std::string("USER01"), int64_t{7}, std::string("Caf\u00e9 Jazz")},
                                       {std::string("USER02"), std::string("-"), std::string("(empty)")}}}));
  // A bank that failed to load adds no entries to the title count but gets one error row.
  EXPECT_EQ(secs[1], (Section{.title = "Sounds List: 0",
                              .columns = {"Bank", "Slot", "Name"},
                              .rows = {{std::string("USER01"), std::string("-"), std::string("** Error: truncated")}}}));
  // A requested category with no banks at all still gets a section of one placeholder row.
  EXPECT_EQ(secs[2], (Section{.title = "Pads List: 0",
                              .columns = {"Bank", "Slot", "Name"},
                              .rows = {{std::string("-"), std::string("-"), std::string("(empty)")}}}));
  EXPECT_EQ(secs[3], (Section{.title = "Warnings: 1", .columns = {"Warning"}, .rows = {{std::string("Bank X skipped")}}}));
  // The whole SET: only categories with reported banks.
  const auto all = _sections(s, _report_banks(s, false), std::nullopt);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].rows.size(), 2u);
  EXPECT_EQ(all[1].title, "Sounds List: 0");
  EXPECT_EQ(all[2].title, "Warnings: 1");
}

// ------------------------------------------------------------ text and HTML

TEST(ReportText, SafeAsciiFoldsByCodePoint) {
  // Each case shows a fold: accented letters lose the accent, ß becomes "ss", a combining mark
  // becomes "?", and a truncated or invalid sequence gives one "?" per byte, while a whole
  // four-byte character gives a single "?".
  const std::pair<std::string, std::string> cases[] = {
      {"Caf\u00e9", "Cafe"},       {"Stra\u00dfe", "Strasse"},     {"\u00d6l\u00e7\u00fc", "?lcu"},
      {"e\u0301", "e?"},           {"plain ASCII\t1", "plain ASCII\t1"}, {"", ""},
      {"\u00c7a \u00f1 \u00e5", "Ca n ?"}, {"Bad\xff\xfeName", "Bad??Name"}, {"\xc3", "?"}, {"\xe2\x82", "??"},
      {"\xed\xa0\x80", "???"},     {"\xf0\x9f\x8e\xb9 keys", "? keys"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_ascii(in), out) << in;
}

// The default leaves out empty banks, so USER02.STY has no row and no pads section appears.
TEST(ReportText, TextReportByteForByte) {
  const SetStore s = fixture();
  const std::string txt = build_txt(s);
  // The first line holds the generator banner with its version, so only its start is pinned and
  // the rest of the line is taken as found.
  const auto first_end = txt.find("\r\n");
  const std::string banner = txt.substr(0, first_end);
  ASSERT_THAT(banner, ::testing::StartsWith("Report Generated by Brimlow v"));
  // Each section is framed by 148-dash rules around its title and header, and ends with two blank
  // lines.
  const std::string rule(148, '-');
  const std::vector<std::string> lines = {
      banner, report_banner::header_lines()[1], "", "RAZ Ozuvazo - SET Report", "SET: /sets/Gig.SET",
      "SET Model: Pa3X (G3)", "Banks: 2", "Entries: 2",
      "Sample Files: 2 / 49576 [" + sample_info::fmt_pa_size(49576) + "]", "",
      rule, "Styles List: 2", rule, "Bank\tSlot\tName", rule,
      "USER01\t2    \tRock n Roll", "USER01\t7    \tCafe Jazz", rule, "", "",
      rule, "Sounds List: 0", rule, "Bank\tSlot\tName", rule, "USER01\t-    \t** Error: truncated", rule, "", "",
      rule, "Warnings: 1", rule, "Warning", rule, "Bank X skipped", rule, ""};
  // The final empty element makes the report end with a CRLF.
  EXPECT_EQ(txt, join(lines, "\r\n"));

  TempDir dir;
  export_txt(s, (dir / "r.txt").string());
  const std::string bytes = read_file(dir / "r.txt");
  // The exported file must match the built text byte for byte.
  EXPECT_EQ(bytes, txt);
  // The text report must be pure ASCII: "Café" was folded to "Cafe".
  for (unsigned char c : bytes) ASSERT_LT(c, 128u);
}

// Slots are left-aligned in a field of five, and a longer number is written whole, never cut.
TEST(ReportText, SlotsArePaddedToFiveAndWrittenWholeWhenLonger) {
  SetStore s = set_of("", {bank("B.STY", "STY", {entry("x", 123456), entry("y", 7)})});
  const std::string txt = build_txt(s);
  EXPECT_THAT(txt, HasSubstr("\r\nB\t7    \ty\r\n"));
  EXPECT_THAT(txt, HasSubstr("\r\nB\t123456\tx\r\n"));
}

TEST(ReportText, TextFileHasOnlyAsciiAndHtmlOnlyValidUtf8) {
  // An invalid byte and a non-ASCII letter in the name, and an invalid byte in the SET name, show
  // how each format deals with them.
  SetStore s = set_of("", {bank("USER01.STY", "STY", {entry("Bad\xff" "Name \u00e5", 1)})});
  s.name = "A&B \xc3";
  TempDir dir;
  export_txt(s, (dir / "r.txt").string(), {.cats = Cats{{"STY"}}});
  export_html(s, (dir / "r.html").string());
  // The text export folds both the invalid byte and the å to "?".
  EXPECT_THAT(read_file(dir / "r.txt"), HasSubstr("USER01\t1    \tBad?Name ?\r\n"));
  const std::string html = read_file(dir / "r.html");
  // HTML puts U+FFFD in place of an invalid byte, keeps valid UTF-8 such as å, and escapes the
  // ampersand in the title.
  EXPECT_THAT(html, HasSubstr("<td>Bad\uFFFDName \u00e5</td>"));
  EXPECT_THAT(html, HasSubstr(" - A&amp;B \uFFFD</title>"));
  // 2>&1 pulls xmllint's diagnostics into the captured text, so any warning fails the empty-output
  // check.
  const std::string cmd = fmt::format("xmllint --html --noout '{}' 2>&1", (dir / "r.html").string());
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out, "");
}

TEST(ReportText, HtmlReportByteForByte) {
  const SetStore s = fixture();
  // include_empty brings the empty USER02 row back. Only styles are asked for, so no sounds
  // section appears, but the warnings still close the report.
  const std::string html = build_html(s, {.include_empty = true, .cats = Cats{{"STY"}}});
  const auto banner_at = html.find("<p class='report-banner'>");
  ASSERT_NE(banner_at, std::string::npos);
  // The banner carries a version, so the line is cut out of the actual output and spliced into the
  // expected text.
  const std::string banner = html.substr(banner_at, html.find('\n', banner_at) - banner_at);
  const std::string expected =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<title>RAZ Ozuvazo - STYLES Report - Gig</title>\n"
      "<style>body{font-family:Segoe UI,Arial,sans-serif;margin:24px;color:#222}table{border-collapse:collapse;margin:"
      "6px 0 18px}td,th{border:1px solid #bbb;padding:3px 8px;font-size:13px;text-align:left}th{background:#1f4e79;"
      "color:#fff}tr:nth-child(even) td{background:#eef2f9}h2{border-bottom:2px solid #1f4e79}h3{margin:18px 0 4px}"
      ".err{color:#b00}.dim{color:#888}</style></head><body>\n" +
      banner +
      "\n<h2>RAZ Ozuvazo - STYLES Report</h2>\n"
      "<p>SET: /sets/Gig.SET<br>SET Model: Pa3X (G3)<br>Banks: 2<br>Entries: 2<br>Sample Files: 2 / 49576 [" +
      report_banner::escape(sample_info::fmt_pa_size(49576)) +
      "]</p>\n"
      "<h3>Styles List: 2</h3><table><tr><th>Bank</th><th>Slot</th><th>Name</th></tr>\n"
      "<tr><td>USER01</td><td>2</td><td>Rock n Roll</td></tr>\n"
      "<tr><td>USER01</td><td>7</td><td>Caf\u00e9 Jazz</td></tr>\n"
      "<tr><td>USER02</td><td>-</td><td>(empty)</td></tr>\n"
      "</table>\n"
      "<h3>Warnings: 1</h3><table><tr><th>Warning</th></tr>\n"
      "<tr><td>Bank X skipped</td></tr>\n"
      "</table>\n"
      "</body></html>";
  // Unlike the text report, HTML keeps "é", writes slots without padding and ends without a
  // trailing newline.
  EXPECT_EQ(html, expected);
  EXPECT_THAT(banner, ::testing::StartsWith("<p class='report-banner'>Report Generated by Brimlow v"));
}

TEST(ReportText, ASelectionWithoutEntriesIsRefusedAndLeavesTheOldFile) {
  // Neither requested category has an entry: the pad bank is empty and there is no sound bank.
  SetStore s = set_of("Pa4X", {bank("BANK01.PAD", "PAD"), bank("USER01.STY", "STY", {entry("a", 1)})});
  TempDir dir;
  const fs::path path = dir / "old.txt";
  write_file(path, "the user's old report");
  for (bool html : {false, true}) {
    try {
      if (html)
        export_html(s, path.string(), {.include_empty = true, .cats = Cats{{"PAD", "PCG"}}});
      else
        export_txt(s, path.string(), {.include_empty = true, .cats = Cats{{"PAD", "PCG"}}});
      ADD_FAILURE() << "not refused";
    } catch (const operations::OperationError& e) {
      // The refusal names the categories by their labels in the order asked.
      EXPECT_STREQ(e.what(), "No files in Pads, Sounds - nothing to report");
    }
  }
  // Both refused exports, text and HTML, leave the existing file as it was.
  EXPECT_EQ(read_file(path), "the user's old report");
  // The builders themselves never refuse.
  EXPECT_THAT(build_txt(s, {.cats = Cats{{"PCG"}}}), HasSubstr("Sounds List: 0"));
  SetStore empty = set_of("", {});
  // An empty category list on a SET without banks is refused, while no selection on a SET with an
  // entry passes.
  EXPECT_THROW(_check_reportable(empty, Cats{}), operations::OperationError);
  EXPECT_NO_THROW(_check_reportable(s, std::nullopt));
}

// ------------------------------------------------------------ spreadsheet

// Runs a command and gives its standard output; fails the test on a non-zero
// exit.
std::string run(const std::string& cmd) {
  // popen returns null only when no process could be started; the caller then gets empty output.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = pclose(p);
  // A non-zero exit fails the test but the output is still returned, so the caller can go on.
  EXPECT_EQ(rc, 0) << cmd;
  return out;
}

// "&amp;" is replaced last, so "&amp;lt;" ends as "&lt;" and is not unescaped twice.
std::string xml_unescape(std::string s) {
  const std::pair<std::string, std::string> ents[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
                                                      {"&amp;", "&"}};
  for (const auto& [from, to] : ents)
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A stored workbook text as a reader that follows the file format sees it:
// each "_xHHHH_" is the character U+HHHH (one UTF-16 unit; the tests need
// none beyond the first plane).
std::string xstring_decode(const std::string& s) {
  // Exactly four hex digits between "_x" and "_" form an escape; "_X0041_", "_x00G1_" and "_x0041"
  // do not match and stay as written.
  static const std::regex esc("_x([0-9A-Fa-f]{4})_");
  std::string out;
  auto from = s.cbegin();
  for (auto it = std::sregex_iterator(s.begin(), s.end(), esc); it != std::sregex_iterator(); ++it) {
    out.append(from, (*it)[0].first);
    const auto cp = static_cast<char32_t>(std::stoul((*it)[1], nullptr, 16));
    // Encodes the code point as UTF-8 in one to three bytes; 0xE9, for example, gives C3 A9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    // Text between matches is copied as it is, starting from the end of the last match.
    from = (*it)[0].second;
  }
  out.append(from, s.cend());
  return out;
}

// A workbook read back through unzip, every part checked by an XML parser.
struct Workbook {
  // Sheet names in the order the workbook lists them.
  std::vector<std::string> sheets;  // names in order
  // Per sheet: cell reference -> (value as text, bold)
  std::vector<std::map<std::string, std::pair<std::string, bool>>> cells;
  // References are recorded in the order the cells appear in the sheet.
  std::vector<std::vector<std::string>> numeric;  // per sheet, the references of number cells

  explicit Workbook(const fs::path& file) {
    const std::string f = file.string();
    // unzip -Z1 lists every part name of the archive, one per line.
    const std::string parts = run(fmt::format("unzip -Z1 '{}'", f));
    for (size_t a = 0, b; a < parts.size(); a = b + 1) {
      b = parts.find('\n', a);
      std::string part = parts.substr(a, b - a);
      // Only XML and relationship parts are handed to the parser.
      if (!part.ends_with(".xml") && !part.ends_with(".rels")) continue;
      // unzip reads brackets as a pattern.
      for (size_t at = part.find_first_of("[]"); at != std::string::npos; at = part.find_first_of("[]", at + 2))
        part.insert(at, "\\");
      // run() checks the exit code, so a part xmllint rejects fails the test.
      run(fmt::format("unzip -p '{}' '{}' | xmllint --noout -", f, part));
    }
    const std::string wb = run(fmt::format("unzip -p '{}' xl/workbook.xml", f));
    const std::regex sheet_re("<sheet name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(wb.begin(), wb.end(), sheet_re); it != std::sregex_iterator(); ++it)
      sheets.push_back(xml_unescape((*it)[1]));
    std::vector<std::string> strings;
    // A workbook with no text cells has no shared-strings part; "|| true" keeps that from counting
    // as a failed command.
    const std::string ss = run(fmt::format("unzip -p '{}' xl/sharedStrings.xml 2>/dev/null || true", f));
    const std::regex si_re("<si><t(?: xml:space=\"preserve\")?>([^<]*)</t></si>");
    for (auto it = std::sregex_iterator(ss.begin(), ss.end(), si_re); it != std::sregex_iterator(); ++it)
      strings.push_back(xstring_decode(xml_unescape((*it)[1])));
    // Cell format 1 is the bold one when any cell is bold.
    const std::string styles = run(fmt::format("unzip -p '{}' xl/styles.xml", f));
    // If no bold font is present, no cell counts as bold, whatever its format index.
    const bool xf1_bold = styles.find("<b/>") != std::string::npos;
    // Group 1 is the cell reference, group 3 the format index, group 4 marks a shared-string cell
    // and group 5 holds the value.
    const std::regex c_re("<c r=\"([A-Z]+[0-9]+)\"( s=\"([0-9]+)\")?( t=\"s\")?><v>([^<]*)</v></c>");
    // Sheet parts are numbered from 1 in the order the workbook names the sheets.
    for (size_t i = 1; i <= sheets.size(); ++i) {
      const std::string xml = run(fmt::format("unzip -p '{}' xl/worksheets/sheet{}.xml", f, i));
      auto& mine = cells.emplace_back();
      auto& nums = numeric.emplace_back();
      for (auto it = std::sregex_iterator(xml.begin(), xml.end(), c_re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const bool shared = m[4].matched;
        // A shared cell's value is an index into the strings; at() throws if that index is out of
        // range.
        const std::string value = shared ? strings.at(std::stoul(m[5])) : std::string(m[5]);
        mine[m[1]] = {value, m[3].matched && m[3] == "1" && xf1_bold};
        if (!shared) nums.push_back(m[1]);
      }
    }
  }
};

// Bases are cut to 24 code points and repeats get _2, _3 in bank order across categories. So the
// 25-character "...X1" stem cuts to the bare base, 30 Ä give 24 (48 bytes), and an invalid byte
// becomes U+FFFD in an upper-cased name.
TEST(ReportSheet, SheetNamesCutAndNumberPerBase) {
  const std::string base24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
  std::string umlauts;
  for (int i = 0; i < 30; ++i) umlauts += "\u00c4";
  const auto names = _sheet_names({bank(base24 + "1.PCG", "PCG"), bank("USER01.PCG", "PCG"), bank(base24 + "2.PCG", "PCG"),
                                   bank(base24 + "3.STY", "STY"), bank(umlauts + ".STY", "STY"), bank("a\xff.STY", "STY")});
  EXPECT_EQ(names, (std::vector<std::string>{base24, "USER01", base24 + "_2", base24 + "_3",
                                             umlauts.substr(0, 24 * 2), "A\uFFFD"}));
}

TEST(ReportSheet, WorkbookHoldsSummaryAndBankSheetsWithNumbersAndBoldHeaders) {
  const std::string base24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
  SetStore s = set_of("Pa4X", {bank(base24 + "1.PCG", "PCG", {entry("Zed", 9), entry("Alpha", 1, "Shown <&>")}),
                               bank("USER01.STY", "STY", {entry("Bad\xff" "Name", 3)}), bank("EMPTY.STY", "STY"),
                               bank(base24 + "2.PCG", "PCG", {}, "cut short")});
  TempDir dir;
  const fs::path path = dir / "set.xlsx";
  // A stale file at the target must be replaced by the workbook.
  write_file(path, "old");
  export_excel(s, path.string());
  const Workbook wb(path);
  ASSERT_EQ(wb.sheets, (std::vector<std::string>{"Summary", base24, "USER01", base24 + "_2"}));
  using C = std::map<std::string, std::pair<std::string, bool>>;
  // The summary lists banks that have entries or a load error; EMPTY.STY gets neither a row nor a
  // sheet. None of the summary cells are bold.
  EXPECT_EQ(wb.cells[0], (C{{"A1", {"SET Gig", false}},
                            {"B1", {"Pa4X", false}},
                            {"A2", {"Bank", false}},
                            {"B2", {"Category", false}},
                            {"C2", {"Entries", false}},
                            {"A3", {base24 + "1.PCG", false}},
                            {"B3", {"PCG", false}},
                            {"C3", {"2", false}},
                            {"A4", {"USER01.STY", false}},
                            {"B4", {"STY", false}},
                            {"C4", {"1", false}},
                            {"A5", {base24 + "2.PCG", false}},
                            {"B5", {"PCG", false}},
                            {"C5", {"0", false}}}));
  // Only the entry counts are stored as numbers; every other summary cell is text.
  EXPECT_EQ(wb.numeric[0], (std::vector<std::string>{"C3", "C4", "C5"}));
  // Bank sheets sort by slot, use the display name here, and get the markup characters back
  // through XML escaping; only the header row is bold.
  EXPECT_EQ(wb.cells[1], (C{{"A1", {"Slot", true}},
                            {"B1", {"Name", true}},
                            {"A2", {"1", false}},
                            {"B2", {"Shown <&>", false}},
                            {"A3", {"9", false}},
                            {"B3", {"Zed", false}}}));
  EXPECT_EQ(wb.numeric[1], (std::vector<std::string>{"A2", "A3"}));
  EXPECT_EQ(wb.cells[2].at("B2").first, "Bad\uFFFDName");
  // The bank that failed to load gets a sheet holding only its header row.
  EXPECT_EQ(wb.cells[3], (C{{"A1", {"Slot", true}}, {"B1", {"Name", true}}}));
  // No temporary file is left beside the workbook.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "set.xlsx");
}

// A name that holds what the file format reads as an escaped character comes
// back as stored, in the bank sheets and on the summary alike.
TEST(ReportSheet, NamesThatLookEscapedComeBackAsStored) {
  // Covers a valid escape, escapes inside a display name, an unterminated one, an upper-case X
  // with a bad digit, and doubled underscores. All must be stored so a reader gets them back as
  // written.
  SetStore s = set_of("Pa4X", {bank("_x0042_.STY", "STY",
                                    {entry("_x0041_ literal", 1), entry("x", 2, "a_x00e9__x005F_b"),
                                     entry("_x0041", 3), entry("_X0041_ _x00G1_", 4), entry("__x0041__", 5)})});
  s.name = "Gig _x263A_";
  TempDir dir;
  export_excel(s, (dir / "x.xlsx").string());
  const Workbook wb(dir / "x.xlsx");
  EXPECT_EQ(wb.cells[0].at("A1").first, "SET Gig _x263A_");
  EXPECT_EQ(wb.cells[0].at("A3").first, "_x0042_.STY");
  EXPECT_EQ(wb.cells[1].at("B2").first, "_x0041_ literal");
  EXPECT_EQ(wb.cells[1].at("B3").first, "a_x00e9__x005F_b");
  EXPECT_EQ(wb.cells[1].at("B4").first, "_x0041");
  EXPECT_EQ(wb.cells[1].at("B5").first, "_X0041_ _x00G1_");
  EXPECT_EQ(wb.cells[1].at("B6").first, "__x0041__");
}

TEST(ReportSheet, ASetWithoutEntriesGivesTheSummaryAlone) {
  // The only bank is empty, and an empty model adds no model cell to the summary.
  SetStore s = set_of("", {bank("USER01.STY", "STY")});
  TempDir dir;
  export_excel(s, (dir / "e.xlsx").string());
  const Workbook wb(dir / "e.xlsx");
  EXPECT_EQ(wb.sheets, (std::vector<std::string>{"Summary"}));
  // The four cells are A1 and the three header cells of row 2.
  EXPECT_EQ(wb.cells[0].size(), 4u);  // "SET Gig" and the header row; no model
}

TEST(ReportSheet, RefusedSheetNamesAndFailedSavesLeaveTheOldFile) {
  struct Case {
    std::vector<std::string> files;
    std::string message;
  } cases[] = {
      {{"summary.PCG"}, "sheet name 'SUMMARY' for bank summary.PCG"},
      {{"X_2.PCG", "X.PCG", "X.STY"}, "sheet name 'X_2' for bank X.STY"},
      {{"A[1].PCG"}, "sheet name 'A[1]'"},
      {{"'QUOTED'.PCG"}, "sheet name ''QUOTED''"},
  };
  TempDir dir;
  const fs::path path = dir / "set.xlsx";
  write_file(path, "the user's old workbook");
  // Every case writes to the same path, so each refusal must also leave the old workbook there.
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<BankFile>> banks;
    for (const auto& f : c.files) banks.push_back(bank(f, "PCG", {entry("a", 1)}));
    SetStore s = set_of("", banks);
    try {
      export_excel(s, path.string());
      ADD_FAILURE() << c.files.front() << " not refused";
    } catch (const operations::OperationError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), ::testing::StartsWith("Cannot write the spreadsheet"));
    }
  }
  // A folder that cannot take a new file.
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  // Made read-only so the folder cannot take a new file, while the old file in it can still be
  // read afterwards.
  write_file(locked / "set.xlsx", "old in locked");
  ::chmod(locked.c_str(), 0500);
  {
    vantor::testing::ObeyFilePermissions obey;
    SetStore s = set_of("", {bank("USER01.PCG", "PCG", {entry("a", 1)})});
    EXPECT_THROW(export_excel(s, (locked / "set.xlsx").string()), operations::OperationError);
    // A target in a folder that does not exist is refused as well.
    EXPECT_THROW(export_excel(s, (dir / "missing" / "set.xlsx").string()), operations::OperationError);
  }
  ::chmod(locked.c_str(), 0700);
  EXPECT_EQ(read_file(locked / "set.xlsx"), "old in locked");
  EXPECT_EQ(read_file(path), "the user's old workbook");
  size_t files = 0;
  // The locked folder is not a regular file, so exactly one file, the old workbook, means none of
  // the failed saves left anything behind.
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace vantor::reports
