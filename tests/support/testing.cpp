/*
 * Linux test helpers: a temporary folder removed with its contents on destruction, whole-file read
 * and write, thread names from /proc, a scoped lowering of capabilities that bypass file
 * permissions, and ChildProcess, which forks and execs a program with its stdout sent to a pipe.
 * ChildProcess owns the child pid and the pipe's read end. pid_ becomes -1 once the child is
 * reaped, so the destructor kills only a child that has not been waited for. The line readers read
 * one byte at a time, so nothing after a newline is taken from the pipe.
 */
#include "support/testing.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <linux/capability.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantor::testing {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The name joins the pid and a random number; create_directory returns false if the name
    // exists, and then another name is tried, up to 100 times.
    auto candidate = base / ("vantor-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Missing parent folders are made first; this overload throws on failure.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  // Each entry is one thread of this process, and its comm file holds the name with a trailing
  // newline. If the folder can't be opened, ec is set and the list is empty.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name = read_file(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

namespace {
// All three capability numbers are below 32, so these bits live in the first data word.
constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Version 3 takes two data words, for capabilities 0 to 31 and 32 to 63; pid 0 means the calling
// thread.
bool get_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}
}  // namespace

// Only the effective set is lowered and the permitted set is left alone, which lets the destructor
// raise them again. Nothing changes when none of the bits are effective.
ObeyFilePermissions::ObeyFilePermissions() {
  __user_cap_data_struct data[2]{};
  if (!get_caps(data)) return;
  effective_ = data[0].effective;
  if ((effective_ & kOverrides) == 0) return;
  data[0].effective &= ~kOverrides;
  dropped_ = set_caps(data);
}

ObeyFilePermissions::~ObeyFilePermissions() {
  if (!dropped_) return;
  __user_cap_data_struct data[2]{};
  if (!get_caps(data)) return;
  // Puts back the whole first effective word saved by the constructor.
  data[0].effective = effective_;
  set_caps(data);
}

// ---------------------------------------------------------------- child processes

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls until exec.
  std::vector<std::string> env_strings = env;
  // The given entries come before the inherited ones.
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  // These pointers point into env_strings, which must stay unchanged until execve.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Ignored signals stay ignored across exec, and the blocked mask is inherited, so the child
    // resets both for SIGINT and SIGTERM.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent closes its write end so that reads see end of file once the child's copies are
  // closed.
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill();
  if (out_ >= 0) ::close(out_);
}

// Blocks. It returns nullopt only when end of file or an error comes before any character; a last
// line without a newline is still returned.
std::optional<std::string> ChildProcess::line() {
  std::string s;
  char c;
  for (;;) {
    const ssize_t n = ::read(out_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return s.empty() ? std::nullopt : std::optional(s);
    if (c == '\n') return s;
    s += c;
  }
}

// The deadline covers the whole line. On timeout the result is "" even if some characters were
// read, and an empty line gives the same result.
std::string ChildProcess::line(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{out_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return "";
    char c;
    const ssize_t n = ::read(out_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return s;
    s += c;
  }
}

void ChildProcess::signal(int sig) { ::kill(pid_, sig); }

void ChildProcess::kill() {
  ::kill(pid_, SIGKILL);
  wait();
}

// Retries on EINTR and returns the raw waitpid status, which WIFEXITED and its kin decode.
int ChildProcess::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

// Polls every 20 ms with WNOHANG, where 0 means still running. On timeout or error pid_ is kept,
// so the destructor still kills the child.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vantor::testing
