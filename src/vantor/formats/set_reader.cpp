#include "vantor/formats/set_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <utility>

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
using set_store::Entry;
using set_store::SampleFile;
using set_store::SetStore;

namespace {

auto logger() { return log::get("vantor.formats.set_reader"); }

// A bank file larger than this is refused rather than read into memory.
constexpr int64_t kMaxBankFileSize = int64_t{1} << 30;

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
  std::vector<Listed> out;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return out;
    std::error_code st_ec;
    const fs::file_status st = it->status(st_ec);
    out.push_back(Listed{.name = it->path().filename().string(),
                         .path = it->path(),
                         .dir = !st_ec && fs::is_directory(st),
                         .file = !st_ec && fs::is_regular_file(st)});
  }
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    const std::string ua = upper(a.name), ub = upper(b.name);
    return ua != ub ? ua < ub : a.name < b.name;
  });
  return out;
}

bool hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Reads a whole file; none with `why` set when it cannot be read.
std::optional<Bytes> read_whole(const fs::path& path, std::string& why, int64_t limit = kMaxBankFileSize) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    why = error_text(ec);
    return std::nullopt;
  }
  if (static_cast<int64_t>(size) > limit) {
    why = fmt::format("file of {} bytes is too large", size);
    return std::nullopt;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    why = std::generic_category().message(errno);
    return std::nullopt;
  }
  Bytes data;
  std::array<std::uint8_t, 65536> buf{};
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    data.insert(data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    if (static_cast<int64_t>(data.size()) > limit) {
      std::fclose(f);
      why = "file is too large";
      return std::nullopt;
    }
    if (n < buf.size()) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) {
    why = std::generic_category().message(err);
    return std::nullopt;
  }
  return data;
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

  void warn_duplicate_slots(const BankFile& bank, std::string_view where) {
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
    const std::string where = rel(item.path);
    std::string why;
    auto data = read_whole(item.path, why);
    if (!data) {
      fail_bank(*bank, where, why);
      return bank;
    }
    try {
      const korf::KorfFile file = korf::korf_parse(bytes::view(*data));
      for (const auto& [slot, it] : file.items)
        bank->entries.push_back(
            std::make_shared<Entry>(Entry{.name = it.name, .slot = slot, .cat = std::string(cat), .korf = it}));
      const std::string id = models::norm_model(file.model);
      if (!id.empty())
        name_model(id);
      else if (!file.model.empty())
        warn(fmt::format("bank '{}' names an unknown model '{}'", where, file.model));
    } catch (const std::exception& e) {
      fail_bank(*bank, where, e.what());
    }
    bank->raw = std::move(*data);
    warn_duplicate_slots(*bank, where);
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
    warn_duplicate_slots(*bank, where);
    return bank;
  }

  void read_category(const std::vector<Listed>& top, const CategoryFolder& cf) {
    const auto folder = find_folder(top, cf.folder);
    if (!folder) return;
    std::error_code ec;
    const auto items = list_folder(folder->path, ec);
    if (ec) {
      warn(fmt::format("cannot list folder '{}': {}", folder->name, error_text(ec)));
      return;
    }
    for (const auto& item : items) {
      if (hidden(item.name)) continue;
      const auto cat = category_of(item.name);
      if (cat != cf.cat || (!item.dir && !item.file)) {
        warn(fmt::format("ignored '{}': not a bank of folder '{}'", rel(item.path), folder->name));
        continue;
      }
      set.banks.push_back(item.dir ? read_tree_bank(item, cf.cat) : read_korf_bank(item, cf.cat));
    }
  }

  void read_samples(const std::vector<Listed>& top, const SampleFolder& sf) {
    const auto folder = find_folder(top, sf.folder);
    if (!folder) return;
    std::vector<SampleFile> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder->path, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (hidden(name)) {
        std::error_code dir_ec;
        if (it->is_directory(dir_ec)) it.disable_recursion_pending();
        continue;
      }
      std::error_code st_ec;
      if (!it->is_regular_file(st_ec) || st_ec) continue;
      const auto size = it->file_size(st_ec);
      if (st_ec) {
        warn(fmt::format("ignored sample file '{}': {}", rel(it->path()), error_text(st_ec)));
        continue;
      }
      found.push_back(SampleFile{.path = it->path().string(),
                                 .relpath = rel(it->path()),
                                 .kind = std::string(sf.kind),
                                 .size = static_cast<int64_t>(size)});
    }
    if (ec) warn(fmt::format("cannot list all of folder '{}': {}", folder->name, error_text(ec)));
    std::sort(found.begin(), found.end(), [](const SampleFile& a, const SampleFile& b) { return a.relpath < b.relpath; });
    for (auto& f : found) set.samples.push_back(std::move(f));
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
  for (const auto& cf : kCategoryFolders) loader.read_category(top, cf);
  for (const auto& sf : kSampleFolders) loader.read_samples(top, sf);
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

// `p` lies strictly inside `folder`, also after following links, so that a
// link inside the SET never leads a removal outside it.
bool inside(const fs::path& p, const fs::path& folder) {
  const fs::path rel = resolved(p).lexically_relative(resolved(folder));
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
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

std::string_view as_text(const Bytes& data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

struct LeafPlan {
  std::shared_ptr<Entry> entry;
  std::string name;  // leaf file name
  Bytes data;
};

struct BankPlan {
  std::shared_ptr<BankFile> bank;
  bool tree = false;
  fs::path target;  // the bank file, or the bank folder
  std::string rel;
  Bytes data;                    // a KORF file's content
  bool verbatim = false;         // `data` is the bank's bytes as read
  std::vector<LeafPlan> leaves;  // a bank folder's leaves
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
  SaveResult result;

  std::string rel(const fs::path& p) const { return p.lexically_relative(target).generic_string(); }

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
        p.leaves.push_back(std::move(leaf));
      }
    } else {
      p.verbatim = !bank->dirty && bank->raw && !bank->filepath.empty() && !bank->is_tree();
      const std::string model = !set.model.empty() ? set.model : bank->model;
      p.data = p.verbatim ? *bank->raw : korf_bank_bytes(*bank, model);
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
      if (auto b = safe_io::move_to_backup(p, {.backup_root = backup_dir_for(p), .stamp = stamp}))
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
      if (!inside(p, target)) {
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

  void write_file(const fs::path& path, const Bytes& data) {
    if (same_content(path, data)) return;
    run(rel(path), [&] {
      if (auto b = safe_io::atomic_write_bytes(path, as_text(data), write_options(path))) result.backups.push_back(*b);
    });
    result.written.push_back(rel(path));
  }

  void write_korf(BankPlan& p) {
    write_file(p.target, p.data);
    BankFile& bank = *p.bank;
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

  void write_tree(BankPlan& p) {
    run(p.rel, [&] { fs::create_directories(p.target); });
    std::set<std::string> keep;
    for (const auto& leaf : p.leaves) {
      write_file(p.target / leaf.name, leaf.data);
      keep.insert(leaf.name);
    }
    BankFile& bank = *p.bank;
    const std::string ext(extension(bank.filename));
    // Leaves that no entry names any more: removed, renamed or moved items.
    std::error_code ec;
    for (const auto& item : list_folder(p.target, ec))
      if (item.file && !keep.contains(item.name) && parse_leaf_name(item.name, ext))
        run(rel(item.path), [&] { remove_file(item.path); });
    for (const auto& text : in_place ? bank.removed_leaves : std::vector<std::string>{}) {
      fs::path leaf(text);
      if (leaf.is_relative()) leaf = p.target / leaf;
      if (!inside(leaf, target)) {
        result.warnings.push_back(fmt::format("left '{}' alone: it is not inside the SET folder", text));
        continue;
      }
      if (!keep.contains(leaf.filename().string())) run(rel(leaf), [&] { remove_file(leaf); });
    }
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

  void copy_samples() {
    for (auto& sample : set.samples) {
      const fs::path rel_path(sample.relpath);
      const fs::path dst = target / rel_path;
      if (in_place) {
        // In its own folder only the samples taken over from another SET are copied.
        std::error_code same_ec;
        if (fs::path(sample.path).lexically_normal() == dst.lexically_normal() ||
            fs::equivalent(sample.path, dst, same_ec))
          continue;
      }
      if (sample.relpath.empty() || rel_path.is_absolute() || !inside(dst, target)) {
        result.warnings.push_back(fmt::format("sample file '{}' was not copied: its path is not inside the SET",
                                              sample.relpath));
        continue;
      }
      std::error_code ec;
      if (!fs::is_regular_file(sample.path, ec)) {
        result.warnings.push_back(fmt::format("sample file '{}' was not copied: '{}' is missing", sample.relpath,
                                              sample.path));
        continue;
      }
      run(sample.relpath, [&] {
        if (auto b = safe_io::atomic_copy_file(sample.path, dst, write_options(dst))) result.backups.push_back(*b);
      });
      result.written.push_back(rel(dst));
      sample.path = dst.string();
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

  saver.run(target_text, [&] { fs::create_directories(saver.target); });
  if (saver.in_place)
    saver.apply_pending_removes();
  else
    set.pending_removes.clear();
  for (auto& p : plans) {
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
  saver.copy_samples();

  if (!saver.in_place) {
    set.root = target_text;
    set.name = saver.target.filename().string();
  }
  logger()->info("saved SET '{}': {} files written, {} removed", target_text, saver.result.written.size(),
                 saver.result.removed.size());
  for (const auto& w : saver.result.warnings) logger()->warn("{}: {}", target_text, w);
  return std::move(saver.result);
}

}  // namespace vantor::formats::set_reader
