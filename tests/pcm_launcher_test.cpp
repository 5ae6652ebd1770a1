/*
 * Tests the launcher that starts the PCM and sample manager as a child run of this same
 * executable. child_setup turns LaunchOptions and a parent environment into argv, an environment
 * and a working folder without starting anything. launch starts the child, here a helper that
 * records what it got, and returns a Process that is polled until it ends and is reaped. The rest
 * covers what is checked or shown around a launch: missing libraries, a missing tool, an early
 * exit, and is_child_call, which spots the child call in main's arguments.
 */
#include "vantor/pcm_launcher.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testing.h"

namespace vantor::pcm_launcher {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reads a file into lines without their newlines; a missing file gives an empty vector.
std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Keeps only entries that start with VTR_, in their original order, so the checks ignore the rest
// of the environment.
std::vector<std::string> vtr(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const auto& e : env)
    if (e.rfind("VTR_", 0) == 0) out.push_back(e);
  return out;
}

// The parent's VTR_TARGET and VTR_MEM_TIER are always dropped, but VTR_TARGETX stays because only
// the exact names are replaced; new values follow the inherited ones. A negative or absent
// mem_tier adds no VTR_MEM_TIER while zero does, and an empty target adds neither variable, even
// with a tier of 512.
TEST(pcm_launcher_test, command_line_and_environment_follow_the_target) {
  const std::vector<std::string> env = {"HOME=/home/u", "VTR_TARGET=OLD", "VTR_MEM_TIER=9", "VTR_TARGETX=keep"};
  const struct {
    LaunchOptions options;
    std::vector<std::string> tail;  // arguments after "-m vantor.pcm_launcher"
    std::vector<std::string> vars;
  } cases[] = {
      {{}, {}, {"VTR_TARGETX=keep"}},
      {{.set_root = "/sets/My Gig $x.SET", .target = "PA4X", .mem_tier = 1024},
       {"/sets/My Gig $x.SET"},
       {"VTR_TARGETX=keep", "VTR_TARGET=PA4X", "VTR_MEM_TIER=1024"}},
      {{.target = "PA700", .mem_tier = -1}, {}, {"VTR_TARGETX=keep", "VTR_TARGET=PA700"}},
      {{.target = "PA700", .mem_tier = std::nullopt}, {}, {"VTR_TARGETX=keep", "VTR_TARGET=PA700"}},
      {{.target = "PA700", .mem_tier = 0}, {}, {"VTR_TARGETX=keep", "VTR_TARGET=PA700", "VTR_MEM_TIER=0"}},
      {{.target = "", .mem_tier = 512}, {}, {"VTR_TARGETX=keep"}},
      {{.set_root = ""}, {}, {"VTR_TARGETX=keep"}},  // no empty argument
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.set_root + "|" + c.options.target);
    const auto setup = child_setup(c.options, env);
    ASSERT_GE(setup.argv.size(), 3u);
    EXPECT_EQ(setup.argv[1], "-m");
    EXPECT_EQ(setup.argv[2], "vantor.pcm_launcher");
    // set_root is passed unquoted as one argument, with its spaces and $ intact.
    EXPECT_EQ(std::vector<std::string>(setup.argv.begin() + 3, setup.argv.end()), c.tail);
    EXPECT_EQ(vtr(setup.env), c.vars);
    // Inherited variables keep their place ahead of the added ones.
    EXPECT_EQ(setup.env.front(), "HOME=/home/u");
  }
  const auto setup = child_setup({}, env);
  // argv[0] is the running executable, read from /proc/self/exe, and the child runs in the folder
  // above the package folder.
  EXPECT_EQ(fs::path(setup.argv[0]), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(setup.cwd, package_folder().parent_path());
  EXPECT_EQ(ext_path(), package_folder() / "ext" / "tonebay");
}

// The helper records argv, its folder and its VTR_ variables to PCM_RECORD_FILE and exits with 7.
// Setting both variables here checks that other variables reach the child and that its
// VTR_MEM_TIER comes from the options, giving 0 rather than the inherited 77.
TEST(pcm_launcher_test, the_child_gets_argv_environment_and_folder_and_is_reaped) {
  vantor::testing::TempDir tmp;
  const fs::path record = tmp / "record.txt";
  setenv("PCM_RECORD_FILE", record.c_str(), 1);
  setenv("VTR_MEM_TIER", "77", 1);
  Process child = launch({.set_root = "/sets/A B;rm -rf x.SET",
                          .target = "PA4X",
                          .mem_tier = 0,
                          .executable = VANTOR_PCM_RECORD_HELPER,
                          .working_folder = tmp.path()});
  EXPECT_STREQ(std::getenv("VTR_MEM_TIER"), "77");  // our own environment is untouched
  // Removed only after launch returns, so what the record shows was passed when the child started.
  unsetenv("VTR_MEM_TIER");
  unsetenv("PCM_RECORD_FILE");
  ASSERT_GT(child.pid(), 0);
  while (!child.poll()) std::this_thread::yield();
  EXPECT_TRUE(child.ended());
  EXPECT_EQ(child.exit_status(), 7);
  EXPECT_TRUE(child.poll());  // reaped once; later polls only say so
  // canonical resolves links in the temp path, to match the resolved folder the helper writes.
  const std::string cwd = "cwd:" + fs::canonical(tmp.path()).string();
  // The set path with a space and a semicolon arrives as one argument, unchanged.
  EXPECT_THAT(lines(record), ElementsAre(std::string("arg:") + VANTOR_PCM_RECORD_HELPER, "arg:-m",
                                         "arg:vantor.pcm_launcher", "arg:/sets/A B;rm -rf x.SET", cwd,
                                         "env:VTR_TARGET=PA4X", "env:VTR_MEM_TIER=0"));
}

// Both a missing program and a missing working folder make launch throw std::system_error.
TEST(pcm_launcher_test, a_child_that_cannot_start_is_an_error_and_leaves_nothing) {
  vantor::testing::TempDir tmp;
  EXPECT_THROW(launch({.executable = tmp / "no-such-program", .working_folder = tmp.path()}), std::system_error);
  EXPECT_THROW(launch({.executable = VANTOR_PCM_RECORD_HELPER, .working_folder = tmp / "gone"}), std::system_error);
  // errno is cleared first, so the ECHILD check reflects this waitpid call alone.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child of ours is left
  EXPECT_EQ(errno, ECHILD);
}

TEST(pcm_launcher_test, missing_prerequisites_are_named_in_order) {
  // deps_missing takes a predicate that says whether a library is present; have builds one over a
  // fixed list of names.
  const auto have = [](std::vector<std::string> present) {
    return [present](std::string_view n) { return std::find(present.begin(), present.end(), n) != present.end(); };
  };
  EXPECT_THAT(deps_missing(have({"tk8.6", "openblas"})), IsEmpty());
  EXPECT_THAT(deps_missing(have({"tk8.6"})), ElementsAre("openblas"));
  EXPECT_THAT(deps_missing(have({})), ElementsAre("tk8.6", "openblas"));
  // library_found looks at the real system, not a list.
  EXPECT_TRUE(library_found("tk8.6"));  // the program itself runs on it
  EXPECT_FALSE(library_found("no-such-library-vtr"));
}

// deps_message joins the missing names with commas and the packages with "and", and uses "package"
// or "packages" by count.
TEST(pcm_launcher_test, what_the_window_says_names_packages_the_tool_and_an_early_end) {
  EXPECT_EQ(deps_message({"openblas"}),
            "The PCM and sample manager needs tk8.6 and openblas installed: openblas not found. Install the package "
            "libopenblas0 (apt install libopenblas0).");
  EXPECT_EQ(deps_message({"tk8.6", "openblas"}),
            "The PCM and sample manager needs tk8.6 and openblas installed: tk8.6, openblas not found. Install the "
            "packages libtk8.6 and libopenblas0 (apt install libtk8.6 libopenblas0).");

  vantor::testing::TempDir tmp;
  const fs::path tool = tmp / "ext" / "tonebay";
  EXPECT_EQ(tool_missing(tool), "The PCM and sample manager is not installed: " + tool.string() + " is missing");
  // A directory at the tool's path gets the same "is missing" message as no file at all.
  fs::create_directories(tool);  // a folder in its place
  EXPECT_EQ(tool_missing(tool), "The PCM and sample manager is not installed: " + tool.string() + " is missing");
  fs::remove(tool);
  vantor::testing::write_file(tool, "#!/bin/sh\n");
  fs::permissions(tool, fs::perms(0755));
  // An executable regular file at the path makes tool_missing return an empty string.
  EXPECT_EQ(tool_missing(tool), "");

  const struct {
    std::optional<int> status;
    double seconds;
    bool told;
  } ends[] = {{127, 0.2, true}, {1, EARLY_END_SECONDS, true}, {0, 0.2, false},
              {1, EARLY_END_SECONDS + 1, false}, {std::nullopt, 0.2, false}};
  for (const auto& e : ends) {
    SCOPED_TRACE(e.seconds);
    const auto text = early_end_message(e.status, e.seconds);
    EXPECT_EQ(text.has_value(), e.told);
    if (text) {
      // Each message states the exit status in parentheses.
      EXPECT_THAT(*text, ::testing::HasSubstr(fmt::format("(exit status {})", *e.status)));
    }
  }
}

// is_child_call needs "-m" and "vantor.pcm_launcher" as argv[1] and argv[2]. With argc 3 the set
// path may be absent, but argc 2 fails even on a matching array, as argv[2] is then out of range.
TEST(pcm_launcher_test, the_child_entry_is_recognised_by_its_two_arguments) {
  const char* yes[] = {"vantor", "-m", "vantor.pcm_launcher", "/sets/A.SET"};
  const char* no[] = {"vantor", "/sets/A.SET"};
  EXPECT_TRUE(is_child_call(4, const_cast<char**>(yes)));
  EXPECT_TRUE(is_child_call(3, const_cast<char**>(yes)));
  EXPECT_FALSE(is_child_call(2, const_cast<char**>(no)));
  EXPECT_FALSE(is_child_call(2, const_cast<char**>(yes)));
}

}  // namespace
}  // namespace vantor::pcm_launcher
