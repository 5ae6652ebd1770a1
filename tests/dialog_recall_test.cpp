/*
 * Checks how file dialogs remember a folder per dialog kind under the dialog_dirs settings entry,
 * and the helpers that turn set paths into file names. The fixture points VANTOR_HOME at a
 * temporary store and HOME at a temporary user folder, which is what last_dir falls back to.
 * remember writes the folder part of a path; last_dir reads it back, walking up to the nearest
 * existing folder before falling back.
 */
#include "vantor/dialog_recall.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "persist_helper.h"
#include "support/testing.h"
#include "vantor/log.h"
#include "vantor/settings.h"

namespace vantor::dialog_recall {
namespace {

namespace fs = std::filesystem;
using vantor::testing::ScopedEnv;
using vantor::testing::TempDir;
using vantor::testing::write_file;

// Only user and sets are created; store stays absent, so a test can check whether anything was
// written at all.
class DialogRecall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(user);
    fs::create_directories(sets);
  }
  settings::Value stored() { return settings::get("dialog_dirs"); }

  TempDir tmp;
  fs::path store = tmp / "store";
  fs::path user = tmp / "user";
  fs::path sets = tmp / "Sets";
  ScopedEnv env{"VANTOR_HOME", store.string()};
  ScopedEnv home{"HOME", user.string()};
};

// A fallback is used only if it is an existing folder; a missing path or a file falls through to
// HOME.
TEST_F(DialogRecall, last_dir_without_memory_gives_the_fallback_or_home) {
  EXPECT_EQ(last_dir("report"), user.string());
  EXPECT_EQ(last_dir("report", sets.string()), sets.string());
  EXPECT_EQ(last_dir("report", (tmp / "gone").string()), user.string());
  write_file(tmp / "file.txt", "x");
  EXPECT_EQ(last_dir("report", (tmp / "file.txt").string()), user.string());
}

TEST_F(DialogRecall, last_dir_walks_up_to_the_nearest_existing_folder) {
  settings::set_value("dialog_dirs", {{"exists", sets.string()},
                                      {"deleted", (sets / "Old" / "Deeper").string()},
                                      {"drive", "Q:\\Sets\\Gig"},
                                      {"number", 5},
                                      {"empty", ""}});
  EXPECT_EQ(last_dir("exists"), sets.string());
  // Neither Old nor Deeper exists, so the walk climbs two levels to sets, ahead of the fallback.
  EXPECT_EQ(last_dir("deleted", user.string()), sets.string());
  // A folder on a drive that is not there walks off to nothing.
  EXPECT_EQ(last_dir("drive", sets.string()), sets.string());
  EXPECT_EQ(last_dir("drive"), user.string());
  // A non-string stored value counts as nothing remembered, so the fallback wins.
  EXPECT_EQ(last_dir("number", sets.string()), sets.string());
  EXPECT_EQ(last_dir("empty"), user.string());
  // The walk only reads.
  EXPECT_EQ(stored()["deleted"], (sets / "Old" / "Deeper").string());
}

// Without the flag the last component is dropped; with true the whole path is kept as a folder,
// even one that looks like a file.
TEST_F(DialogRecall, remember_stores_the_containing_folder_or_the_folder_itself) {
  remember("set", "D:\\Sets\\Gig.SET");
  EXPECT_EQ(stored()["set"], "D:\\Sets");
  remember("set", "D:\\Sets\\Gig.SET", true);
  EXPECT_EQ(stored()["set"], "D:\\Sets\\Gig.SET");

  // Repeated separators, . and .. are folded before storing, and a trailing separator is removed.
  remember("report", (tmp.path().string() + "//Sets/./x/../Gig Report.html"));
  EXPECT_EQ(stored()["report"], sets.string());
  EXPECT_EQ(last_dir("report"), sets.string());
  remember("open", sets.string() + "/", true);
  EXPECT_EQ(stored()["open"], sets.string());

  // Other kinds stay.
  EXPECT_EQ(stored()["set"], "D:\\Sets\\Gig.SET");
}

// A path with no folder part writes nothing: the store folder is never even created.
TEST_F(DialogRecall, remember_of_nothing_stores_nothing) {
  remember("report", "");
  remember("report", "Gig Report.html");
  remember("report", "Gig Report.html", false);
  EXPECT_FALSE(fs::exists(store));
}

// An array stored in place of the map reads as nothing and is replaced by a fresh map holding only
// the new kind.
TEST_F(DialogRecall, remember_replaces_a_stored_value_that_is_no_map) {
  settings::set_value("dialog_dirs", settings::Value::array({"a", "b"}));
  EXPECT_EQ(last_dir("x"), user.string());
  remember("report", (sets / "r.txt").string());
  EXPECT_EQ(stored(), (settings::Value{{"report", sets.string()}}));
}

// The pattern puts the level before the message so the first captured line can be matched by
// prefix. With a file where the store folder belongs, neither remember nor last_dir throws; the
// sink is removed again before its lines are read.
TEST_F(DialogRecall, a_failing_store_counts_as_nothing_remembered) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%l %v");
  auto logger = log::get("vantor.dialog_recall");
  logger->sinks().push_back(sink);

  write_file(store, "a file where the settings folder should be");
  EXPECT_NO_THROW(remember("report", (sets / "r.txt").string()));
  EXPECT_EQ(last_dir("report", sets.string()), sets.string());
  EXPECT_EQ(last_dir("report"), user.string());

  logger->sinks().pop_back();
  const auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("warning Cannot read the remembered folders: ")) << lines[0];
}

// The folder part and a trailing separator are stripped, then only a .SET or .KST extension in any
// case; other extensions, a name that is only the extension, and the root stay.
TEST_F(DialogRecall, set_names) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\Sets\\Gig.SET", "Gig"}, {"D:/Sets/Gig.set/", "Gig"}, {"/home/u/Live.kst", "Live"},
      {"Gig.old", "Gig.old"},       {"", ""},                    {"Gig", "Gig"},
      {".SET", ".SET"},             {"My.Show.SET", "My.Show"},  {"/", "/"},
      {"C:\\Pa\\", "Pa"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(set_name(in), out) << in;
}

// Each run of forbidden characters becomes one underscore and surrounding whitespace is trimmed;
// an empty result becomes NEWSET or the given default, and non-ASCII letters pass through.
TEST_F(DialogRecall, safe_file_names) {
  const std::pair<const char*, const char*> cases[] = {
      {"a::b", "a_b"},           {"/", "_"},          {"   ", "NEWSET"},          {"", "NEWSET"},
      {"a\\/:*?\"<>|b", "a_b"},  {"  Gig ", "Gig"},   {"x?y*z", "x_y_z"},        {"Ünïcode €", "Ünïcode €"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_file_name(in), out) << in;
  EXPECT_EQ(safe_file_name(" \t", "SET"), "SET");
}

// A root path wins over the typed name. Without one the name is trimmed, NewSet stands in when
// empty, the extension is dropped, a colon becomes an underscore and the prefix is added unless
// the name already carries one, as the rows with their own prefix show.
TEST_F(DialogRecall, save_names) {
  struct Case {
    const char* root;
    const char* name;
    const char* out;
  };
  const Case cases[] = {
      {"D:\\Sets\\Gig.SET", "", "Brimlow_Gig"},
      {"D:\\Sets\\Gig.SET", "Other", "Brimlow_Gig"},
      {"", " new set ", "Brimlow_NewSet"},
      {"", "NewSet", "Brimlow_NewSet"},
      {"", "", "Brimlow_NewSet"},
      {"", "brimlow show", "brimlow show"},
      {"", "Cendry_Gig.SET", "Cendry_Gig"},
      {"", "Live: Summer", "Brimlow_Live_ Summer"},
      {"/sets/BRIMLOW.SET", "", "BRIMLOW"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_name(c.root, c.name), c.out) << c.root << " | " << c.name;
}

// A set extension in any case is swapped only for another set extension; any other is kept and the
// new one appended. Trailing separators go first, an empty path stays empty, and a dot in a folder
// name is no extension.
TEST_F(DialogRecall, ensure_ext) {
  struct Case {
    const char* path;
    const char* ext;
    const char* out;
  };
  const Case cases[] = {
      {"Gig", ".SET", "Gig.SET"},          {"Gig.set", ".SET", "Gig.SET"},
      {"Gig.KST", ".SET", "Gig.SET"},      {"Gig.set", ".kst", "Gig.kst"},
      {"Gig.old", ".SET", "Gig.old.SET"},  {"Gig.SET/", ".SET", "Gig.SET"},
      {"Gig.SET\\\\", ".SET", "Gig.SET"},  {"Gig.SET", ".html", "Gig.SET.html"},
      {"", ".SET", ""},                    {".hidden", ".SET", ".hidden.SET"},
      {"D:\\v1.2\\Gig", ".SET", "D:\\v1.2\\Gig.SET"},
      {"/sets.d/Gig", ".KST", "/sets.d/Gig.KST"},
  };
  for (const auto& c : cases) EXPECT_EQ(ensure_ext(c.path, c.ext), c.out) << c.path << " " << c.ext;
}

// The set name is made file-safe, so A:B becomes A_B, and SET stands in when there is no path.
TEST_F(DialogRecall, report_names) {
  EXPECT_EQ(report_name("D:\\Sets\\Gig.SET"), "Gig Report.html");
  EXPECT_EQ(report_name(""), "SET Report.html");
  EXPECT_EQ(report_name("/sets/A:B.SET", ".txt", "Sizes"), "A_B Sizes.txt");
}

}  // namespace
}  // namespace vantor::dialog_recall
