/*
 * Starts the external PCM manager in a child process and checks what it needs. `launch` builds the
 * argument vector, environment and working folder through `child_setup` and spawns the running
 * program again with the child flag. In the child, `is_child_call` recognises those arguments and
 * `child_main` replaces the process with the tool. `Process` keeps the child's pid and reaps it
 * through non-blocking waits. The other functions find missing libraries or a missing tool and
 * word the messages the window shows.
 */
#include "vantor/pcm_launcher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantor/log.h"

// The process environment, read by `current_environment`.
extern char** environ;

namespace vantor::pcm_launcher {
namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("vantor.pcm_launcher"); }

constexpr std::string_view TARGET_VAR = "VTR_TARGET";
constexpr std::string_view TIER_VAR = "VTR_MEM_TIER";

// Only the exact name followed by '=' matches: "VTR_TARGET=x" matches, while "VTR_TARGET2=x" and a
// bare "VTR_TARGET" do not.
bool names_var(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

// The pointers point into `v`, which must outlive the result and stay unchanged. The trailing null
// ends the list, as posix_spawn and execv require.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

fs::path package_folder() {
  std::error_code ec;
  // If the link cannot be read, this falls back to "vantor" in the current folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::current_path(ec) / "vantor";
  return fs::absolute(exe.parent_path(), ec);
}

fs::path ext_path() { return package_folder() / "ext" / "tonebay"; }

bool library_found(std::string_view name) {
  std::vector<fs::path> dirs;
  // Empty parts are skipped: "/a::/b:" gives /a and /b.
  if (const char* lp = std::getenv("LD_LIBRARY_PATH"))
    for (std::string_view rest = lp; !rest.empty();) {
      const auto colon = rest.find(':');
      if (const auto part = rest.substr(0, colon); !part.empty()) dirs.emplace_back(std::string(part));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  for (const char* d : {"/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu",
                        "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib"})
    dirs.emplace_back(d);
  const std::string stem = fmt::format("lib{}.so", name);
  for (const auto& dir : dirs) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = it->path().filename().string();
      // Matches "libtk8.6.so" and versioned names such as "libtk8.6.so.0", but not
      // "libopenblas64.so". A folder that cannot be read ends its loop quietly.
      if (file == stem || file.rfind(stem + ".", 0) == 0) return true;
    }
  }
  return false;
}

std::vector<std::string> deps_missing(const std::function<bool(std::string_view)>& found) {
  std::vector<std::string> out;
  for (const auto& name : prerequisites())
    if (!found(name)) out.push_back(name);
  return out;
}

std::string deps_message(const std::vector<std::string>& missing) {
  std::vector<std::string> packages;
  // The two lists share their order, so index i links a library to its package. Missing
  // {"openblas"} gives {"libopenblas0"} and the singular "package".
  for (size_t i = 0; i < prerequisites().size(); ++i)
    if (std::find(missing.begin(), missing.end(), prerequisites()[i]) != missing.end())
      packages.push_back(prerequisite_packages()[i]);
  return fmt::format("The PCM and sample manager needs {} installed: {} not found. Install the {} {} "
                     "(apt install {}).",
                     fmt::join(prerequisites(), " and "), fmt::join(missing, ", "),
                     packages.size() == 1 ? "package" : "packages", fmt::join(packages, " and "),
                     fmt::join(packages, " "));
}

std::string tool_missing(const fs::path& tool) {
  std::error_code ec;
  if (!fs::is_regular_file(tool, ec))
    return fmt::format("The PCM and sample manager is not installed: {} is missing", tool.string());
  if (::access(tool.c_str(), X_OK) != 0)
    return fmt::format("The PCM and sample manager cannot be started: {} is not a program this system may run",
                       tool.string());
  return "";
}

std::optional<std::string> early_end_message(std::optional<int> status, double seconds) {
  // With status 1 after 5 seconds the message is given; after 45 seconds it is not.
  if (!status || *status == 0 || seconds > EARLY_END_SECONDS) return std::nullopt;
  return fmt::format("The PCM and sample manager ended right after it started (exit status {}); see the messages "
                     "it wrote to the terminal",
                     *status);
}

// The moved-from handle gets pid -1, so its `poll` returns without calling waitpid.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(other.ended_), status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  ended_ = other.ended_;
  status_ = other.status_;
  return *this;
}

bool Process::poll() {
  if (ended_ || pid_ <= 0) return ended_;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  ended_ = true;
  // When waitpid fails (r is -1), the child is marked as ended with no status. A child killed by
  // signal 9 gives status 137.
  if (r == pid_) {
    if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) status_ = 128 + WTERMSIG(status);
  }
  return true;  // reaped, or no longer ours to wait for (ECHILD)
}

ChildSetup child_setup(const LaunchOptions& options, const std::vector<std::string>& environ_copy) {
  ChildSetup setup;
  std::error_code ec;
  const fs::path exe = options.executable.empty() ? fs::read_symlink("/proc/self/exe", ec) : options.executable;
  setup.argv = {exe.string(), std::string(CHILD_FLAG), std::string(CHILD_MODULE)};
  if (!options.set_root.empty()) setup.argv.push_back(options.set_root);
  for (const auto& e : environ_copy)
    if (!names_var(e, TARGET_VAR) && !names_var(e, TIER_VAR)) setup.env.push_back(e);
  if (!options.target.empty()) {
    setup.env.push_back(fmt::format("{}={}", TARGET_VAR, options.target));
    if (options.mem_tier && *options.mem_tier >= 0) setup.env.push_back(fmt::format("{}={}", TIER_VAR, *options.mem_tier));
  }
  setup.cwd = options.working_folder.empty() ? package_folder().parent_path() : options.working_folder;
  return setup;
}

Process launch(const LaunchOptions& options) {
  ChildSetup setup = child_setup(options, current_environment());
  std::error_code ec;
  // Checked before spawning, so that a missing folder gets its own message.
  if (!fs::is_directory(setup.cwd, ec))
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            fmt::format("cannot start the PCM manager: no folder '{}'", setup.cwd.string()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder changes only in the child; the caller's working folder stays as it is.
  posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
  auto argv = c_strings(setup.argv);
  auto envp = c_strings(setup.env);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: argv[0] is used as a path with no PATH search, and the
  // environment is exactly `setup.env`.
  const int err = ::posix_spawn(&pid, setup.argv.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0)
    throw std::system_error(err, std::generic_category(),
                            fmt::format("cannot start the PCM manager '{}'", setup.argv.front()));
  logger()->info("started the PCM manager (pid {}) for '{}', target '{}'", pid, options.set_root, options.target);
  return Process(pid);
}

bool is_child_call(int argc, char** argv) {
  return argc >= 3 && argv[1] == CHILD_FLAG && argv[2] == CHILD_MODULE;
}

int child_main(const char* argv0) {
  const std::string tool = ext_path().string();
  std::string name = argv0 ? argv0 : "vantor";
  char* args[] = {name.data(), nullptr};
  ::execv(tool.c_str(), args);
  std::fprintf(stderr, "vantor: cannot start the PCM manager '%s': %s\n", tool.c_str(), std::strerror(errno));
  // 127 is the usual shell status for a command that could not be run.
  return 127;
}

}  // namespace vantor::pcm_launcher
