#include "vantor/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <pthread.h>

#include "support/testing.h"

namespace vantor::log {
namespace {

// Loggers made before and after the file is named both write to it; a
// second file is refused and the first stays.
TEST(LogFile, every_logger_writes_to_the_one_file_named) {
  EXPECT_EQ(file_path(), "");
  auto before = get("vantor.test_before");
  vantor::testing::TempDir dir;
  const std::string path = (dir.path() / "logs" / "vantor.log").string();
  ASSERT_EQ(set_file(path), "");
  EXPECT_EQ(file_path(), path);
  auto after = get("vantor.test_after");
  before->info("line from before");
  after->warn("line from after");
  before->flush();
  after->flush();
  const std::string text = vantor::testing::read_file(path);
  EXPECT_NE(text.find("line from before"), std::string::npos) << text;
  EXPECT_NE(text.find("line from after"), std::string::npos) << text;
  EXPECT_EQ(set_file(path), "");  // the same file again: nothing changes
  EXPECT_NE(set_file((dir.path() / "other.log").string()), "");
  EXPECT_EQ(file_path(), path);
}

// A thread takes the name it is given, a long one cut to what the system
// keeps rather than refused.
TEST(ThreadName, the_calling_thread_takes_the_name_cut_to_fifteen_bytes) {
  const struct {
    std::string given, shown;
  } cases[] = {
      {"pad-samples", "pad-samples"},
      {"a-name-of-twenty-chars", "a-name-of-twent"},
  };
  for (const auto& c : cases) {
    std::string seen;
    std::thread([&] {
      name_this_thread(c.given);
      char name[32] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      seen = name;
    }).join();
    EXPECT_EQ(seen, c.shown) << c.given;
  }
}

}  // namespace
}  // namespace vantor::log
