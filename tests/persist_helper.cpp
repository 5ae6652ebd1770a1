// A small program the persistence tests run as a separate process.
//
//   persist_helper write <path> <size> <seed> [<step>]
//     prints "start", writes crash_pattern(size, seed) to <path> through
//     atomic_write_bytes (backup off) and prints "done". With <step> (write,
//     flush, sync, close, rename) it prints "at <step>" just before that step
//     and waits there to be killed.
//   persist_helper backup <path> <stamp> [<step>]
//     prints "start", backs <path> up with make_backup (into its own folder)
//     and prints "done"; with <step> it waits at that step to be killed.
//   persist_helper save-set <folder> <size> [pause=N] [fsize=N] [backup=0]
//     prints "start", loads the SET, applies the edit of persist_helper.h
//     (items of `size` bytes), saves it in place and prints "done <steps>"
//     with the number of steps of safe_io the save ran, or "error <text>".
//     pause=N waits, after printing "at N", at the Nth step to be killed;
//     fsize=N limits every file the process writes to N bytes (a full disk
//     for the file that crosses it).
//   persist_helper copy-save <dst> <src> [pause=N] [fsize=N] [backup=0]
//     prints "start", loads both SETs, copies the whole of <src> into <dst>
//     with the related USER sounds of every category (the real reference
//     reader and writer), saves <dst> in place and prints "done <steps>" or
//     "error <text>"; the options as for save-set.
//   persist_helper settings-set <key> <json>
//   persist_helper settings-get <key>     prints the stored value as JSON

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <unistd.h>

#include "persist_helper.h"
#include "vantor/bulk_copy.h"
#include "vantor/copy_prefs.h"
#include "vantor/formats/set_reader.h"
#include "vantor/operations.h"
#include "vantor/related_refs.h"
#include "vantor/numeric.h"
#include "vantor/safe_io.h"
#include "vantor/settings.h"

namespace {

const char* step_name(vantor::safe_io::Step step) {
  using vantor::safe_io::Step;
  switch (step) {
    case Step::write: return "write";
    case Step::flush: return "flush";
    case Step::sync: return "sync";
    case Step::close: return "close";
    case Step::rename: return "rename";
    case Step::copy_chunk: return "copy_chunk";
    case Step::backup_rename: return "backup_rename";
    case Step::move: return "move";
    case Step::sync_folder: return "sync_folder";
  }
  return "?";
}

void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int write_mode(int argc, char** argv) {
  if (argc < 5) return 2;
  const auto size = vantor::numeric::parse_int(argv[3]);
  const auto seed = vantor::numeric::parse_int(argv[4]);
  if (!size || !seed || *size < 0) return 2;
  const std::string pause_at = argc > 5 ? argv[5] : "";
  const std::string data = vantor::testing::crash_pattern(static_cast<size_t>(*size), static_cast<unsigned>(*seed));
  vantor::safe_io::set_step_hook([&](vantor::safe_io::Step step) {
    if (pause_at != step_name(step)) return;
    say(std::string("at ") + step_name(step));
    for (;;) ::pause();
  });
  say("start");
  vantor::safe_io::atomic_write_bytes(argv[2], data, {.backup = false});
  say("done");
  return 0;
}

int backup_mode(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string pause_at = argc > 4 ? argv[4] : "";
  vantor::safe_io::set_step_hook([&](vantor::safe_io::Step step) {
    if (pause_at != step_name(step)) return;
    say(std::string("at ") + step_name(step));
    for (;;) ::pause();
  });
  say("start");
  vantor::safe_io::make_backup(argv[2], {.stamp = argv[3]});
  say("done");
  return 0;
}

// The options of the save modes from argument `first` on; false for one
// that is not understood.
struct SaveRun {
  int64_t pause_at = 0;
  bool backup = true;
  int64_t steps = 0;

  bool parse(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
      const std::string_view arg = argv[i];
      const auto value = vantor::numeric::parse_int(arg.substr(arg.find('=') + 1));
      if (!value) return false;
      if (arg.starts_with("pause=")) {
        pause_at = *value;
      } else if (arg.starts_with("fsize=")) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        const rlimit limit{static_cast<rlim_t>(*value), static_cast<rlim_t>(*value)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
      } else if (arg.starts_with("backup=")) {
        backup = *value != 0;
      } else {
        return false;
      }
    }
    vantor::safe_io::set_step_hook([this](vantor::safe_io::Step step) {
      if (++steps != pause_at) return;
      say(std::string("at ") + std::to_string(steps) + " " + step_name(step));
      for (;;) ::pause();
    });
    return true;
  }

  // Saves `set` in place and says how it ended.
  void save(vantor::set_store::SetStore& set) {
    try {
      vantor::formats::set_reader::save_set(set, {.backup = backup});
    } catch (const std::exception& e) {
      say(std::string("error ") + e.what());
      return;
    }
    say("done " + std::to_string(steps));
  }
};

int save_set_mode(int argc, char** argv) {
  if (argc < 4) return 2;
  const auto size = vantor::numeric::parse_int(argv[3]);
  if (!size || *size < 0) return 2;
  SaveRun run;
  if (!run.parse(argc, argv, 4)) return 2;
  say("start");
  auto set = vantor::formats::set_reader::load_set(argv[2]);
  vantor::testing::edit_set(*set, static_cast<size_t>(*size));
  run.save(*set);
  return 0;
}

int copy_save_mode(int argc, char** argv) {
  if (argc < 4) return 2;
  SaveRun run;
  if (!run.parse(argc, argv, 4)) return 2;
  vantor::related_refs::install();
  vantor::operations::set_copy_prefs(vantor::copy_prefs::DEFAULTS());
  say("start");
  auto dst = vantor::formats::set_reader::load_set(argv[2]);
  const auto src = vantor::formats::set_reader::load_set(argv[3]);
  vantor::bulk_copy::copy_entire_set(*dst, *src, src->banks,
                                     {.related = {{"STY", true}, {"PRF", true}, {"PAD", true}}});
  run.save(*dst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  try {
    if (mode == "write") return write_mode(argc, argv);
    if (mode == "backup") return backup_mode(argc, argv);
    if (mode == "save-set") return save_set_mode(argc, argv);
    if (mode == "copy-save") return copy_save_mode(argc, argv);
    if (mode == "settings-set" && argc == 4) {
      vantor::settings::set_value(argv[2], vantor::settings::Value::parse(argv[3]));
      return 0;
    }
    if (mode == "settings-get" && argc == 3) {
      say(vantor::settings::get(argv[2]).dump());
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "persist_helper: %s\n", e.what());
    return 1;
  }
  return 2;
}
