/*
 * Remembers the last folder used by each kind of file dialog, as one map in the settings store
 * under SETTINGS_KEY, and derives file names for SET files. The splitting helpers treat '/' and
 * '\\' alike, while normalise splits only on '/'. last_dir reads the stored folder and walks up to
 * the nearest folder that exists, then tries the fallback, then the user's home. remember
 * normalises a path and writes its folder back into the whole map. The name helpers strip
 * .SET/.KST extensions, replace characters forbidden in file names, add a prefix and build report
 * names.
 */
#include "vantor/dialog_recall.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "vantor/log.h"
#include "vantor/settings.h"
#include "vantor/text.h"

namespace vantor::dialog_recall {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

size_t last_sep(std::string_view s) { return s.find_last_of("/\\"); }

std::string_view strip_trailing_seps(std::string_view s) {
  while (!s.empty() && is_sep(s.back())) s.remove_suffix(1);
  return s;
}

// The last component (after the last separator of either kind).
std::string_view last_component(std::string_view s) {
  const size_t i = last_sep(s);
  return i == std::string_view::npos ? s : s.substr(i + 1);
}

// The path without its last component, trailing separators removed; a root
// stays itself, a bare name gives "".
std::string_view folder_part(std::string_view s) {
  const size_t i = last_sep(s);
  if (i == std::string_view::npos) return {};
  const std::string_view head = s.substr(0, i + 1);
  const std::string_view stripped = strip_trailing_seps(head);
  // Examples: "/x" gives "/", "a/b/" gives "a/b" and "x" gives "".
  return stripped.empty() ? head : stripped;
}

// Stem and extension at the last dot of the last component; dots that only
// lead the name start no extension.
std::pair<std::string_view, std::string_view> split_ext(std::string_view s) {
  const size_t sep = last_sep(s);
  const size_t dot = s.rfind('.');
  const size_t start = sep == std::string_view::npos ? 0 : sep + 1;
  if (dot == std::string_view::npos || dot < start) return {s, {}};
  // Example: "a.tar.set" splits into "a.tar" and ".set". ".bashrc" has only leading dots before
  // its dot, so it keeps no extension.
  for (size_t i = start; i < dot; ++i)
    if (s[i] != '.') return {s.substr(0, dot), s.substr(dot)};
  return {s, {}};
}

bool is_set_ext(std::string_view ext) {
  const std::string up = text::upper(ext);
  return up == ".SET" || up == ".KST";
}

// Redundant separators and "." and ".." folded, in this platform's form.
std::string normalise(std::string_view p) {
  // Example: "a/./b/../c//" gives "a/c", and "/../x" gives "/x" because ".." at the root is
  // dropped. "../x" stays as it is, and an empty result becomes ".". Backslashes are not
  // separators here.
  const bool absolute = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    const size_t j = std::min(p.find('/', i), p.size());
    const std::string_view part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the previous real part; in a relative path, stacked ".." parts are kept.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool is_folder(std::string_view p) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as no folder instead of
  // throwing.
  return std::filesystem::is_directory(std::filesystem::path(p), ec);
}

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.dialog_recall"); }

// The remembered folders; a stored value that is no map counts as none.
settings::Value dirs() {
  settings::Value v = settings::get(SETTINGS_KEY, settings::Value::object());
  if (v.is_object()) return v;
  return settings::Value::object();
}

}  // namespace

std::string last_dir(std::string_view kind, std::string_view fallback) {
  std::string d;
  try {
    const settings::Value m = dirs();
    const auto it = m.find(std::string(kind));
    // A stored value that is not text is ignored.
    if (it != m.end() && it->is_string()) d = it->get<std::string>();
  } catch (const std::exception& e) {
    logger()->warn("Cannot read the remembered folders: {}", e.what());
  }
  // Example: "/music/sets/old" missing gives "/music/sets", and so on upward. At a root,
  // folder_part returns the same string, which clears d and stops the loop; a bare name becomes
  // "".
  while (!d.empty() && !is_folder(d)) {
    std::string parent(folder_part(d));
    if (parent == d) {
      d.clear();
      break;
    }
    d = std::move(parent);
  }
  if (!d.empty()) return d;
  if (!fallback.empty() && is_folder(fallback)) return std::string(fallback);
  return settings::user_home().string();
}

void remember(std::string_view kind, std::string_view path, bool is_dir) {
  if (path.empty()) return;
  const std::string p = normalise(path);
  // A bare file name such as "song.set" has no folder part, so nothing is stored.
  const std::string folder = is_dir ? p : std::string(folder_part(p));
  if (folder.empty()) return;
  try {
    // Read-modify-write of the whole map, so the other kinds' folders are kept.
    settings::Value m = dirs();
    m[std::string(kind)] = folder;
    settings::set_value(SETTINGS_KEY, m);
  } catch (const std::exception&) {
    // Nothing is remembered this time; the dialog itself worked.
  }
}

std::string set_name(std::string_view root_or_name) {
  std::string_view b = last_component(strip_trailing_seps(root_or_name));
  // A string of nothing but separators leaves b empty, and the original string is used.
  if (b.empty()) b = root_or_name;
  const auto [stem, ext] = split_ext(b);
  // Only .SET or .KST, in any case, is removed: "C:\\sets\\My.SET\\" gives "My", and "song.txt"
  // stays whole.
  return std::string(is_set_ext(ext) ? stem : b);
}

std::string safe_file_name(std::string_view name, std::string_view fallback) {
  static constexpr std::string_view BAD = "\\/:*?\"<>|";
  std::string out;
  out.reserve(name.size());
  bool in_run = false;
  for (char c : name) {
    // A run of forbidden characters becomes one '_': "a:/b" gives "a_b". The result is trimmed
    // afterwards and replaced by the fallback if empty.
    if (BAD.find(c) != std::string_view::npos) {
      if (!in_run) out += '_';
      in_run = true;
    } else {
      out += c;
      in_run = false;
    }
  }
  out = text::trim(out);
  return out.empty() ? std::string(fallback) : out;
}

std::string save_name(std::string_view root, std::string_view name) {
  // The root's name wins. Otherwise `name` is used unless, trimmed and uppercased, it is the
  // placeholder "NEW SET" or "NEWSET", which falls through to "NewSet". The prefix is added unless
  // the name already starts with one of the two checked prefixes, ignoring case.
  std::string n = root.empty() ? std::string() : set_name(root);
  if (n.empty()) {
    const std::string t = text::upper(text::trim(name));
    if (!t.empty() && t != "NEW SET" && t != "NEWSET") n = set_name(name);
  }
  std::string base = safe_file_name(n, "NewSet");
  const std::string up = text::upper(base);
  if (up.starts_with("BRIMLOW") || up.starts_with("CENDRY")) return base;
  return "Brimlow_" + base;
}

std::string ensure_ext(std::string_view path, std::string_view ext) {
  if (path.empty()) return std::string(path);
  const std::string_view p = strip_trailing_seps(path);
  const auto [stem, current] = split_ext(p);
  // The same extension in another case takes `ext`'s spelling ("a.set" gives "a.SET"), and .SET
  // and .KST replace each other. Any other name gets `ext` appended: "a.txt" gives "a.txt.SET".
  if (text::upper(current) == text::upper(ext)) return std::string(stem) + std::string(ext);
  if (is_set_ext(current) && is_set_ext(ext)) return std::string(stem) + std::string(ext);
  return std::string(p) + std::string(ext);
}

std::string report_name(std::string_view root_or_name, std::string_view ext, std::string_view suffix) {
  // Example: "/x/My.SET" with ".txt" and "report" gives "My report.txt".
  return safe_file_name(set_name(root_or_name), "SET") + " " + std::string(suffix) + std::string(ext);
}

}  // namespace vantor::dialog_recall
