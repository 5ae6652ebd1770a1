#include "vantor/formats/set_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <ranges>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantor/bytes.h"
#include "vantor/formats/korf.h"
#include "vantor/layouts.h"
#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/numeric.h"
#include "vantor/operations.h"
#include "vantor/safe_io.h"
#include "vantor/text.h"

namespace vantor::formats::set_reader {

namespace fs = std::filesystem;
using operations::OperationError;
using set_store::BankFile;
using set_store::Bytes;
using set_store::Chunk;
using set_store::Entry;
using set_store::SampleFile;
using set_store::SetStore;

namespace {

auto logger() { return log::get("vantor.formats.set_reader"); }

struct CategoryFolder {
  std::string_view cat;
  std::string_view folder;
  std::array<std::string_view, 2> exts;  // "" for none
};

constexpr std::array<CategoryFolder, 4> kCategoryFolders{{
    {"STY", "STYLE", {".STY", ".STG"}},
    {"PRF", "PERFORM", {".PRF", ".KSC"}},
    {"PAD", "PAD", {".PAD", ".PDC"}},
    {"PCG", "SOUND", {".PCG", ""}},
}};

struct SampleFolder {
  std::string_view folder;
  std::string_view kind;
};

constexpr std::array<SampleFolder, 2> kSampleFolders{{{"MULTISMP", "KMP"}, {"PCM", "PCM"}}};

constexpr std::string_view kPa5x = "PA5X";

std::string upper(std::string_view s) { return text::ascii_upper(s); }

// The extension of a file name, from its last "." on ("" for none; a name of
// only dots before that "." has none, like ".PCG").
std::string_view extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
  return name.substr(dot);
}

std::string strip_trailing_separators(std::string text) {
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

// One item of a folder listing.
struct Listed {
  std::string name;
  fs::path path;
  bool dir = false;
  bool file = false;
};

// The folder's items, ordered by name case-blind, then byte by byte. Items
// whose type cannot be read count as neither folder nor file.
std::vector<Listed> list_folder(const fs::path& folder, std::error_code& ec) {
  // Each item with its name in capitals, made once rather than in every
  // comparison of the sort.
  std::vector<std::pair<std::string, Listed>> keyed;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The type the listing gave, where it gave one; a link (or a name of
    // unknown type) is looked up, and followed, as a status would.
    std::error_code dir_ec, file_ec;
    const bool is_dir = it->is_directory(dir_ec);
    const bool is_file = !dir_ec && !is_dir && it->is_regular_file(file_ec);
    std::string name = it->path().filename().string();
    std::string key = upper(name);
    keyed.emplace_back(std::move(key), Listed{.name = std::move(name),
                                              .path = it->path(),
                                              .dir = !dir_ec && is_dir,
                                              .file = !file_ec && is_file});
  }
  std::vector<Listed> out;
  out.reserve(keyed.size());
  if (ec) {  // the items listed so far, as they came
    for (auto& [key, item] : keyed) out.push_back(std::move(item));
    return out;
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  for (auto& [key, item] : keyed) out.push_back(std::move(item));
  return out;
}

bool hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Runs `read` of a whole regular file of at most `limit` bytes; none with
// `why` set when the file cannot be read.
template <class Read>
auto read_or_why(Read&& read, std::string& why, int64_t limit) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const fs::filesystem_error& e) {
    if (e.code() == std::errc::invalid_argument)
      why = "not a regular file";
    else if (e.code() == std::errc::file_too_large)
      why = fmt::format("file of more than {} bytes is too large", numeric::thousands(limit));
    else
      why = e.code().message();
    return std::nullopt;
  }
}

std::optional<Bytes> read_whole(const fs::path& path, std::string& why,
                                int64_t limit = set_store::MAX_ITEM_FILE_SIZE) {
  return read_or_why([&] { return set_store::read_item_file(path.string(), limit); }, why, limit);
}

// The same as a block that the items' chunks can share.
std::optional<Chunk> read_whole_block(const fs::path& path, std::string& why) {
  const int64_t limit = set_store::MAX_ITEM_FILE_SIZE;
  return read_or_why([&] { return set_store::read_item_block(path.string(), limit); }, why, limit);
}

std::string_view as_text(const Bytes& data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// A bank folder's marker of a save in progress: it names, one per line, every
// leaf the bank is to hold. A save writes it before the first leaf and
// removes it after the last stale leaf has gone, so a marker found on reading
// tells of a save that was interrupted in between.
constexpr std::string_view kSaveMarker = ".vantor_saving";
constexpr int64_t kMaxMarkerSize = int64_t{64} << 20;

std::function<void(const fs::path&)>& read_hook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

// ----------------------------------------------------------------- loading

struct Loader {
  SetStore& set;
  fs::path root;
  // Model ids the banks name, in the order first seen.
  std::vector<std::string> named_models;

  void warn(std::string text) {
    logger()->warn("{}: {}", set.root, text);
    set.warnings.push_back(std::move(text));
  }

  std::string rel(const fs::path& p) const { return p.lexically_relative(root).generic_string(); }

  void name_model(const std::string& id) {
    if (std::find(named_models.begin(), named_models.end(), id) == named_models.end()) named_models.push_back(id);
  }

  // The sub-folder called `name` (case-blind; an exact match wins), warning
  // about any other folder of the same name.
  std::optional<Listed> find_folder(const std::vector<Listed>& top, std::string_view name) {
    std::optional<Listed> found;
    for (const auto& item : top)
      if (item.dir && upper(item.name) == name && (!found || item.name == name)) found = item;
    for (const auto& item : top)
      if (item.dir && upper(item.name) == name && item.name != found->name)
        warn(fmt::format("ignored folder '{}': folder '{}' is read instead", item.name, found->name));
    return found;
  }

  void warn_duplicate_slots(const BankFile& bank, const fs::path& path) {
    // Most banks hold each slot once: a sorted list of the slots tells so
    // without building sets.
    std::vector<int> slots;
    slots.reserve(bank.entries.size());
    for (const auto& e : bank.entries) slots.push_back(e->slot);
    std::sort(slots.begin(), slots.end());
    if (std::adjacent_find(slots.begin(), slots.end()) == slots.end()) return;
    const std::string where = rel(path);
    std::set<int> seen, reported;
    for (const auto& e : bank.entries)
      if (!seen.insert(e->slot).second && reported.insert(e->slot).second)
        warn(fmt::format("bank '{}' holds more than one item in slot {}", where, e->slot));
  }

  void fail_bank(BankFile& bank, const std::string& where, std::string why) {
    bank.entries.clear();
    warn(fmt::format("cannot read bank '{}': {}", where, why));
    bank.error = std::move(why);
  }

  std::shared_ptr<BankFile> read_korf_bank(const Listed& item, std::string_view cat) {
    auto bank = std::make_shared<BankFile>(
        BankFile{.filename = item.name, .cat = std::string(cat), .filepath = item.path.string(), .fmt = "korf"});
    std::string why;
    auto data = read_whole_block(item.path, why);
    if (!data) {
      fail_bank(*bank, rel(item.path), why);
      return bank;
    }
    // The file is held once: the bank's `raw` and its entries' chunks all
    // share this one block's storage.
    try {
      korf::KorfFile file = korf::korf_parse_shared(*data);
      bank->entries.reserve(file.items.size());
      for (auto& [slot, it] : file.items) {
        // Filled in place: a whole Entry moved into its record would copy
        // each of its fields once more.
        auto entry = std::make_shared<Entry>();
        entry->name = it.name;
        entry->slot = slot;
        entry->cat = cat;
        entry->korf = std::move(it);
        bank->entries.push_back(std::move(entry));
      }
      const std::string id = models::norm_model(file.model);
      if (!id.empty())
        name_model(id);
      else if (!file.model.empty())
        warn(fmt::format("bank '{}' names an unknown model '{}'", rel(item.path), file.model));
    } catch (const std::exception& e) {
      fail_bank(*bank, rel(item.path), e.what());
    }
    bank->raw = std::move(*data);
    warn_duplicate_slots(*bank, item.path);
    return bank;
  }

  std::shared_ptr<BankFile> read_tree_bank(const Listed& item, std::string_view cat) {
    auto bank = std::make_shared<BankFile>(
        BankFile{.filename = item.name, .cat = std::string(cat), .fmt = "tree", .bank_dir = item.path.string()});
    const std::string where = rel(item.path);
    std::error_code ec;
    const auto leaves = list_folder(item.path, ec);
    if (ec) {
      fail_bank(*bank, where, error_text(ec));
      return bank;
    }
    name_model(std::string(kPa5x));
    const std::string ext(extension(item.name));
    for (const auto& leaf : leaves) {
      if (hidden(leaf.name)) continue;
      const auto parsed = leaf.file ? parse_leaf_name(leaf.name, ext) : std::nullopt;
      if (!parsed) {
        warn(fmt::format("ignored '{}': not a leaf file of its bank", rel(leaf.path)));
        continue;
      }
      bank->entries.push_back(std::make_shared<Entry>(
          Entry{.name = parsed->name, .slot = parsed->slot, .cat = std::string(cat), .tree_path = leaf.path.string()}));
    }
    settle_interrupted_save(*bank, item.path, where);
    warn_duplicate_slots(*bank, item.path);
    return bank;
  }

  // After a save of the bank folder that was interrupted, a slot can hold the
  // leaf of its new item and the leaf of its old one. The marker that the
  // save left names the new leaves: in such a slot only the named one is
  // listed, with a warning; the other stays on disk until the bank is saved
  // again.
  void settle_interrupted_save(BankFile& bank, const fs::path& dir, const std::string& where) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / std::string(kSaveMarker), ec))) return;
    std::string why;
    const auto marker = read_whole(dir / std::string(kSaveMarker), why, kMaxMarkerSize);
    if (!marker) return;
    std::set<std::string, std::less<>> named;
    for (const auto line : std::views::split(as_text(*marker), '\n'))
      if (!line.empty()) named.emplace(line.begin(), line.end());
    auto leaf_of = [](const Entry& e) { return fs::path(e.tree_path).filename().string(); };
    std::set<int> settled;
    for (const auto& e : bank.entries)
      if (named.contains(leaf_of(*e))) settled.insert(e->slot);
    std::erase_if(bank.entries, [&](const std::shared_ptr<Entry>& e) {
      if (!settled.contains(e->slot) || named.contains(leaf_of(*e))) return false;
      warn(fmt::format("bank '{}': a save of it was interrupted; slot {} shows its new item, not '{}'", where,
                       e->slot, leaf_of(*e)));
      return true;
    });
  }

  // The bank files and folders of one category folder, listed before any is
  // read so that the load can tell how far it has come.
  struct CategoryItems {
    const CategoryFolder* cf = nullptr;
    std::vector<Listed> banks;
  };

  std::optional<CategoryItems> list_category(const std::vector<Listed>& top, const CategoryFolder& cf) {
    const auto folder = find_folder(top, cf.folder);
    if (!folder) return std::nullopt;
    std::error_code ec;
    const auto items = list_folder(folder->path, ec);
    if (ec) {
      warn(fmt::format("cannot list folder '{}': {}", folder->name, error_text(ec)));
      return std::nullopt;
    }
    CategoryItems out{.cf = &cf};
    for (const auto& item : items) {
      if (hidden(item.name)) continue;
      const auto cat = category_of(item.name);
      if (cat != cf.cat || (!item.dir && !item.file)) {
        warn(fmt::format("ignored '{}': not a bank of folder '{}'", rel(item.path), folder->name));
        continue;
      }
      out.banks.push_back(item);
    }
    return out;
  }

  // A bank that runs out of memory while it is read fails alone, like any
  // other bank that cannot be read.
  void read_bank(const Listed& item, std::string_view cat) {
    try {
      if (auto& hook = read_hook()) hook(item.path);
      set.banks.push_back(item.dir ? read_tree_bank(item, cat) : read_korf_bank(item, cat));
    } catch (const std::bad_alloc&) {
      auto bank = std::make_shared<BankFile>(BankFile{.filename = item.name, .cat = std::string(cat)});
      if (item.dir) {
        bank->fmt = "tree";
        bank->bank_dir = item.path.string();
      } else {
        bank->fmt = "korf";
        bank->filepath = item.path.string();
      }
      fail_bank(*bank, rel(item.path), "not enough memory to read it");
      set.banks.push_back(std::move(bank));
    }
  }

  void read_samples(const std::vector<Listed>& top, const SampleFolder& sf) {
    const auto folder = find_folder(top, sf.folder);
    if (!folder) return;
    std::vector<SampleFile> found;
    collect_samples(folder->path, sf.kind, found);
    std::sort(found.begin(), found.end(), [](const SampleFile& a, const SampleFile& b) { return a.relpath < b.relpath; });
    for (auto& f : found) set.samples.push_back(std::move(f));
  }

  // The sample files under `dir` and its sub-folders (links to folders are
  // not followed). A folder that cannot be read is listed in the warnings, as
  // the figures then count fewer samples than the SET holds.
  void collect_samples(const fs::path& dir, std::string_view kind, std::vector<SampleFile>& found) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path path = it->path();
      if (hidden(path.filename().string())) continue;
      std::error_code st_ec;
      if (fs::is_directory(it->symlink_status(st_ec)) && !st_ec) {
        collect_samples(path, kind, found);
        continue;
      }
      if (!it->is_regular_file(st_ec) || st_ec) continue;
      const auto size = it->file_size(st_ec);
      if (st_ec) {
        warn(fmt::format("ignored sample file '{}': {}", rel(path), error_text(st_ec)));
        continue;
      }
      found.push_back(SampleFile{
          .path = path.string(), .relpath = rel(path), .kind = std::string(kind), .size = static_cast<int64_t>(size)});
    }
    if (ec) warn(fmt::format("cannot read sample folder '{}': {}", rel(dir), error_text(ec)));
  }

  void settle_model() {
    if (named_models.size() == 1) {
      set.model = named_models.front();
    } else if (named_models.size() > 1) {
      std::vector<std::string> sorted = named_models;
      std::sort(sorted.begin(), sorted.end());
      warn(fmt::format("the banks name different models ({}); the SET's model is left open",
                       fmt::join(sorted, ", ")));
    }
    for (auto& bank : set.banks) bank->model = set.model;
  }

  void inject_virtual() {
    if (set.model.empty()) return;
    const auto layout = layouts::layout_for_model(set.model);
    if (!layout) return;
    const std::string fmt_tag = models::group_format(set.model) == "tree" ? "tree" : "";
    for (const auto& [cat, section] : layout->sections) {
      if (!section.enabled) continue;
      for (const auto& def : section.banks()) {
        if (def.factory) continue;
        bool present = false;
        for (const auto& bank : set.banks)
          if (bank->cat == section.cat && def.matches(bank->filename)) present = true;
        if (present) continue;
        set.banks.push_back(
            std::make_shared<BankFile>(BankFile{.filename = def.file, .cat = section.cat, .model = set.model, .fmt = fmt_tag}));
      }
    }
  }
};

// ------------------------------------------------------------------ leaves

bool needs_escape(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("\"*/:<>?\\|%", c) != nullptr;
}

std::string escape_name(std::string_view name) {
  std::string out;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != 0 && !needs_escape(c))
      out.push_back(ch);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescape_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// --------------------------------------------------------- building blocks

std::string category_folder(std::string_view cat) {
  for (const auto& cf : kCategoryFolders)
    if (cf.cat == cat) return std::string(cf.folder);
  return "";
}

std::optional<std::string> category_of(std::string_view filename) {
  const std::string ext = upper(extension(filename));
  if (ext.empty()) return std::nullopt;
  for (const auto& cf : kCategoryFolders)
    for (auto e : cf.exts)
      if (!e.empty() && e == ext) return std::string(cf.cat);
  return std::nullopt;
}

std::string leaf_name(int slot, std::string_view name, std::string_view ext) {
  return fmt::format("{:03d}_{}{}", slot, escape_name(name), ext);
}

std::optional<LeafName> parse_leaf_name(std::string_view filename, std::string_view ext) {
  if (filename.size() < ext.size()) return std::nullopt;
  if (upper(filename.substr(filename.size() - ext.size())) != upper(ext)) return std::nullopt;
  const std::string_view base = filename.substr(0, filename.size() - ext.size());
  const auto underscore = base.find('_');
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  const std::string_view digits = base.substr(0, underscore);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const auto slot = numeric::parse_int(digits);
  if (!slot || *slot < 1 || *slot > 0xFFFF) return std::nullopt;
  return LeafName{.slot = static_cast<int>(*slot), .name = unescape_name(base.substr(underscore + 1))};
}

// ----------------------------------------------------------------- load_set

std::shared_ptr<SetStore> load_set(const fs::path& folder, const LoadOptions& options) {
  const std::string root_text = strip_trailing_separators(folder.string());
  if (root_text.empty()) throw OperationError("cannot open SET folder '': no folder given");
  const fs::path root(root_text);
  std::error_code ec;
  const fs::file_status st = fs::status(root, ec);
  if (!fs::exists(st)) throw OperationError(fmt::format("cannot open SET folder '{}': no such folder", root_text));
  if (ec) throw OperationError(fmt::format("cannot open SET folder '{}': {}", root_text, error_text(ec)));
  if (!fs::is_directory(st)) throw OperationError(fmt::format("cannot open SET folder '{}': not a folder", root_text));
  const auto top = list_folder(root, ec);
  if (ec) throw OperationError(fmt::format("cannot open SET folder '{}': {}", root_text, error_text(ec)));

  std::string name = root.filename().string();
  if (name.empty() || name == "." || name == "..") {
    std::error_code canon_ec;
    name = fs::weakly_canonical(root, canon_ec).filename().string();
  }
  auto set = std::make_shared<SetStore>(SetStore{.name = name, .root = root_text});
  Loader loader{.set = *set, .root = root};
  std::vector<Loader::CategoryItems> categories;
  for (const auto& cf : kCategoryFolders)
    if (auto items = loader.list_category(top, cf)) categories.push_back(std::move(*items));
  size_t steps = kSampleFolders.size(), done = 0;
  for (const auto& c : categories) steps += c.banks.size();
  const auto advance = [&](std::string_view stage, size_t by) {
    if (options.stop.stop_requested()) throw LoadStopped(fmt::format("loading SET '{}' was stopped", root_text));
    done += by;
    if (options.progress) options.progress(static_cast<int>(done * 100 / steps), stage);
  };
  for (const auto& c : categories) {
    const std::string stage = models::cat_label(c.cf->cat);
    advance(stage, 0);
    for (const auto& item : c.banks) {
      loader.read_bank(item, c.cf->cat);
      advance(stage, 1);
    }
  }
  for (const auto& sf : kSampleFolders) {
    advance("Samples", 0);
    loader.read_samples(top, sf);
    advance("Samples", 1);
  }
  loader.settle_model();
  if (options.inject_virtual) loader.inject_virtual();
  logger()->info("read SET '{}': {} banks, {} samples, model '{}', {} warnings", root_text, set->banks.size(),
                 set->samples.size(), set->model, set->warnings.size());
  return set;
}

// ----------------------------------------------------------------- writing

Bytes korf_bank_bytes(const BankFile& bank, std::string_view model) {
  korf::KorfFile file{.model = std::string(model)};
  const int bank_byte = bank.bank_byte();
  for (const auto& e : bank.sorted_entries()) {
    korf::KorfStyle item;
    if (e->korf) {
      item = e->korf->copy();
    } else if (e->kind() == "tree") {
      throw OperationError(fmt::format("cannot save '{}' (slot {}) in bank '{}': a Pa5X item cannot be stored in a "
                                       "KORF bank file",
                                       e->name, e->slot, bank.filename));
    } else {
      item.bank = bank_byte;
    }
    item.name = e->name;
    file.items.push_back(korf::KorfSlotItem{.slot = e->slot, .item = std::move(item)});
  }
  try {
    return korf::korf_write(file);
  } catch (const korf::KorfError& e) {
    throw OperationError(fmt::format("cannot save bank '{}': {}", bank.filename, e.what()));
  }
}

namespace {

// Whether two paths name the same folder (the same file when both exist,
// else the same absolute path after normalising).
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

// The path with every symbolic link of its existing part resolved; the
// normalised absolute path when that fails.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) r = fs::absolute(p, ec).lexically_normal();
  return r;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The existing sub-folder of `root` called `name` case-blind, else root/name.
fs::path category_dir(const fs::path& root, std::string_view name) {
  std::error_code ec;
  const auto items = list_folder(root, ec);
  fs::path found;
  for (const auto& item : items)
    if (item.dir && upper(item.name) == name && (found.empty() || item.name == name)) found = item.path;
  return found.empty() ? root / std::string(name) : found;
}

bool same_content(const fs::path& path, const Bytes& data) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto size = fs::file_size(path, ec);
  if (ec || size != data.size()) return false;
  std::string why;
  const auto old = read_whole(path, why, static_cast<int64_t>(data.size()));
  return old && *old == data;
}

// The permission bits that a new file gets when no file of its kind is there
// to take them from: 0644 less the process's umask.
unsigned default_file_mode() {
  unsigned mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<unsigned>(std::strtoul(line + 6, nullptr, 8)) & 0777;
        break;
      }
    std::fclose(f);
  }
  return 0644 & ~mask;
}

// The permission bits of the regular file at `p`, none when there is none.
std::optional<unsigned> file_mode(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned>(st.st_mode) & 0777;
}

// The permission bits for a new file in `folder`: those of the first file
// there that `same_kind` accepts, else the default.
template <class Pred>
unsigned sibling_mode(const fs::path& folder, Pred same_kind) {
  std::error_code ec;
  for (const auto& item : list_folder(folder, ec))
    if (item.file && !hidden(item.name) && same_kind(item.name))
      if (auto mode = file_mode(item.path)) return *mode;
  return default_file_mode();
}

struct LeafPlan {
  std::shared_ptr<Entry> entry;
  std::string name;  // leaf file name
  Bytes data;
  bool unchanged = false;  // the leaf on disk holds `data` already
};

struct BankPlan {
  std::shared_ptr<BankFile> bank;
  bool tree = false;
  fs::path target;  // the bank file, or the bank folder
  std::string rel;
  Bytes data;                    // a KORF file's content
  bool verbatim = false;         // `data` is the bank's bytes as read
  bool unchanged = false;        // the KORF file on disk holds `data` already
  std::vector<LeafPlan> leaves;  // a bank folder's leaves
  std::vector<fs::path> stale;   // leaves to take away after the new ones are written
};

struct Saver {
  SetStore& set;
  const SaveOptions& options;
  fs::path target;
  std::string target_text;
  bool in_place = false;
  bool tree_set = false;
  bool korf_set = false;
  std::string stamp;
  fs::path real_target;  // `target` with its links resolved
  SaveResult result;
  // Gathers the writes, so that their data is synced together and each
  // folder once; committed where a later step needs the new names in place.
  safe_io::WriteBatch* batch = nullptr;

  std::string rel(const fs::path& p) const { return p.lexically_relative(target).generic_string(); }

  // `p` lies strictly inside the SET folder, also after following links.
  bool within(const fs::path& p) const {
    const fs::path r = resolved(p).lexically_relative(real_target);
    return !r.empty() && r != "." && *r.begin() != "..";
  }

  // Refuses, before anything is written, to write into or remove from a
  // place whose real path lies outside the SET folder (a link to elsewhere).
  void check_within(const fs::path& p, const BankFile& bank) const {
    if (within(p)) return;
    throw OperationError(fmt::format("cannot save bank '{}': '{}' leads outside the SET folder (to '{}'); "
                                     "nothing was saved",
                                     bank.filename, rel(p), resolved(p).string()));
  }

  fs::path backup_dir_for(const fs::path& p) const {
    return target / std::string(safe_io::BACKUP_DIRNAME) / p.parent_path().lexically_relative(target);
  }

  safe_io::WriteOptions write_options(const fs::path& p) const {
    return {.backup = options.backup, .backup_root = backup_dir_for(p), .stamp = stamp};
  }

  // The form of the bank on disk: true for a bank folder, false for a KORF file.
  bool plan_form(const BankFile& bank, const fs::path& file_path) const {
    if (in_place) {
      if (!bank.filepath.empty() && same_folder(bank.filepath, file_path)) return false;
      if (!bank.bank_dir.empty() && same_folder(bank.bank_dir, file_path)) return true;
    }
    if (tree_set) return true;
    if (korf_set) return false;
    return bank.fmt == "tree";
  }

  // Whether the bank, to be kept at `path`, needs writing: a bank made in the
  // viewer once it has entries; in the SET's own folder a bank with changes,
  // or one whose file or folder lies elsewhere (taken from another SET);
  // every bank in another folder.
  bool wanted(const BankFile& bank, const fs::path& path) const {
    if (bank.is_virtual()) return !bank.entries.empty();
    if (!in_place) return true;
    if (bank.dirty || (bank.is_tree() && !bank.removed_leaves.empty())) return true;
    const bool here = (!bank.filepath.empty() && same_folder(bank.filepath, path)) ||
                      (!bank.bank_dir.empty() && same_folder(bank.bank_dir, path));
    return !here;
  }

  Bytes leaf_bytes(Entry& e, const BankFile& bank) {
    if (auto raw = e.tree_raw.get()) return *raw;
    if (!e.tree_path.empty()) {
      std::string why;
      if (auto data = read_whole(e.tree_path, why)) return std::move(*data);
      throw OperationError(fmt::format("cannot save '{}' (slot {}) in bank '{}': its Pa5X data '{}' cannot be read: {}",
                                       e.name, e.slot, bank.filename, e.tree_path, why));
    }
    if (e.korf)
      throw OperationError(fmt::format("cannot save '{}' (slot {}) in bank '{}': a KORF item cannot be stored in a "
                                       "Pa5X bank folder",
                                       e.name, e.slot, bank.filename));
    return {};
  }

  // The leaves of the bank folder that the save takes away: those that no
  // entry names any more (removed, renamed or moved items) and, in the SET's
  // own folder, the bank's `removed_leaves`.
  void plan_stale(BankPlan& p, const std::set<std::string>& keep) {
    const BankFile& bank = *p.bank;
    const std::string ext(extension(bank.filename));
    std::error_code ec;
    for (const auto& item : list_folder(p.target, ec))
      if (item.file && !keep.contains(item.name) && parse_leaf_name(item.name, ext)) p.stale.push_back(item.path);
    for (const auto& text : in_place ? bank.removed_leaves : std::vector<std::string>{}) {
      fs::path leaf(text);
      if (leaf.is_relative()) leaf = p.target / leaf;
      if (!within(leaf)) {
        result.warnings.push_back(fmt::format("left '{}' alone: it is not inside the SET folder", text));
        continue;
      }
      if (keep.contains(leaf.filename().string()) && same_folder(leaf.parent_path(), p.target)) continue;
      if (std::none_of(p.stale.begin(), p.stale.end(), [&](const fs::path& s) { return same_folder(s, leaf); }))
        p.stale.push_back(leaf);
    }
  }

  std::optional<BankPlan> plan(const std::shared_ptr<BankFile>& bank) {
    if (bank->is_virtual() && bank->entries.empty()) return std::nullopt;
    if (!plain_name(bank->filename))
      throw OperationError(fmt::format("cannot save bank '{}': not a plain file name", bank->filename));
    const std::string folder = category_folder(bank->cat);
    if (folder.empty())
      throw OperationError(fmt::format("cannot save bank '{}': unknown category '{}'", bank->filename, bank->cat));
    BankPlan p{.bank = bank};
    p.target = category_dir(target, folder) / bank->filename;
    if (!wanted(*bank, p.target)) return std::nullopt;
    p.rel = rel(p.target);
    p.tree = plan_form(*bank, p.target);
    check_within(p.target.parent_path(), *bank);
    check_within(p.target, *bank);
    if (options.backup) check_within(backup_dir_for(p.tree ? p.target / "x" : p.target), *bank);
    std::error_code ec;
    const auto st = fs::status(p.target, ec);
    if (p.tree && fs::exists(st) && !fs::is_directory(st))
      throw OperationError(fmt::format("cannot save bank '{}': '{}' is a file, not a bank folder", bank->filename, p.rel));
    if (!p.tree && fs::is_directory(st))
      throw OperationError(fmt::format("cannot save bank '{}': '{}' is a folder, not a bank file", bank->filename, p.rel));
    if (p.tree) {
      const std::string ext(extension(bank->filename));
      std::set<std::string> names;
      for (const auto& e : bank->sorted_entries()) {
        LeafPlan leaf{.entry = e, .name = leaf_name(e->slot, e->name, ext)};
        if (e->slot < 1 || e->slot > 0xFFFF)
          throw OperationError(fmt::format("cannot save '{}' in bank '{}': slot {} outside 1 to 65535", e->name,
                                           bank->filename, e->slot));
        if (leaf.name.size() > 255)
          throw OperationError(fmt::format("cannot save '{}' in bank '{}': the name is too long for a file name",
                                           e->name, bank->filename));
        if (!names.insert(leaf.name).second)
          throw OperationError(fmt::format("cannot save bank '{}': two items named '{}' in slot {}", bank->filename,
                                           e->name, e->slot));
        leaf.data = leaf_bytes(*e, *bank);
        leaf.unchanged = same_content(p.target / leaf.name, leaf.data);
        if (!leaf.unchanged) check_within(p.target / leaf.name, *bank);
        p.leaves.push_back(std::move(leaf));
      }
      plan_stale(p, names);
      for (const auto& leaf : p.stale) check_within(leaf, *bank);
    } else {
      p.verbatim = !bank->dirty && bank->raw && !bank->filepath.empty() && !bank->is_tree();
      const std::string model = !set.model.empty() ? set.model : bank->model;
      p.data = p.verbatim ? Bytes(*bank->raw) : korf_bank_bytes(*bank, model);
      p.unchanged = same_content(p.target, p.data);
    }
    return p;
  }

  // A bank that could not be read is copied only as the bytes it had; with
  // none, it is left out rather than written empty. Rewriting it in place
  // keeps the damaged file as a backup.
  std::optional<BankPlan> plan_checked(const std::shared_ptr<BankFile>& bank) {
    if (bank->error && !bank->dirty && !in_place && !bank->raw) {
      result.warnings.push_back(
          fmt::format("bank '{}' was not copied: it could not be read ({})", bank->filename, *bank->error));
      return std::nullopt;
    }
    auto p = plan(bank);
    if (p && bank->error && in_place)
      result.warnings.push_back(fmt::format("bank '{}' could not be read when the SET was loaded; it is written anew{}",
                                            bank->filename, options.backup ? " and its old file is kept as a backup" : ""));
    return p;
  }

  void remove_file(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) {
      if (fs::is_symlink(fs::symlink_status(p, ec))) fs::remove(p);
      return;
    }
    if (options.backup) {
      const fs::path backup_dir = backup_dir_for(p);
      if (!within(backup_dir))
        throw OperationError(fmt::format("cannot move '{}' into the backup area: '{}' leads outside the SET folder",
                                         rel(p), rel(backup_dir)));
      if (auto b = safe_io::move_to_backup(p, {.backup_root = backup_dir, .stamp = stamp}))
        result.backups.push_back(*b);
    } else {
      fs::remove(p);
    }
    result.removed.push_back(rel(p));
  }

  // Removes a file, or a folder with everything in it, file by file.
  void remove_tree(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (fs::is_directory(st)) {
      for (const auto& item : list_folder(p, ec)) remove_tree(item.path);
      fs::remove(p, ec);
      if (ec) result.warnings.push_back(fmt::format("folder '{}' was not removed: {}", rel(p), error_text(ec)));
    } else if (fs::exists(st) || fs::is_symlink(st)) {
      remove_file(p);
    }
  }

  void apply_pending_removes() {
    for (const auto& text : set.pending_removes) {
      fs::path p(text);
      if (p.is_relative()) p = target / p;
      if (!within(p)) {
        result.warnings.push_back(fmt::format("left '{}' alone: it is not inside the SET folder", text));
        continue;
      }
      run(rel(p), [&] { remove_tree(p); });
    }
    set.pending_removes.clear();
  }

  template <class F>
  void run(const std::string& what, F&& step) {
    try {
      step();
    } catch (const OperationError&) {
      throw;
    } catch (const fs::filesystem_error& e) {
      throw OperationError(fmt::format("cannot write '{}': {}", what, e.code().message()));
    } catch (const std::exception& e) {
      throw OperationError(fmt::format("cannot write '{}': {}", what, e.what()));
    }
  }

  // Writes a file crash-safely. A file it replaces keeps its permission bits;
  // a new one gets `new_mode`.
  void write_file(const fs::path& path, const Bytes& data, unsigned new_mode) {
    run(rel(path), [&] {
      auto write = write_options(path);
      write.mode = file_mode(path).value_or(new_mode);
      if (auto b = safe_io::atomic_write_bytes(path, as_text(data), write)) result.backups.push_back(*b);
    });
    result.written.push_back(rel(path));
  }

  // Takes away the temporary files that an interrupted write left in
  // `folder`, those whose file name `ours` accepts.
  template <class Pred>
  void remove_leftover_temps(const fs::path& folder, Pred ours) {
    std::error_code ec;
    for (const auto& item : list_folder(folder, ec)) {
      const auto made_for = safe_io::temp_file_target(item.name);
      if (!made_for || !ours(*made_for) || !fs::is_regular_file(fs::symlink_status(item.path, ec))) continue;
      if (!within(item.path)) continue;
      if (fs::remove(item.path, ec))
        logger()->info("removed '{}', left by a write that was interrupted", rel(item.path));
      else if (ec)
        logger()->warn("could not remove '{}': {}", rel(item.path), error_text(ec));
    }
  }

  void write_korf(BankPlan& p) {
    BankFile& bank = *p.bank;
    remove_leftover_temps(p.target.parent_path(), [&](const std::string& name) { return name == bank.filename; });
    if (options.backup)
      remove_leftover_temps(backup_dir_for(p.target), [&](const std::string& name) {
        return safe_io::backup_source(name) == bank.filename;
      });
    if (!p.unchanged)
      write_file(p.target, p.data,
                 sibling_mode(p.target.parent_path(), [](const std::string& name) { return category_of(name).has_value(); }));
    bank.filepath = p.target.string();
    bank.bank_dir.clear();
    bank.fmt = "korf";
    bank.raw = std::move(p.data);
    // The records take the form the file now has: entries in slot order,
    // each with the item that was stored.
    bank.entries = bank.sorted_entries();
    const int bank_byte = bank.bank_byte();
    for (auto& e : bank.entries) {
      if (!e->korf) e->korf = korf::KorfStyle{.bank = bank_byte};
      e->korf->name = e->name;
    }
  }

  // A bank folder changes leaf by leaf: the new leaves are written first, the
  // stale ones go after. A marker written before the first leaf and removed
  // after the last stale one lets the reader tell, after a crash in between,
  // the new leaf of a slot from the old one.
  void write_tree(BankPlan& p) {
    run(p.rel, [&] { fs::create_directories(p.target); });
    BankFile& bank = *p.bank;
    const std::string ext(extension(bank.filename));
    const fs::path marker = p.target / std::string(kSaveMarker);
    remove_leftover_temps(p.target, [&](const std::string& name) {
      return name == kSaveMarker || parse_leaf_name(name, ext).has_value();
    });
    if (options.backup)
      remove_leftover_temps(backup_dir_for(marker), [&](const std::string& name) {
        const auto source = safe_io::backup_source(name);
        return source && parse_leaf_name(*source, ext);
      });
    const bool changing = std::any_of(p.leaves.begin(), p.leaves.end(), [](const LeafPlan& l) { return !l.unchanged; });
    if (changing && !p.stale.empty()) {
      std::string names;
      for (const auto& leaf : p.leaves) names += leaf.name + "\n";
      run(rel(marker), [&] { safe_io::atomic_write_bytes(marker, names, {.backup = false}); });
    }
    const unsigned new_mode =
        sibling_mode(p.target, [&](const std::string& name) { return parse_leaf_name(name, ext).has_value(); });
    for (const auto& leaf : p.leaves)
      if (!leaf.unchanged) write_file(p.target / leaf.name, leaf.data, new_mode);
    // The marker and the new leaves take their names before a stale leaf or
    // an old marker goes.
    if (batch && (!p.stale.empty() || fs::exists(marker))) run(p.rel, [&] { batch->commit(); });
    for (const auto& leaf : p.stale) run(rel(leaf), [&] { remove_file(leaf); });
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(marker, ec))) run(rel(marker), [&] { fs::remove(marker); });
    bank.bank_dir = p.target.string();
    bank.filepath.clear();
    bank.fmt = "tree";
    bank.raw.reset();
    bank.removed_leaves.clear();
    // The entries take the order in which loading lists the leaves.
    std::vector<std::pair<std::string, std::shared_ptr<Entry>>> named;
    for (const auto& leaf : p.leaves) {
      leaf.entry->tree_path = (p.target / leaf.name).string();
      named.emplace_back(leaf.name, leaf.entry);
    }
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
      const std::string ua = upper(a.first), ub = upper(b.first);
      return ua != ub ? ua < ub : a.first < b.first;
    });
    bank.entries.clear();
    for (auto& [name, e] : named) bank.entries.push_back(e);
  }

  // Where `sample` is copied to, or none when it stays as it is (a sample
  // of the SET's own folder in place) or cannot be copied (`why` says why).
  std::optional<fs::path> sample_target(const SampleFile& sample, std::string* why) const {
    const fs::path rel_path(sample.relpath);
    const fs::path dst = target / rel_path;
    if (in_place) {
      // In its own folder only the samples taken over from another SET are copied.
      std::error_code same_ec;
      if (fs::path(sample.path).lexically_normal() == dst.lexically_normal() ||
          fs::equivalent(sample.path, dst, same_ec))
        return std::nullopt;
    }
    if (sample.relpath.empty() || rel_path.is_absolute() || !within(dst)) {
      if (why) *why = fmt::format("sample file '{}' was not copied: its path is not inside the SET", sample.relpath);
      return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_regular_file(sample.path, ec)) {
      if (why)
        *why = fmt::format("sample file '{}' was not copied: '{}' is missing", sample.relpath, sample.path);
      return std::nullopt;
    }
    return dst;
  }

  // --- Permissions, looked at before the first change. The places found
  // not writable are gathered in `locked`, each once, files by their path
  // and folders with a trailing "/".
  std::vector<std::string> locked;

  // Whether the process, as it runs now, may open `p` with `mode` (W_OK,
  // W_OK | X_OK), judged by its effective identity and capabilities.
  static bool may(const fs::path& p, int mode) {
    return ::faccessat(AT_FDCWD, p.c_str(), mode, AT_EACCESS) == 0 || errno == ENOENT;
  }

  void note_locked(const fs::path& p, bool folder) {
    std::string name = within(p) || same_folder(p, target) ? rel(p) : p.string();
    if (name == "." || name.empty()) name = target_text;
    if (folder && !name.ends_with('/')) name += '/';
    if (std::find(locked.begin(), locked.end(), name) == locked.end()) locked.push_back(name);
  }

  // A folder that the save writes into, or creates: the nearest part of it
  // that exists must take new names.
  void need_folder(fs::path folder) {
    std::error_code ec;
    while (!fs::exists(fs::symlink_status(folder, ec)) && folder.has_relative_path() &&
           folder.parent_path() != folder)
      folder = folder.parent_path();
    if (!may(folder, W_OK | X_OK)) note_locked(folder, true);
  }

  // A file that the save creates or replaces (through a temporary file and a
  // rename): its folder must take new names, and a file already there must
  // itself be writable, so a file made read-only is never replaced behind
  // its owner's back. With `backup`, a replaced file's copy goes into the
  // backup area too.
  void need_file(const fs::path& path, bool with_backup) {
    std::error_code ec;
    const bool there = fs::is_regular_file(fs::symlink_status(path, ec));
    if (there && !may(path, W_OK)) note_locked(path, false);
    need_folder(path.parent_path());
    if (there && with_backup) need_folder(backup_dir_for(path));
  }

  // A file or folder that the save takes away (into the backup area when
  // backups are on).
  void need_removable(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (!fs::exists(st)) return;
    need_folder(path.parent_path());
    if (fs::is_directory(st)) {
      if (!may(path, W_OK | X_OK)) note_locked(path, true);
      for (const auto& item : list_folder(path, ec)) need_removable(item.path);
    } else if (options.backup && fs::is_regular_file(st)) {
      need_folder(backup_dir_for(path));
    }
  }

  // Looks at every file and folder the plans will create, replace or take
  // away, and refuses the whole save, naming them, when one cannot be.
  void check_permissions(const std::vector<BankPlan>& plans) {
    need_folder(target);
    for (const auto& sample : set.samples)
      if (const auto dst = sample_target(sample, nullptr)) need_file(*dst, options.backup);
    if (in_place)
      for (const auto& text : set.pending_removes) {
        fs::path p(text);
        if (p.is_relative()) p = target / p;
        if (within(p)) need_removable(p);
      }
    for (const auto& p : plans) {
      if (!p.tree) {
        if (!p.unchanged) need_file(p.target, options.backup);
        continue;
      }
      need_folder(p.target);
      const bool changing =
          std::any_of(p.leaves.begin(), p.leaves.end(), [](const LeafPlan& l) { return !l.unchanged; });
      if (changing && !p.stale.empty()) need_file(p.target / std::string(kSaveMarker), false);
      for (const auto& leaf : p.leaves)
        if (!leaf.unchanged) need_file(p.target / leaf.name, options.backup);
      for (const auto& leaf : p.stale) need_removable(leaf);
    }
    if (locked.empty()) return;
    std::vector<std::string> quoted;
    for (const auto& name : locked) quoted.push_back("'" + name + "'");
    throw OperationError(fmt::format("cannot save SET '{}': no permission to write {}; nothing was saved", set.name,
                                     fmt::join(quoted, ", ")));
  }

  void copy_samples() {
    for (auto& sample : set.samples) {
      std::string why;
      const auto target_path = sample_target(sample, &why);
      if (!target_path) {
        if (!why.empty()) result.warnings.push_back(why);
        continue;
      }
      const fs::path& dst = *target_path;
      run(sample.relpath, [&] {
        if (auto b = safe_io::atomic_copy_file(sample.path, dst, write_options(dst))) result.backups.push_back(*b);
      });
      result.written.push_back(rel(dst));
      sample.path = dst.string();
      set.samples_changed();
    }
  }
};

}  // namespace

SaveResult save_set(SetStore& set, const SaveOptions& options) {
  const fs::path given = options.folder.empty() ? fs::path(set.root) : options.folder;
  const std::string target_text = strip_trailing_separators(given.string());
  if (target_text.empty())
    throw OperationError(fmt::format("cannot save SET '{}': it has no folder yet", set.name));
  Saver saver{.set = set, .options = options, .target = fs::path(target_text), .target_text = target_text};
  saver.in_place = !set.root.empty() && same_folder(saver.target, set.root);
  const int group = models::model_group(set.model);
  saver.tree_set = group == 5 || upper(saver.target.filename().string()).ends_with(".KST");
  saver.korf_set = group >= 1 && group <= 4;
  saver.stamp = safe_io::timestamp();
  saver.real_target = resolved(saver.target);

  std::error_code ec;
  const auto st = fs::status(saver.target, ec);
  if (fs::exists(st) && !fs::is_directory(st))
    throw OperationError(fmt::format("cannot save SET to '{}': not a folder", target_text));

  // Everything is worked out, and every leaf read, before the first change.
  std::vector<BankPlan> plans;
  std::set<std::string> targets;
  for (const auto& bank : set.banks) {
    auto p = saver.plan_checked(bank);
    if (!p) continue;
    if (!targets.insert(upper(p->rel)).second)
      throw OperationError(fmt::format("cannot save SET '{}': two banks would be saved as '{}'", set.name, p->rel));
    plans.push_back(std::move(*p));
  }

  // What other files depend on goes first, so that an interrupted save can
  // leave an unused sound or sample behind but never an item that plays a
  // sound, or a sound that plays a sample, that is not there: the samples,
  // then the sound banks, then the banks whose items play them.
  std::stable_partition(plans.begin(), plans.end(), [](const BankPlan& p) { return p.bank->cat == "PCG"; });
  saver.check_permissions(plans);
  saver.run(target_text, [&] { fs::create_directories(saver.target); });
  if (saver.in_place)
    saver.apply_pending_removes();
  else
    set.pending_removes.clear();
  safe_io::WriteBatch batch;
  saver.batch = &batch;
  try {
    saver.copy_samples();
    bool dependencies_placed = false;
    for (auto& p : plans) {
      // The samples and the sound banks take their names (and are synced)
      // before the first bank whose items may play them.
      if (!dependencies_placed && p.bank->cat != "PCG") {
        saver.run(target_text, [&] { batch.commit(); });
        dependencies_placed = true;
      }
      if (p.tree)
        saver.write_tree(p);
      else
        saver.write_korf(p);
      BankFile& bank = *p.bank;
      bank.dirty = false;
      // A bank copied as it was read keeps its read error; one built anew is sound.
      if (!p.verbatim) bank.error.reset();
      if (!set.model.empty()) bank.model = set.model;
    }
    for (const auto& bank : set.banks)
      if (bank->is_virtual() && bank->entries.empty()) bank->dirty = false;
    saver.run(target_text, [&] { batch.commit(); });
  } catch (...) {
    // What was written before the failure still takes its place.
    try {
      batch.commit();
    } catch (const std::exception& e) {
      logger()->warn("saving SET '{}': files written before the failure were not kept: {}", target_text, e.what());
    }
    throw;
  }

  if (!saver.in_place) {
    set.root = target_text;
    set.name = saver.target.filename().string();
  }
  logger()->info("saved SET '{}': {} files written, {} removed", target_text, saver.result.written.size(),
                 saver.result.removed.size());
  for (const auto& w : saver.result.warnings) logger()->warn("{}: {}", target_text, w);
  return std::move(saver.result);
}

void set_read_hook(std::function<void(const fs::path&)> hook) { read_hook() = std::move(hook); }

}  // namespace vantor::formats::set_reader
