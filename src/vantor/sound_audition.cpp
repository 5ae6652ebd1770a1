/*
 * Decides whether a SET entry can be previewed and under which sound reference. sound_ref checks
 * the entry's category, the SET model and the KORF data, then asks detail::bank_of which USER
 * sound bank holds the entry. is_kit and can_play derive from sound_ref, and load hands a
 * reference on to perf_player::load.
 */
#include "vantor/sound_audition.h"

#include <algorithm>
#include <exception>

#include "vantor/log.h"

namespace vantor::sound_audition {

namespace {
auto logger() { return log::get("vantor.sound_audition"); }
}  // namespace

namespace detail {

std::pair<std::optional<SoundBankKey>, std::shared_ptr<BankFile>> bank_of(const Entry& entry, const SetStore* src) {
  if (!src) return {std::nullopt, nullptr};
  try {
    for (const auto& [key, bank] : src->user_sound_banks()) {
      if (!bank) continue;
      const auto& es = bank->entries;
      // Pointer identity, not equality, picks the bank: only the entry object stored in that bank
      // matches.
      if (std::any_of(es.begin(), es.end(), [&](const auto& e) { return e.get() == &entry; })) return {key, bank};
    }
  } catch (const std::exception& e) {
    logger()->debug("USER sound banks not listed: {}", e.what());
  }
  return {std::nullopt, nullptr};
}

}  // namespace detail

std::optional<SoundRef> sound_ref(const Entry& entry, const SetStore* src) {
  const std::string model = src ? src->model : "";
  if (entry.cat != "PCG" || perf_player::is_pa5x(model)) return std::nullopt;
  if (!entry.korf || !entry.korf->chunk_main || entry.korf->chunk_main->empty()) return std::nullopt;
  const auto [key, bank] = detail::bank_of(entry, src);
  if (!key) return std::nullopt;
  const auto own = entry.korf->slot;
  // Example: with no own slot, entry slot 5 gives program 4; entry slot 0 is raised to 1 and gives
  // 0.
  const int program = own && *own >= 0 ? *own : std::max(entry.slot, 1) - 1;
  return SoundRef{key->first, key->second, program};
}

bool is_kit(const Entry& entry, const SetStore* src) {
  const auto ref = sound_ref(entry, src);
  return ref && (*ref)[0] == 120;
}

bool can_play(const Entry& entry, const SetStore* src) { return sound_ref(entry, src).has_value(); }

perf_player::Loaded load(const SetStore* src, const std::optional<SoundRef>& ref, const pad_sampler::KitFillFn& kit_fill) {
  return perf_player::load(src, ref, {.kit_fill = kit_fill});
}

}  // namespace vantor::sound_audition
