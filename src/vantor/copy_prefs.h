#pragma once
// The copy options: the switches that decide which related USER sounds travel
// with entries copied from one SET into another.
//
// A state is an ordered JSON map with exactly fourteen keys in a fixed order:
// eight flags and six maps from a member name to a flag (see DEFAULTS()). Any
// value, stored or edited, becomes a complete state through normalize(). The
// one persisted state lives in the settings store under "copy_prefs".
//
// No operation modifies its argument or DEFAULTS(); every state handed out is a
// new value. load_state and save_state never fail because of the store.

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor::copy_prefs {

using State = nlohmann::ordered_json;

inline constexpr std::string_view SETTINGS_KEY = "copy_prefs";

inline constexpr std::array<std::string_view, 8> STYLE_TRACKS = {"DK",   "PERC", "BASS", "ACC1",
                                                                  "ACC2", "ACC3", "ACC4", "ACC5"};

struct NameLabel {
  std::string_view name;
  std::string_view label;
};

// Style track name -> the label the copy engine uses for that track.
inline constexpr std::array<NameLabel, 8> TRACK_ENGINE = {{{"DK", "DRUM"},
                                                           {"PERC", "PERC"},
                                                           {"BASS", "BASS"},
                                                           {"ACC1", "ACC1"},
                                                           {"ACC2", "ACC2"},
                                                           {"ACC3", "ACC3"},
                                                           {"ACC4", "ACC4"},
                                                           {"ACC5", "ACC5"}}};

inline constexpr std::array<std::string_view, 13> ELEMENTS = {"INTRO1", "INTRO2", "COUNTIN", "VAR1",  "VAR2",
                                                              "VAR3",   "VAR4",   "FILL1",   "FILL2", "BREAK",
                                                              "END1",   "END2",   "END3"};

// Style element name -> its caption in the copy options dialog.
inline constexpr std::array<NameLabel, 13> ELEMENT_LABEL = {{{"INTRO1", "Intro 1"},
                                                             {"INTRO2", "Intro 2"},
                                                             {"COUNTIN", "Count In"},
                                                             {"VAR1", "Var 1"},
                                                             {"VAR2", "Var 2"},
                                                             {"VAR3", "Var 3"},
                                                             {"VAR4", "Var 4"},
                                                             {"FILL1", "Fill 1"},
                                                             {"FILL2", "Fill 2"},
                                                             {"BREAK", "Break"},
                                                             {"END1", "End 1"},
                                                             {"END2", "End 2"},
                                                             {"END3", "End 3"}}};

inline constexpr std::array<std::string_view, 4> PERF_TRACKS = {"UPPER1", "UPPER2", "UPPER3", "LOWER"};

// Keys held, edited and persisted like the others that the copy engine does
// not act on.
inline constexpr std::array<std::string_view, 6> NOT_WIRED = {
    "sts", "pad_sounds", "style_elements", "remap_missing_to_factory", "remap_to_factory", "change_volume_to_zero"};

// The default state, built once on first use.
const State& DEFAULTS();

// Truthiness of a stored value: null, false, zero, "" and an empty list or map
// are off; everything else (any non-empty text too) is on.
bool truthy(const nlohmann::ordered_json& value);

// A complete state: DEFAULTS() with the flags and map members that `data`
// names overwritten by their truthiness. Keys and members that DEFAULTS() lacks
// are dropped; a map key given a non-map keeps its default map. Key and member
// order is always that of DEFAULTS(). Accepts any value.
State normalize(const nlohmann::ordered_json& data);

// The persisted state, normalised; DEFAULTS() when nothing is stored or the
// store fails.
State load_state();

// Normalises `state`, hands it to the store (a failing store is ignored) and
// returns the normalised state.
State save_state(const nlohmann::ordered_json& state);

// The state the copy engine must see: normalize(state) (of load_state() when
// `state` is none), and with the master switch `auto_related` off, a copy with
// every flag and every map member off.
State effective(const std::optional<State>& state = std::nullopt);
State effective_state(const std::optional<State>& state = std::nullopt);

// Whether the sound of the style track the copy engine calls `engine_label`
// may be copied (case-insensitive; "DRUM" stands for DK). Reads `state` as it
// is; none or an empty map stands for DEFAULTS(). Labels that are no style
// track are allowed unless the master switch is off.
bool track_allowed(const std::optional<State>& state, std::string_view engine_label);

// The same for a performance's keyboard track; spaces in the label are
// ignored ("UPPER 1" is UPPER1).
bool perf_allowed(const std::optional<State>& state, std::string_view engine_label);

}  // namespace vantor::copy_prefs
