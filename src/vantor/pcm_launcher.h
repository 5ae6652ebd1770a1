#pragma once
// Starting the external PCM and sample manager ("tonebay") for a SET.
//
// The manager runs in a process of its own: launch starts the running
// program's own executable again with the arguments "-m" and
// "vantor.pcm_launcher" (and the SET folder), and that child runs
// child_main, which replaces itself with the tool. The tool learns the
// target keyboard and its memory tier from VTR_TARGET and VTR_MEM_TIER in
// its environment, and sees no argument.
//
// The child is started from an argument vector with posix_spawn, never
// through a shell, so no folder or model name can change what runs. launch
// never waits for the child; the returned handle is polled (a wait that
// does not block) by its owner, so that a child that has ended does not
// linger as a zombie. No state is kept between calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace vantor::pcm_launcher {

// The arguments that select the child's entry.
inline constexpr std::string_view CHILD_FLAG = "-m";
inline constexpr std::string_view CHILD_MODULE = "vantor.pcm_launcher";

// The two prerequisites of the tool, in this order: its GUI toolkit and its
// numeric-array library (shared library names without "lib" and ".so").
inline const std::vector<std::string>& prerequisites() {
  static const std::vector<std::string> names = {"tk8.6", "openblas"};
  return names;
}

// The packages that provide the prerequisites on Debian and Ubuntu, in the
// order of prerequisites().
inline const std::vector<std::string>& prerequisite_packages() {
  static const std::vector<std::string> names = {"libtk8.6", "libopenblas0"};
  return names;
}

// What the window says when prerequisites are missing (`missing` as
// deps_missing gives them): which are needed, which are not found, and the
// packages to install for them.
std::string deps_message(const std::vector<std::string>& missing);

// The package folder: the folder of the running program's executable.
std::filesystem::path package_folder();
// The tool's file: <package folder>/ext/tonebay.
std::filesystem::path ext_path();

// Whether a shared library called `name` can be found (LD_LIBRARY_PATH, then
// the system's library folders); nothing is loaded.
bool library_found(std::string_view name);

// The prerequisites that cannot be found, in the order of prerequisites();
// empty when both are there. `found` is the look-up (a seam for tests).
std::vector<std::string> deps_missing(const std::function<bool(std::string_view)>& found = library_found);

// "" when `tool` is a file this process may run; else why the manager
// cannot start ("The PCM and sample manager is not installed: <path> is
// missing"). Looked at before a child is started, so that a missing tool
// is never reported as a start.
std::string tool_missing(const std::filesystem::path& tool);

// A child that ends with a failure status within this many seconds of its
// start (as its owner finds when it next looks, which a busy machine can
// delay) did not get going; the window says so.
inline constexpr double EARLY_END_SECONDS = 30.0;

// What the window says of a child that has ended with `status` (none when
// unknown) `seconds` after its start: none when it ended well or after
// EARLY_END_SECONDS.
std::optional<std::string> early_end_message(std::optional<int> status, double seconds);

// A started child. Move-only; dropping the handle neither waits for nor
// stops the child.
class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid) : pid_(pid) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() = default;

  pid_t pid() const { return pid_; }
  // Reaps the child when it has ended, without blocking: true once it has
  // (then exit_status() holds its status), false while it runs.
  bool poll();
  bool ended() const { return ended_; }
  // The exit status (128 + signal for a child killed by a signal).
  std::optional<int> exit_status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  std::optional<int> status_;
};

struct LaunchOptions {
  std::string set_root;  // the SET folder; "" for none
  std::string target;    // the target model; "" for none
  std::optional<int64_t> mem_tier = -1;  // the memory tier in MB; negative or none for none
  // For tests: the program to start (empty: the running program) and the
  // working folder (empty: the folder that holds the package folder).
  std::filesystem::path executable;
  std::filesystem::path working_folder;
};

// The command line and environment launch uses, for `options` and the
// environment `environ_copy` ("NAME=value" texts).
struct ChildSetup {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::filesystem::path cwd;
};
ChildSetup child_setup(const LaunchOptions& options, const std::vector<std::string>& environ_copy);

// Starts the child and returns at once. Throws std::system_error when it
// cannot be started (the program or the working folder missing, the system
// refusing); no process is left behind then. The caller's environment is
// never changed.
Process launch(const LaunchOptions& options = {});

// True when `argv` selects the child's entry ("-m" "vantor.pcm_launcher").
bool is_child_call(int argc, char** argv);
// The child's entry: replaces the process with the tool at ext_path(),
// giving it only the program name as its argument list. Returns only when
// that fails, with a failure status (the reason on standard error).
int child_main(const char* argv0);

}  // namespace vantor::pcm_launcher
