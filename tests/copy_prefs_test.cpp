/*
 * Exercises the copy preferences State: its fourteen default keys, the truthiness rule for stored
 * values, normalize, persistence under the copy_prefs settings entry, the master switch in
 * effective, and the per-track tests. The fixture points VANTOR_HOME at a temporary store, so each
 * test starts with nothing saved. Results of load_state and save_state are expected in normalize's
 * exact shape: default key order and known members only.
 */
#include "vantor/copy_prefs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persist_helper.h"
#include "support/testing.h"
#include "vantor/settings.h"

namespace vantor::copy_prefs {
namespace {

namespace fs = std::filesystem;
using vantor::testing::ScopedEnv;
using vantor::testing::TempDir;
using vantor::testing::write_file;

State js(const char* text) { return State::parse(text); }

// Collects top-level keys in iteration order, so tests compare the order a State keeps and not
// only which keys it has.
std::vector<std::string> keys_of(const State& s) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  return keys;
}

const std::vector<std::string> KEY_ORDER = {
    "auto_related",     "categories",         "style_tracks",       "style_elements",
    "sts",              "pad_sounds",         "perf_tracks",        "do_not_muted",
    "do_not_zero_volume", "do_not_empty_track", "remap_missing_to_factory", "remap_to_factory",
    "change_volume_to_zero", "duplicate_remap"};

// Members initialise in declaration order, so tmp exists before env builds its path from it, and
// on teardown the variable is restored before the folder goes.
class CopyPrefs : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv env{"VANTOR_HOME", (tmp / "store").string()};
};

TEST_F(CopyPrefs, defaults_have_fourteen_keys_in_order) {
  const State& d = DEFAULTS();
  EXPECT_EQ(keys_of(d), KEY_ORDER);
  EXPECT_EQ(d["categories"].dump(), R"({"STY":true,"PRF":true,"PAD":true})");
  EXPECT_EQ(d["style_tracks"].dump(),
            R"({"DK":true,"PERC":true,"BASS":true,"ACC1":true,"ACC2":true,"ACC3":true,"ACC4":true,"ACC5":true})");
  EXPECT_EQ(keys_of(d["style_elements"]), std::vector<std::string>(ELEMENTS.begin(), ELEMENTS.end()));
  EXPECT_EQ(d["sts"].dump(), R"({"STS1":false,"STS2":false,"STS3":false,"STS4":false})");
  EXPECT_EQ(d["pad_sounds"].dump(), R"({"PAD1":false,"PAD2":false,"PAD3":false,"PAD4":false})");
  EXPECT_EQ(d["perf_tracks"].dump(), R"({"UPPER1":true,"UPPER2":true,"UPPER3":true,"LOWER":true})");
  const std::vector<std::pair<const char*, bool>> flags = {
      {"auto_related", true},      {"do_not_muted", true},          {"do_not_zero_volume", false},
      {"do_not_empty_track", false}, {"remap_missing_to_factory", false}, {"remap_to_factory", false},
      {"change_volume_to_zero", false}, {"duplicate_remap", true}};
  for (const auto& [key, on] : flags) EXPECT_EQ(d[key], on) << key;
}

// Truthiness goes by type, not by parsing text: null, false, zero, the empty string and empty
// arrays or maps are off, anything else is on, so the strings 0, false and off all count as on.
// The second check shows normalize applies the same rule to a flag.
TEST_F(CopyPrefs, truthiness_of_stored_values) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"null", false}, {"false", false}, {"0", false},     {"0.0", false}, {"\"\"", false}, {"[]", false},
      {"{}", false},   {"true", true},   {"-1", true},     {"0.5", true},  {"\"0\"", true}, {"\"false\"", true},
      {"\"off\"", true}, {"[0]", true},  {"{\"a\": 0}", true}};
  for (const auto& [value, on] : cases) {
    EXPECT_EQ(truthy(js(value)), on) << value;
    EXPECT_EQ(normalize(js((std::string(R"({"do_not_zero_volume": )") + value + "}").c_str()))["do_not_zero_volume"],
              on)
        << value;
  }
}

TEST_F(CopyPrefs, normalize_rebuilds_a_complete_state) {
  for (const char* junk : {"null", "\"text\"", "[1, 2]", "3", "true"}) EXPECT_EQ(normalize(js(junk)), DEFAULTS()) << junk;

  // A zero master switch reads as off; setting it back then equals DEFAULTS, so normalize changed
  // no other key.
  State master_off = normalize(js(R"({"auto_related": 0})"));
  EXPECT_EQ(master_off["auto_related"], false);
  master_off["auto_related"] = true;
  EXPECT_EQ(master_off, DEFAULTS());

  // Maps merge member by member: STY 0 turns off, the unknown PCG is dropped and the missing PRF
  // and PAD keep their defaults.
  const State cats = normalize(js(R"({"categories": {"STY": 0, "PCG": 1}})"));
  EXPECT_EQ(cats["categories"].dump(), R"({"STY":false,"PRF":true,"PAD":true})");

  // A map key given a non-map value gets its whole default map back rather than a merge.
  for (const char* not_a_map : {"true", "[\"STY\"]", "0"})
    EXPECT_EQ(normalize(js((std::string(R"({"categories": )") + not_a_map + "}").c_str()))["categories"],
              DEFAULTS()["categories"])
        << not_a_map;

  // Flags take truthiness even from maps: a non-empty map is on, an empty one off; likewise the
  // string no turns STS1 on.
  EXPECT_EQ(normalize(js(R"({"do_not_muted": {"x": 1}})"))["do_not_muted"], true);
  EXPECT_EQ(normalize(js(R"({"do_not_muted": {}})"))["do_not_muted"], false);
  EXPECT_EQ(normalize(js(R"({"sts": {"STS1": "no"}})"))["sts"]["STS1"], true);

  const State extra = normalize(js(R"({"colour": "red", "sts": {"STS9": true, "STS2": 1}})"));
  EXPECT_EQ(keys_of(extra), KEY_ORDER);
  EXPECT_EQ(extra["sts"].dump(), R"({"STS1":false,"STS2":true,"STS3":false,"STS4":false})");
}

TEST_F(CopyPrefs, normalize_keeps_the_default_order_and_leaves_its_input_alone) {
  const State input = js(R"({"duplicate_remap": false, "perf_tracks": {"LOWER": 0, "UPPER1": 0},
                             "auto_related": true, "categories": {"PAD": 0}})");
  const State copy = input;
  State st = normalize(input);
  EXPECT_EQ(keys_of(st), KEY_ORDER);
  EXPECT_EQ(st["perf_tracks"].dump(), R"({"UPPER1":false,"UPPER2":true,"UPPER3":true,"LOWER":false})");
  EXPECT_EQ(st["duplicate_remap"], false);
  EXPECT_EQ(input, copy);

  // Editing a nested member of the result leaves DEFAULTS unchanged, so the two share no storage.
  st["categories"]["STY"] = false;
  EXPECT_EQ(DEFAULTS()["categories"]["STY"], true);
}

TEST_F(CopyPrefs, the_state_persists_under_copy_prefs) {
  EXPECT_EQ(load_state(), DEFAULTS());

  // save_state normalizes before storing and returns what it stored: the junk key is removed and
  // the empty string turns auto_related off.
  const State saved = save_state(js(R"({"pad_sounds": {"PAD3": 1}, "junk": 1, "auto_related": ""})"));
  EXPECT_EQ(keys_of(saved), KEY_ORDER);
  EXPECT_EQ(saved["auto_related"], false);
  EXPECT_EQ(settings::get("copy_prefs"), saved);
  EXPECT_EQ(load_state(), saved);

  // Whatever is stored is normalized on load: a non-map gives DEFAULTS and a partial map is
  // completed.
  settings::set_value("copy_prefs", "not a map");
  EXPECT_EQ(load_state(), DEFAULTS());
  settings::set_value("copy_prefs", js(R"({"do_not_empty_track": 1})"));
  EXPECT_EQ(load_state()["do_not_empty_track"], true);
}

TEST_F(CopyPrefs, a_failing_store_never_fails_load_or_save) {
  // A plain file where the store folder belongs makes the settings unreachable; load_state then
  // falls back to DEFAULTS and save_state still returns the normalized state without throwing.
  write_file(tmp / "store", "a file where the settings folder should be");
  EXPECT_EQ(load_state(), DEFAULTS());
  State st;
  EXPECT_NO_THROW(st = save_state(js(R"({"auto_related": false})")));
  EXPECT_EQ(st["auto_related"], false);
  EXPECT_EQ(keys_of(st), KEY_ORDER);
  EXPECT_NO_THROW(effective());
}

TEST_F(CopyPrefs, effective_switches_everything_off_under_the_master_switch) {
  const State on = normalize(js(R"({"sts": {"STS2": 1}})"));
  EXPECT_EQ(effective(on), on);

  State off = normalize(js(R"({"auto_related": false, "sts": {"STS2": 1}, "duplicate_remap": true})"));
  const State before = off;
  const State eff = effective(off);
  EXPECT_EQ(off, before);
  EXPECT_EQ(keys_of(eff), KEY_ORDER);
  // With the switch off, every flag and every member of every map is false, while keys and members
  // keep the default order.
  for (const auto& [key, value] : eff.items()) {
    if (value.is_object()) {
      EXPECT_EQ(keys_of(value), keys_of(DEFAULTS()[key])) << key;
      for (const auto& [member, flag] : value.items()) EXPECT_EQ(flag, false) << key << "." << member;
    } else {
      EXPECT_EQ(value, false) << key;
    }
  }
  EXPECT_EQ(effective_state(off), eff);

  // With none, the persisted state is read; the stored values survive.
  save_state(off);
  EXPECT_EQ(effective(), eff);
  // effective never writes back: the stored state still holds the values from before.
  EXPECT_EQ(load_state(), before);
}

// Both tests read the state as given, without normalizing: no state, an empty map or an empty
// style_tracks map allows any label, and an off master switch refuses every label, even unknown
// ones such as KEYS. Matching ignores case and drum matches DK. Style labels keep their spaces, so
// ACC 1 misses ACC1 and is allowed, whereas performance labels drop them: UPPER 1 and upper1 both
// hit UPPER1.
TEST_F(CopyPrefs, track_tests_read_the_state_as_given) {
  const State dk_off = js(R"({"style_tracks": {"DK": false}})");
  const State master_off = js(R"({"auto_related": false})");
  const State master_on = js(R"({"auto_related": true})");
  const State acc1_off = js(R"({"style_tracks": {"ACC1": 0}})");
  struct Case {
    std::optional<State> state;
    const char* label;
    bool allowed;
  };
  const Case style[] = {
      {std::nullopt, "DRUM", true}, {dk_off, "drum", false},    {dk_off, "DK", false},
      {dk_off, "BASS", true},       {master_off, "KEYS", false}, {master_off, "BASS", false},
      {master_on, "KEYS", true},    {master_on, "", true},       {acc1_off, "ACC 1", true},
      {acc1_off, "acc1", false},    {State::object(), "DK", true}, {js(R"({"style_tracks": {}})"), "DK", true},
  };
  for (const auto& c : style)
    EXPECT_EQ(track_allowed(c.state, c.label), c.allowed) << (c.state ? c.state->dump() : "none") << " " << c.label;

  const State upper1_off = js(R"({"perf_tracks": {"UPPER1": false}})");
  const Case perf[] = {
      {upper1_off, "UPPER 1", false}, {upper1_off, "upper1", false}, {upper1_off, "LOWER", true},
      {master_on, "LOWER", true},     {master_off, "LOWER", false},  {std::nullopt, "UPPER 2", true},
      {upper1_off, "DRUM", true},
  };
  for (const auto& c : perf)
    EXPECT_EQ(perf_allowed(c.state, c.label), c.allowed) << (c.state ? c.state->dump() : "none") << " " << c.label;
}

}  // namespace
}  // namespace vantor::copy_prefs
