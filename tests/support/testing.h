#pragma once
// Test support shared by the test programs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantor::testing {

// A fresh, empty folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The whole content of `path` ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// The names of this process's threads now, as `top -H` shows them (one per
// thread, read from /proc/self/task/*/comm).
std::vector<std::string> thread_names();

// A program run as a child process, its standard output on a pipe. It
// starts with SIGINT and SIGTERM at their default and unblocked (a test
// runner may ignore them), and with `env` before this process's environment
// (the first of a name wins). A child still running when the object goes is
// killed with SIGKILL and reaped.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output without its newline; none at the end.
  std::optional<std::string> line();
  // The same, waiting at most `limit`: "" when no whole line came in time.
  std::string line(std::chrono::milliseconds limit);

  void signal(int sig);
  // Kills the child with SIGKILL and reaps it.
  void kill();
  // Waits for the end; the raw waitpid status.
  int wait();
  // The raw waitpid status once the child has ended, or none when it is
  // still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  int pid_ = -1;
  int out_ = -1;
};

// Makes the calling thread obey file permission bits while it lives, also when
// the tests run as root: the capabilities that override them (reading,
// writing and searching any file, acting as any file's owner) are taken out
// of the thread's effective set, and put back at the end. Without them
// nothing changes.
class ObeyFilePermissions {
 public:
  ObeyFilePermissions();
  ~ObeyFilePermissions();
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

 private:
  unsigned effective_ = 0;
  bool dropped_ = false;
};

}  // namespace vantor::testing
