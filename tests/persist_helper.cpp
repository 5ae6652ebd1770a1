// A small program the persistence tests run as a separate process.
//
//   persist_helper write <path> <size> <seed> [<step>]
//     prints "start", writes crash_pattern(size, seed) to <path> through
//     atomic_write_bytes (backup off) and prints "done". With <step> (write,
//     flush, sync, close, rename) it prints "at <step>" just before that step
//     and waits there to be killed.
//   persist_helper settings-set <key> <json>
//   persist_helper settings-get <key>     prints the stored value as JSON

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <unistd.h>

#include "persist_helper.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  try {
    if (mode == "write") return write_mode(argc, argv);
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
