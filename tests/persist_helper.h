#pragma once
// Shared by the persistence tests and persist_helper, the small program they
// run as a separate process (crash tests, settings seen across processes).

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/testing.h"
#include "vantor/set_store.h"

namespace vantor::testing {

// `size` bytes that differ from run to run of `seed` and are never all one
// byte value, so a torn or mixed write cannot pass as either version.
inline std::string crash_pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint64_t x = 88172645463325252ull ^ seed;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, std::min<size_t>(8, size - i));
  }
  return s;
}

// Sets (or with none, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The SET edited by the crash tests of the SET writer: banks whose slots 1 to
// EDIT_SLOTS hold "Old 1", "Old 2", ... The edit renames every item to
// "New <n>" with new content of `size` bytes, deletes the last slot and adds
// "New 9" in slot 9. The content of an item depends only on its name and
// size, so a test can tell old from new.
inline constexpr int EDIT_SLOTS = 4;

inline std::string item_content(const std::string& name, size_t size) {
  unsigned seed = 0;
  for (unsigned char c : name) seed = seed * 31 + c;
  return crash_pattern(size, seed);
}

inline void edit_set(set_store::SetStore& set, size_t size) {
  auto bytes_of = [](const std::string& s) { return set_store::Bytes(s.begin(), s.end()); };
  for (auto& bank : set.banks) {
    const bool tree = bank->is_tree();
    bank->dirty = true;
    for (auto& e : bank->entries) {
      if (!e->name.starts_with("Old ")) continue;
      e->name = "New " + e->name.substr(4);
      const auto content = bytes_of(item_content(e->name, size));
      if (tree)
        e->tree_raw = set_store::SharedBytes(content);
      else
        e->korf->chunk_main = content;
    }
    if (auto gone = bank->entry_at(EDIT_SLOTS)) {
      if (tree) bank->removed_leaves.push_back(gone->tree_path);
      std::erase(bank->entries, gone);
    }
    if (bank->entry_at(9)) continue;
    auto added = std::make_shared<set_store::Entry>(set_store::Entry{.name = "New 9", .slot = 9, .cat = bank->cat});
    const auto content = bytes_of(item_content(added->name, size));
    if (tree)
      added->tree_raw = set_store::SharedBytes(content);
    else
      added->korf = set_store::KorfStyle{.name = added->name, .chunk_main = content};
    bank->entries.push_back(added);
  }
}

#ifdef VANTOR_PERSIST_HELPER
// A running persist_helper with its standard output on a pipe.
class Helper : public ChildProcess {
 public:
  explicit Helper(const std::vector<std::string>& args) : ChildProcess(VANTOR_PERSIST_HELPER, args) {}
};
#endif

}  // namespace vantor::testing
