/*
 * Tests the JSON settings store against a real temporary folder. The fixture points VANTOR_HOME at
 * a store folder that does not exist yet. Each test drives get and set_value, then inspects the
 * files left on disk. The cases cover where the file is looked up, defaults when nothing is
 * stored, round trips that keep key order, sharing between processes through a helper program,
 * corrupt files kept as a .bak copy, unreachable paths that throw, and values that cannot be
 * encoded.
 */
#include "vantor/settings.h"

#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "persist_helper.h"
#include "support/testing.h"

namespace vantor::settings {
namespace {

namespace fs = std::filesystem;
using vantor::testing::read_file;
using vantor::testing::ScopedEnv;
using vantor::testing::TempDir;
using vantor::testing::write_file;

// Lists the entry names in dir, sorted so the result can be compared with a fixed vector whatever
// order the directory iterator gives.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Members are initialised in declaration order, so home can derive from tmp and env can use home;
// the store folder itself is never created here, which the nothing-stored test relies on.
class Settings : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "store";
  ScopedEnv env{"VANTOR_HOME", home.string()};
};

TEST_F(Settings, the_file_lives_in_vantor_home_else_in_the_user_home) {
  EXPECT_EQ(file_path(), home / "settings.json");
  {
    // An empty VANTOR_HOME is expected to count as unset, so the folder falls back to .vantor
    // under HOME.
    ScopedEnv unset("VANTOR_HOME", "");
    ScopedEnv user("HOME", (tmp / "user").string());
    EXPECT_EQ(folder(), tmp / "user" / ".vantor");
    EXPECT_EQ(user_home(), tmp / "user");
  }
}

TEST_F(Settings, nothing_stored_gives_the_default_and_creates_nothing) {
  EXPECT_EQ(get("language"), nullptr);
  EXPECT_EQ(get("language", "en"), "en");
  // A read, even with a default, must not create the store folder.
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(Settings, values_round_trip_with_their_key_order_and_other_keys_stay) {
  // The value mixes every JSON kind and a non-ASCII string, with keys out of alphabetical order (z
  // before a, y before b), so a store that sorted keys would fail the dump comparison below.
  const Value value = Value::parse(R"({"z": [1, 2.5, "drei", true, null], "a": {"y": false, "b": "€"}})");
  set_value("language", "de");
  set_value("copy_prefs", value);
  set_value("dialog_dirs", Value::object());

  EXPECT_EQ(get("language"), "de");
  const Value back = get("copy_prefs");
  EXPECT_EQ(back, value);
  EXPECT_EQ(back.dump(), value.dump());  // same key order
  // A stored value wins over the default even when the default is of another type.
  EXPECT_EQ(get("dialog_dirs", 1), Value::object());

  // What get hands out is a copy.
  Value changed = get("copy_prefs");
  changed["z"] = 0;
  EXPECT_EQ(get("copy_prefs"), value);

  // Rewriting one key keeps the others, and no temporary or backup file is left beside
  // settings.json.
  set_value("language", "it");
  EXPECT_EQ(get("copy_prefs"), value);
  EXPECT_EQ(names_in(home), std::vector<std::string>{"settings.json"});
}

TEST_F(Settings, a_value_saved_by_one_process_is_read_by_another) {
  {
    // The block ends only after the writer process has exited with status 0, so its value is on
    // disk before this process reads it.
    vantor::testing::Helper writer({"settings-set", "dialog_dirs", R"({"report": "/srv/sets"})"});
    const int status = writer.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(get("dialog_dirs"), Value::parse(R"({"report": "/srv/sets"})"));

  set_value("language", "fr");
  vantor::testing::Helper reader({"settings-get", "language"});
  // The reader prints the value as JSON text, so the string comes back quoted.
  EXPECT_EQ(reader.line(), R"("fr")");
  EXPECT_EQ(reader.wait(), 0);
}

TEST_F(Settings, a_corrupt_file_gives_defaults_and_is_set_aside_before_a_write) {
  // Truncated JSON, an array, a bare string, an empty file and bytes that are not valid UTF-8 all
  // count as corrupt.
  const std::string contents[] = {"{\"language\": \"de\"", "[1, 2]", "\"text\"", "", "\xff\xfe{}"};
  for (const auto& bad : contents) {
    SCOPED_TRACE(bad);
    // Each round starts from an empty store, so the folder listing below sees only this round's
    // files.
    fs::remove_all(home);
    write_file(file_path(), bad);

    EXPECT_EQ(get("language", "en"), "en");
    EXPECT_EQ(read_file(file_path()), bad);  // reading never rewrites it

    // The first write moves the corrupt file to a settings.json.*.bak name and then writes a fresh
    // object holding only the new key.
    set_value("language", "nl");
    EXPECT_EQ(get("language"), "nl");
    const auto names = names_in(home);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "settings.json");
    // settings.json is a prefix of the backup name, so after sorting it is always at index 0 and
    // the backup at index 1.
    EXPECT_TRUE(names[1].starts_with("settings.json.") && names[1].ends_with(".bak")) << names[1];
    EXPECT_EQ(read_file(home / names[1]), bad);
    EXPECT_EQ(Value::parse(read_file(file_path())), Value::parse(R"({"language": "nl"})"));
  }
}

TEST_F(Settings, a_store_that_cannot_be_reached_fails_and_changes_nothing) {
  // The settings file is a folder.
  write_file(file_path() / "keep", "kept");
  EXPECT_THROW(get("language"), fs::filesystem_error);
  EXPECT_THROW(set_value("language", "de"), fs::filesystem_error);
  EXPECT_EQ(read_file(file_path() / "keep"), "kept");

  // The settings folder is a file.
  fs::remove_all(home);
  write_file(home, "not a folder");
  EXPECT_THROW(get("language"), fs::filesystem_error);
  EXPECT_THROW(set_value("language", "de"), fs::filesystem_error);
  EXPECT_EQ(read_file(home), "not a folder");
}

TEST_F(Settings, a_value_that_is_no_valid_json_text_changes_nothing) {
  set_value("language", "de");
  const std::string before = read_file(file_path());
  // The string holds a byte that is not valid UTF-8, so the JSON library throws while encoding and
  // the file written before is left as it was.
  EXPECT_THROW(set_value("name", std::string("bad \xff byte")), nlohmann::json::exception);
  EXPECT_EQ(read_file(file_path()), before);
}

}  // namespace
}  // namespace vantor::settings
