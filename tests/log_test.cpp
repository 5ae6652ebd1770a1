#include "vantor/log.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vantor::log
