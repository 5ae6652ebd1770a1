#pragma once
// Starting folders and proposed file names for the open, save and report
// dialogs.
//
// The last folder per dialog kind is kept in the settings store under
// "dialog_dirs" (a map from kind to folder). last_dir always gives a folder
// that can be offered to a dialog, remember never fails, and the name
// functions work on text alone. Both "/" and "\" separate path components in
// the name functions, so SET paths written on Windows split as expected.

#include <string>
#include <string_view>

namespace vantor::dialog_recall {

inline constexpr std::string_view SETTINGS_KEY = "dialog_dirs";

// The folder to open a dialog of `kind` in: the remembered folder, else its
// nearest existing ancestor, else `fallback` when it is an existing folder,
// else the user's home folder. Only reads; a store that cannot be read counts
// as nothing remembered (logged as a warning).
std::string last_dir(std::string_view kind, std::string_view fallback = "");

// Remembers the folder of `path` (the path itself when `is_dir`) for `kind`,
// in normalised form. An empty path, or a bare file name, stores nothing.
// Failures of the store are ignored.
void remember(std::string_view kind, std::string_view path, bool is_dir = false);

// A SET's name from its folder or name: the last component without a ".SET"
// or ".KST" extension (any letter case); trailing separators are ignored.
std::string set_name(std::string_view root_or_name);

// `name` with every run of \ / : * ? " < > | turned into one "_" and outer
// white space removed; `fallback` when nothing is left.
std::string safe_file_name(std::string_view name, std::string_view fallback = "NEWSET");

// The proposed Save As name: "Brimlow_" + the SET's name (from `root`, else
// from `name` unless that is a "NEW SET" placeholder, else "NewSet"), without a
// second prefix when the name already starts with "Brimlow" or "Cendry".
std::string save_name(std::string_view root, std::string_view name);

// `path` (trailing separators removed) with the extension `ext`: an equal
// extension in another letter case is replaced, ".SET" and ".KST" replace each
// other, any other extension stays and `ext` is appended. "" stays "".
std::string ensure_ext(std::string_view path, std::string_view ext);

// The proposed report name: "<SET name> <suffix><ext>" ("Gig Report.html").
std::string report_name(std::string_view root_or_name, std::string_view ext = ".html",
                        std::string_view suffix = "Report");

}  // namespace vantor::dialog_recall
