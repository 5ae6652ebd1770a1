/*
 * Keeps the copy options as ordered JSON. The defaults are built once, and normalize copies them
 * and overwrites only keys and members they already have with truthy values, so the key set and
 * order always come from DEFAULTS(). load_state and save_state pass through the settings store and
 * swallow its exceptions. effective turns everything off when auto_related is false. The track
 * tests instead read the caller's state without normalising it, count missing entries as on, and
 * refuse every track when the master switch is off.
 */
#include "vantor/copy_prefs.h"

#include <algorithm>
#include <exception>
#include <string>

#include "vantor/settings.h"
#include "vantor/text.h"

namespace vantor::copy_prefs {

namespace {

template <size_t N>
State all_members(const std::array<std::string_view, N>& names, bool on) {
  State m = State::object();
  // Duplicate names would collapse into one key.
  for (auto name : names) m[std::string(name)] = on;
  return m;
}

State build_defaults() {
  static constexpr std::array<std::string_view, 3> CATEGORIES = {"STY", "PRF", "PAD"};
  static constexpr std::array<std::string_view, 4> STS = {"STS1", "STS2", "STS3", "STS4"};
  static constexpr std::array<std::string_view, 4> PADS = {"PAD1", "PAD2", "PAD3", "PAD4"};
  // Insertion order here becomes the key order of every normalised state.
  State s = State::object();
  s["auto_related"] = true;
  s["categories"] = all_members(CATEGORIES, true);
  s["style_tracks"] = all_members(STYLE_TRACKS, true);
  s["style_elements"] = all_members(ELEMENTS, true);
  s["sts"] = all_members(STS, false);
  s["pad_sounds"] = all_members(PADS, false);
  s["perf_tracks"] = all_members(PERF_TRACKS, true);
  s["do_not_muted"] = true;
  s["do_not_zero_volume"] = false;
  s["do_not_empty_track"] = false;
  s["remap_missing_to_factory"] = false;
  s["remap_to_factory"] = false;
  s["change_volume_to_zero"] = false;
  s["duplicate_remap"] = true;
  return s;
}

// The state to read in the track tests: `state` itself, DEFAULTS() for none
// or an empty map.
const State& subject(const std::optional<State>& state) {
  // A non-null value that is not a map is returned as is; member_on and master_off then read it as
  // everything on.
  if (!state || (state->is_object() && state->empty())) return DEFAULTS();
  return *state;
}

// The member `lab` of the map under `key` of `s`; a missing member, or a
// missing or non-map `key`, counts as on.
bool member_on(const State& s, const char* key, const std::string& lab) {
  if (!s.is_object()) return true;
  const auto tracks = s.find(key);
  if (tracks == s.end() || !tracks->is_object()) return true;
  const auto it = tracks->find(lab);
  // Example: with {"style_tracks": {"BASS": 0}}, BASS is off, while ACC1, being missing, is on.
  return it == tracks->end() || truthy(*it);
}

bool master_off(const State& s) {
  if (!s.is_object()) return false;
  const auto it = s.find("auto_related");
  // Only a present, falsy auto_related turns everything off; a missing one counts as on.
  return it != s.end() && !truthy(*it);
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, const std::string& lab) {
  return std::find(names.begin(), names.end(), lab) != names.end();
}

}  // namespace

const State& DEFAULTS() {
  // A function-local static, so it is built on the first call and initialised only once even with
  // concurrent callers.
  static const State defaults = build_defaults();
  return defaults;
}

bool truthy(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return false;
    case nlohmann::json::value_t::boolean:
      return v.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return v.get<int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
      return v.get<uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
      return v.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
      return !v.empty();
  }
  return false;
}

State normalize(const nlohmann::ordered_json& data) {
  State st = DEFAULTS();
  if (!data.is_object()) return st;
  // Example: {"auto_related": 0, "categories": {"STY": false, "XYZ": 1}, "foo": 1} sets
  // auto_related and categories.STY to false and drops XYZ and foo.
  for (const auto& [key, value] : data.items()) {
    const auto slot = st.find(key);
    if (slot == st.end()) continue;
    if (slot->is_object()) {
      if (!value.is_object()) continue;
      for (const auto& [member, flag] : value.items()) {
        const auto m = slot->find(member);
        if (m != slot->end()) *m = truthy(flag);
      }
    } else {
      *slot = truthy(value);
    }
  }
  return st;
}

State load_state() {
  try {
    // A missing entry comes back as null, and normalize(null) yields the defaults. Any exception
    // from the store or from normalising also falls back to the defaults.
    return normalize(settings::get(SETTINGS_KEY, nullptr));
  } catch (const std::exception&) {
    return DEFAULTS();
  }
}

State save_state(const nlohmann::ordered_json& state) {
  State st = normalize(state);
  try {
    settings::set_value(SETTINGS_KEY, st);
  } catch (const std::exception&) {
    // Not persisted; the caller still works with the normalised state.
  }
  return st;
}

State effective(const std::optional<State>& state) {
  State st = state ? normalize(*state) : normalize(load_state());
  // The key always exists after normalize, so operator[] adds nothing here.
  if (truthy(st["auto_related"])) return st;
  for (auto& [key, value] : st.items()) {
    if (value.is_object()) {
      for (auto& [member, flag] : value.items()) flag = false;
    } else {
      value = false;
    }
  }
  return st;
}

State effective_state(const std::optional<State>& state) { return effective(state); }

bool track_allowed(const std::optional<State>& state, std::string_view engine_label) {
  std::string lab = text::upper(engine_label);
  // "drum" becomes "DRUM", which maps to DK.
  if (lab == "DRUM") lab = "DK";
  const State& s = subject(state);
  if (master_off(s)) return false;
  // Labels that are not style tracks are allowed.
  if (!listed(STYLE_TRACKS, lab)) return true;
  return member_on(s, "style_tracks", lab);
}

bool perf_allowed(const std::optional<State>& state, std::string_view engine_label) {
  std::string lab = text::upper(engine_label);
  // "Upper 1" becomes "UPPER1".
  std::erase(lab, ' ');
  const State& s = subject(state);
  if (master_off(s)) return false;
  if (!listed(PERF_TRACKS, lab)) return true;
  return member_on(s, "perf_tracks", lab);
}

}  // namespace vantor::copy_prefs
