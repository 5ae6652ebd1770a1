#pragma once
// The settings store: one JSON object in "settings.json" in the folder named
// by VANTOR_HOME, else "~/.vantor". Values are JSON (maps, lists, texts,
// numbers, flags) and keep their key order.
//
// Every call reads the file afresh, so a value saved by one process is seen by
// the next call of any other. Writes go through safe_io::atomic_write_bytes.
// A file that cannot be parsed as a JSON object is never overwritten: get
// treats it as empty, and set_value first moves it to a backup beside it
// ("settings.json.<stamp>.bak") before it writes the new file. The other keys of
// a readable file are always kept.
//
// Failures of the file system (the folder is a file, the file is a folder, a
// write fails) throw std::filesystem::filesystem_error; a value that cannot be
// written as JSON (text that is not UTF-8) throws nlohmann::json::exception
// before anything changes. Callers decide what a failure means to them.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor::settings {

using Value = nlohmann::ordered_json;

inline constexpr std::string_view FILE_NAME = "settings.json";

// The user's home folder: HOME, else the password database's entry, else "/".
std::filesystem::path user_home();

// The folder of the settings file: VANTOR_HOME when set and not empty, else
// user_home() / ".vantor". Created on the first write, not here.
std::filesystem::path folder();

// folder() / "settings.json".
std::filesystem::path file_path();

// A copy of the value stored under `key`, or `fallback` when nothing is
// stored (also when the file is missing or cannot be parsed).
Value get(std::string_view key, const Value& fallback = nullptr);

// Stores `value` under `key`, keeping every other key; a later get(key)
// returns an equal value.
void set_value(std::string_view key, const Value& value);

}  // namespace vantor::settings
