#include "vantor/bulk_copy.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "vantor/copy_prefs.h"
#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/numeric.h"

namespace vantor::bulk_copy {
namespace {

using operations::OperationError;
using sample_info::SoundRef;
using set_store::SoundBankKey;

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.bulk_copy"); }

RefWriter& ref_writer() {
  static RefWriter w;
  return w;
}

// Sound banks hold 128 programs at most.
constexpr int MAX_PROGRAMS = 128;

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", numeric::thousands(n), n == 1 ? one : many);
}

// The changes of one copy, made on staged copies of the target's banks and
// handed to the target in one step by commit().
class Stage {
 public:
  explicit Stage(SetStore& dst) : dst_(dst), scratch_(dst) {}

  SetStore& set() { return scratch_; }

  // The staged form of `bank`, a bank of the target (or already staged).
  std::shared_ptr<BankFile> stage(const std::shared_ptr<BankFile>& bank) {
    if (orig_of_.contains(bank.get()) || created_.contains(bank.get())) return bank;
    auto it = std::find(scratch_.banks.begin(), scratch_.banks.end(), bank);
    if (it == scratch_.banks.end())
      throw OperationError(fmt::format("The bank {} is not part of the SET {}.", bank->filename, dst_.name));
    auto copy = std::make_shared<BankFile>(*bank);
    orig_of_[copy.get()] = bank;
    *it = copy;
    return copy;
  }

  // The staged bank of the target named `filename` (category `cat`), made in
  // memory when the target lacks it; null when the user removed a bank of
  // that name from the viewer (a new one would replace its file).
  std::shared_ptr<BankFile> bank_named(const std::string& filename, const std::string& cat) {
    if (auto b = scratch_.find_bank(filename, cat)) return stage(b);
    try {
      operations::hidden_check(scratch_, filename);
    } catch (const OperationError&) {
      return nullptr;
    }
    const std::string tag = models::group_format(scratch_.model);
    auto b = std::make_shared<BankFile>(
        BankFile{.filename = filename, .cat = cat, .model = scratch_.model, .fmt = tag == "tree" ? tag : ""});
    created_.insert(b.get());
    scratch_.banks.push_back(b);
    return b;
  }

  // Hands every staged change to the target. Banks keep their identity: a
  // staged copy's content moves into the target's own record.
  void commit() {
    std::vector<std::shared_ptr<BankFile>> banks;
    banks.reserve(scratch_.banks.size());
    for (auto& b : scratch_.banks) {
      auto it = orig_of_.find(b.get());
      if (it == orig_of_.end()) {
        banks.push_back(b);
        continue;
      }
      *it->second = std::move(*b);
      banks.push_back(it->second);
    }
    dst_.banks = std::move(banks);
    dst_.marks = std::move(scratch_.marks);
    dst_.samples = std::move(scratch_.samples);
  }

 private:
  SetStore& dst_;
  SetStore scratch_;
  std::map<const BankFile*, std::shared_ptr<BankFile>> orig_of_;  // staged copy -> the target's record
  std::set<const BankFile*> created_;
};

bool same_sound(const Entry& a, const Entry& b) {
  if (a.name != b.name) return false;
  if (a.korf && b.korf) return a.korf->chunk_main == b.korf->chunk_main && a.korf->chunk_alt == b.korf->chunk_alt;
  return a.korf.has_value() == b.korf.has_value() && a.tree_raw == b.tree_raw;
}

// Clones of `entries` with their leaf bytes in memory, so the source records
// stay exactly as they are.
std::vector<std::shared_ptr<Entry>> clones_of(const std::vector<std::shared_ptr<Entry>>& entries) {
  std::vector<std::shared_ptr<Entry>> out;
  out.reserve(entries.size());
  for (const auto& e : entries)
    if (e) out.push_back(e->clone());
  return out;
}

void set_source(const std::vector<std::shared_ptr<Entry>>& added, const PasteFrom& from) {
  for (const auto& e : added) {
    e->source_set = from.set_root;
    e->source_bank = from.bank_filename;
    e->source_model = from.model;
  }
}

// Copies the related USER sounds of copied entries into the staged target.
class RelatedCopier {
 public:
  RelatedCopier(Stage& stage, const SetStore& src, bool overwrite, BulkResult& result)
      : stage_(stage), src_(src), overwrite_(overwrite), result_(result),
        prefs_(operations::copy_prefs_in_force()), src_banks_(src.user_sound_banks()) {}

  // Entries copied in this run: their references still name the source's
  // sounds, so they do not count as users of the target's own.
  void add_fresh(const Entry& entry) { fresh_.insert(&entry); }

  // The related sounds of `entry` (a copied entry of category `cat`, already
  // in the staged target).
  void copy_for(Entry& entry, const std::string& cat) {
    if (!sample_info::has_ref_reader()) {
      if (!told_no_reader_)
        result_.warnings.push_back("related user sounds were not copied: this build cannot read sound references yet");
      told_no_reader_ = true;
      return;
    }
    std::vector<std::pair<SoundRef, SoundRef>> remap;
    for (const auto& ref : sample_info::read_refs(entry, src_.model)) {
      if (cat == "STY" && !copy_prefs::track_allowed(prefs_, ref.label)) continue;
      if (cat == "PRF" && !copy_prefs::perf_allowed(prefs_, ref.label)) continue;
      auto it = src_banks_.find(src_.ref_key(ref.msb, ref.lsb, ref.label));
      if (it == src_banks_.end()) continue;  // a factory sound
      auto sound = operations::resolve_program(it->second, ref.program);
      if (!sound) continue;
      const auto loc = place(*it->second, sound, entry);
      if (!loc) continue;
      if (loc->first != SoundBankKey{ref.msb, ref.lsb} || loc->second != ref.program)
        remap.push_back({ref, SoundRef{.msb = loc->first.first, .lsb = loc->first.second, .program = loc->second,
                                       .label = ref.label}});
    }
    if (remap.empty()) return;
    try {
      ref_writer()(entry, stage_.set().model, remap);
    } catch (const OperationError& e) {
      result_.warnings.push_back(e.what());  // the entry keeps its references as they were
      return;
    }
    entry.repointed = true;
  }

 private:
  using Location = std::pair<SoundBankKey, int>;  // bank select and program in the target

  // The bank select under which the target's `bank` is reached; none when it
  // is no USER sound bank there.
  std::optional<SoundBankKey> key_of(const BankFile& bank) {
    for (const auto& [key, b] : stage_.set().user_sound_banks())
      if (b.get() == &bank) return key;
    return std::nullopt;
  }

  // Puts `sound` (of the source's `bank`) into the staged target and gives
  // where it is; none (with a warning) when it cannot go.
  std::optional<Location> place(const BankFile& bank, const std::shared_ptr<Entry>& sound, const Entry& user) {
    const auto done_key = std::make_pair(&bank, sound->slot);
    if (auto it = done_.find(done_key); it != done_.end()) return it->second;
    auto loc = place_new(bank, sound, user);
    if (loc) done_[done_key] = *loc;
    return loc;
  }

  std::optional<Location> place_new(const BankFile& bank, const std::shared_ptr<Entry>& sound, const Entry& user) {
    auto target = stage_.bank_named(bank.filename, "PCG");
    if (target) {
      auto occupant = target->entry_at(sound->slot);
      if (occupant && same_sound(*occupant, *sound)) {
        if (auto key = key_of(*target)) return Location{*key, sound->slot - 1};
      } else if (!occupant || (overwrite_ && !used_in_target(*target, sound->slot))) {
        if (auto key = key_of(*target)) {
          if (occupant)
            result_.warnings.push_back(fmt::format("replaced the sound \"{}\" in {} slot {} by \"{}\"",
                                                   occupant->label(), target->filename, sound->slot, sound->label()));
          put(*target, sound, sound->slot, bank);
          return Location{*key, sound->slot - 1};
        }
      }
    }
    // The sound's own slot is taken: another slot, and the entry points there;
    // a copy of it that this run has already placed (its bank was copied too)
    // is that slot.
    if (ref_writer())
      for (const auto& [key, b] : stage_.set().user_sound_banks()) {
        if (b->is_userdk() != bank.is_userdk()) continue;
        for (const auto& e : b->entries)
          if (fresh_.contains(e.get()) && same_sound(*e, *sound)) return Location{key, e->slot - 1};
      }
    if (!ref_writer()) {
      result_.warnings.push_back(fmt::format(
          "the sound \"{}\" of \"{}\" was not copied: its slot {} of {} is taken in SET A, and this build cannot "
          "re-point sound references",
          sound->label(), user.label(), sound->slot, bank.filename));
      return std::nullopt;
    }
    for (const auto& [key, b] : stage_.set().user_sound_banks()) {
      if (b->is_userdk() != bank.is_userdk()) continue;
      const int limit = b->slot_count() > 0 ? std::min(b->slot_count(), MAX_PROGRAMS) : MAX_PROGRAMS;
      const auto used = b->used_slots();
      for (int slot = 1; slot <= limit; ++slot) {
        if (used.contains(slot)) continue;
        auto staged = stage_.stage(b);
        put(*staged, sound, slot, bank);
        return Location{key, slot - 1};
      }
    }
    result_.warnings.push_back(fmt::format("the sound \"{}\" of \"{}\" was not copied: SET A has no free USER {} slot",
                                           sound->label(), user.label(), bank.is_userdk() ? "drum-kit" : "sound"));
    return std::nullopt;
  }

  void put(BankFile& target, const std::shared_ptr<Entry>& sound, int slot, const BankFile& from) {
    auto clones = clones_of({sound});
    auto plan = paste::plan_paste(stage_.set(), target, clones, {.target_slot = slot, .overwrite = true});
    auto added = paste::apply_paste(stage_.set(), target, plan);
    set_source(added, {.set_root = src_.root, .bank_filename = from.filename, .model = src_.model});
    for (auto& e : added) result_.related_sounds.push_back(std::move(e));
    used_.reset();  // the target's use of its sounds changed
  }

  // Whether an entry of the staged target plays the sound in `slot` of `bank`.
  bool used_in_target(const BankFile& bank, int slot) {
    if (!used_) {
      used_.emplace();
      const auto& set = stage_.set();
      const auto banks = set.user_sound_banks();
      for (const auto& [owner, e] : set.iter_entries()) {
        if (owner->cat == "PCG" || fresh_.contains(e.get())) continue;
        for (const auto& ref : sample_info::read_refs(*e, set.model)) {
          auto it = banks.find(set.ref_key(ref.msb, ref.lsb, ref.label));
          if (it != banks.end()) used_->insert({it->second.get(), ref.program + 1});
        }
      }
    }
    return used_->contains({&bank, slot});
  }

  Stage& stage_;
  const SetStore& src_;
  bool overwrite_;
  BulkResult& result_;
  copy_prefs::State prefs_;
  std::map<SoundBankKey, std::shared_ptr<BankFile>> src_banks_;
  std::map<std::pair<const BankFile*, int>, Location> done_;
  std::optional<std::set<std::pair<const BankFile*, int>>> used_;
  std::set<const Entry*> fresh_;
  bool told_no_reader_ = false;
};

bool related_on(const RelatedMap& related, const std::string& cat) {
  auto it = related.find(cat);
  return it != related.end() && it->second;
}

// Whether `bank` has a slot left (a bank without a slot count has room).
bool has_free_slot(const BankFile& bank) {
  const int limit = bank.slot_count();
  if (limit <= 0) return true;
  const auto used = bank.used_slots();
  for (int slot = 1; slot <= limit; ++slot)
    if (!used.contains(slot)) return true;
  return false;
}

void progress(const CopyOptions& options, const std::string& line) {
  if (options.progress_callback) options.progress_callback(line);
}

// The banks of copy_banks, into `stage`.
void copy_into(Stage& stage, const SetStore& src, const std::vector<std::shared_ptr<BankFile>>& banks,
               const CopyOptions& options, BulkResult& result) {
  std::vector<std::pair<std::shared_ptr<Entry>, std::string>> copied;
  std::set<const BankFile*> changed;
  int i = 0;
  for (const auto& sb : banks) {
    ++i;
    if (!sb || std::find(src.banks.begin(), src.banks.end(), sb) == src.banks.end())
      throw OperationError(fmt::format("The bank {} is not part of the SET {}.", sb ? sb->filename : "", src.name));
    progress(options, fmt::format("Copying {} ({} of {})", sb->filename, i, banks.size()));
    if (sb->entries.empty()) continue;
    auto target = stage.bank_named(sb->filename, sb->cat);
    if (!target) {
      result.skipped.push_back(fmt::format(
          "{}: not copied, because a bank of that name was removed from the viewer in SET A", sb->filename));
      continue;
    }
    // Entries whose slot is free keep it; the others then take free slots of
    // the bank, as a paste does, so that none of them pushes a later entry
    // out of its own slot.
    std::vector<std::shared_ptr<Entry>> place, movers;
    for (auto& e : clones_of(sb->sorted_entries()))
      (options.overwrite || !target->entry_at(e->slot) ? place : movers).push_back(std::move(e));
    if (!movers.empty() && !has_free_slot(*target)) {
      for (const auto& e : movers)
        result.skipped.push_back(fmt::format("\"{}\" ({} slot {}): the slot is busy in SET A and {} has no free slot",
                                             e->label(), sb->filename, e->slot, target->filename));
      movers.clear();
    }
    place.insert(place.end(), movers.begin(), movers.end());
    if (place.empty()) continue;
    const auto plan = paste::plan_paste(stage.set(), *target, place, {.overwrite = options.overwrite});
    for (const auto& p : plan.placed)
      if (p.slot != p.source->slot)
        result.moved.push_back(fmt::format("\"{}\" ({} slot {}): the slot is busy in SET A, copied to slot {}",
                                           p.source->label(), sb->filename, p.source->slot, p.slot));
    for (const auto& p : plan.placed)
      if (p.replaced) {
        ++result.replaced;
        result.warnings.push_back(fmt::format("replaced \"{}\" in {} slot {} by \"{}\"", p.replaced->label(),
                                              target->filename, p.slot, p.source->label()));
      }
    for (const auto& s : plan.skipped) result.skipped.push_back(s);
    auto added = paste::apply_paste(stage.set(), *target, plan);
    set_source(added, {.set_root = src.root, .bank_filename = sb->filename, .model = src.model});
    changed.insert(target.get());
    for (auto& e : added) {
      copied.emplace_back(e, sb->cat);
      result.pasted.push_back(std::move(e));
    }
  }
  if (std::any_of(copied.begin(), copied.end(), [&](const auto& c) { return related_on(options.related, c.second); })) {
    progress(options, "Copying the related user sounds");
    RelatedCopier related(stage, src, options.overwrite, result);
    for (auto& [e, cat] : copied) related.add_fresh(*e);
    // A line of progress every few entries keeps the display moving.
    constexpr size_t EVERY = 64;
    for (size_t k = 0; k < copied.size(); ++k) {
      if (k > 0 && k % EVERY == 0)
        progress(options, fmt::format("Copying the related user sounds ({} of {} entries)", k, copied.size()));
      auto& [e, cat] = copied[k];
      if (related_on(options.related, cat)) related.copy_for(*e, cat);
    }
  }
  result.banks = static_cast<int>(changed.size());
}

void check_ram(const SetStore& set, const CopyOptions& options, BulkResult& result) {
  if (!options.ram_limit) return;
  int64_t needed = 0;
  for (const auto& s : set.samples)
    if (s.kind == "PCM" || s.kind == "KMP") needed += s.size;
  if (needed > *options.ram_limit) result.ram_short = operations::RamShort{.needed = needed, .available = *options.ram_limit};
}

}  // namespace

RefWriter set_ref_writer(RefWriter writer) { return std::exchange(ref_writer(), std::move(writer)); }

std::string BulkResult::summary() const {
  std::string out = fmt::format("{} copied", plural(static_cast<int64_t>(pasted.size()), "entry", "entries"));
  if (banks > 0) out += fmt::format(" into {}", plural(banks, "bank", "banks"));
  if (!related_sounds.empty())
    out += fmt::format(", {}", plural(static_cast<int64_t>(related_sounds.size()), "related sound", "related sounds"));
  if (!samples.empty()) out += fmt::format(", {}", plural(static_cast<int64_t>(samples.size()), "sample file", "sample files"));
  if (!moved.empty()) out += fmt::format("; {} to other slots", numeric::thousands(static_cast<int64_t>(moved.size())));
  if (!skipped.empty()) out += fmt::format("; {} skipped", numeric::thousands(static_cast<int64_t>(skipped.size())));
  if (!warnings.empty()) out += fmt::format("; {}", plural(static_cast<int64_t>(warnings.size()), "warning", "warnings"));
  return out + " (not on disk until saved)";
}

BulkResult copy_banks(SetStore& dst, const SetStore& src, const std::vector<std::shared_ptr<BankFile>>& banks,
                      const CopyOptions& options) {
  BulkResult result;
  Stage stage(dst);
  copy_into(stage, src, banks, options, result);
  check_ram(stage.set(), options, result);
  stage.commit();
  logger()->info("copied {} entries of {} banks from '{}' into '{}'", result.pasted.size(), banks.size(), src.name,
                 dst.name);
  return result;
}

BulkResult copy_entire_set(SetStore& dst, const SetStore& src, const std::vector<std::shared_ptr<BankFile>>& banks,
                           const CopyOptions& options) {
  BulkResult result;
  Stage stage(dst);
  copy_into(stage, src, banks, options, result);
  if (!src.samples.empty()) {
    const std::string why = operations::pool_copy_refusal(src, dst);
    if (why.empty()) {
      progress(options, "Copying the sample pool");
      for (const auto& s : src.samples) {
        stage.set().samples.push_back(s);
        result.samples.push_back(s);
      }
    } else {
      result.warnings.push_back("the sample pool was not copied: " + why);
    }
  }
  check_ram(stage.set(), options, result);
  stage.commit();
  logger()->info("copied the SET '{}' into '{}': {} entries, {} samples", src.name, dst.name, result.pasted.size(),
                 result.samples.size());
  return result;
}

BulkResult paste_across(SetStore& dst, BankFile& bank, const std::vector<std::shared_ptr<Entry>>& entries,
                        const paste::PasteSpec& spec, const SetStore* src, const PasteFrom& from, bool related) {
  auto it = std::find_if(dst.banks.begin(), dst.banks.end(), [&](const auto& b) { return b.get() == &bank; });
  if (it == dst.banks.end())
    throw OperationError(fmt::format("The bank {} is not part of the SET {}.", bank.filename, dst.name));
  BulkResult result;
  Stage stage(dst);
  auto target = stage.stage(*it);
  const auto plan = paste::plan_paste(stage.set(), *target, clones_of(entries), spec);
  for (const auto& p : plan.placed) result.replaced += p.replaced ? 1 : 0;
  result.skipped = plan.skipped;
  result.pasted = paste::apply_paste(stage.set(), *target, plan);
  set_source(result.pasted, from);
  result.banks = 1;
  if (related) {
    if (!src) {
      result.warnings.push_back("related user sounds were not copied: the SET they came from is no longer open");
    } else {
      RelatedCopier copier(stage, *src, spec.overwrite, result);
      for (const auto& e : result.pasted) copier.add_fresh(*e);
      for (const auto& e : result.pasted) copier.copy_for(*e, target->cat);
    }
  }
  stage.commit();
  return result;
}

}  // namespace vantor::bulk_copy
