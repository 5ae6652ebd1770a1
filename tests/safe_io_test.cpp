/*
 * Tests the safe_io helpers: backup naming, copying and moving, atomic writes and copies, write
 * batches, and crash behaviour. Each test sets a step hook that sees every internal step (write,
 * flush, sync, close, rename, folder syncs, copy chunks) and can record them or throw to fake a
 * failure. The fixture attaches a ring-buffer sink to the "vantor.safe_io" logger so tests can
 * check the exact log lines. TearDown clears the hook and detaches the sink, so neither leaks into
 * later tests. The crash tests run a separate helper process and kill it part way, then check that
 * the target holds exactly the old or the new bytes.
 */
#include "vantor/safe_io.h"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "persist_helper.h"
#include "support/testing.h"
#include "vantor/log.h"

namespace vantor::safe_io {
namespace {

namespace fs = std::filesystem;
using vantor::testing::read_file;
using vantor::testing::TempDir;
using vantor::testing::write_file;

// Fixed stamp passed as the stamp option so backup names are predictable in assertions.
constexpr const char* STAMP = "20240102-030405";

// Sorted so that comparisons against expected name lists do not depend on directory iteration
// order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Temporary files are recognised by a leading dot and a ".tmp" suffix; an empty result is how
// tests check that no temp file was left behind.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& name : names_in(dir))
    if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(name);
  return found;
}

// Matches ".bak" anywhere in the name, so counted names like "x.bak.1" are included too.
std::vector<std::string> backups_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& name : names_in(dir))
    if (name.find(".bak") != std::string::npos) found.push_back(name);
  return found;
}

// Uses EXPECT, not ASSERT, because ASSERT cannot be used in a function returning a value; on
// failure the zeroed stat is returned.
struct timespec mtime_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mtim;
}

// Sets both access and modification time to whole seconds, so tests can compare tv_sec exactly.
void set_mtime(const fs::path& p, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Masking with 07777 keeps only permission, setuid, setgid and sticky bits, dropping the file-type
// bits of st_mode.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Shared fixture: a fresh temp folder per test plus a log capture on the safe_io logger.
class SafeIo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Holds the last 64 messages, far more than any single test here produces.
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // Level name then message, so lines read like "info Backup <from> -> <to>".
    sink_->set_pattern("%l %v");
    log::get("vantor.safe_io")->sinks().push_back(sink_);
  }
  void TearDown() override {
    // Clearing the hook first means a hook that throws can never fire during another test's setup.
    set_step_hook({});
    auto& sinks = log::get("vantor.safe_io")->sinks();
    // Removes only this test's sink; leaving it would keep capturing after the fixture is gone.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  // Formatted lines carry the line ending, so trailing CR and LF are stripped before comparison.
  std::vector<std::string> log_lines() {
    auto lines = sink_->last_formatted();
    for (auto& line : lines)
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return lines;
  }

  TempDir tmp;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST_F(SafeIo, timestamp_has_fixed_form) {
  EXPECT_TRUE(std::regex_match(timestamp(), std::regex(R"(\d{8}-\d{6})"))) << timestamp();
}

// Repeated backups with the same stamp get ".1", ".2" and so on, appended to the first name and
// not to the previous backup.
TEST_F(SafeIo, backup_names_count_up_from_the_first_name) {
  const fs::path file = tmp / "Gig.SET";
  write_file(file, "old");
  const std::string first = (tmp / "Gig.SET.20240102-030405.bak").string();

  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) made.push_back(make_backup(file, {.stamp = STAMP}).value().string());
  EXPECT_EQ(made, (std::vector<std::string>{first, first + ".1", first + ".2"}));
  for (const auto& b : made) EXPECT_EQ(read_file(b), "old");

  // The counter goes on the first name, and any existing entry, a folder too,
  // counts as taken.
  fs::remove(first + ".1");
  // With ".1" removed, ".1" is chosen again while ".2" still exists, so the lowest free counter
  // wins over the next one after the highest.
  EXPECT_EQ(backup_path_for(file, {.stamp = STAMP}).string(), first + ".1");
  fs::create_directory(first + ".1");
  // A folder at ".1" blocks it and ".2" is a file, so the next free counter is ".3".
  EXPECT_EQ(backup_path_for(file, {.stamp = STAMP}).string(), first + ".3");
}

TEST_F(SafeIo, empty_root_and_stamp_count_as_none) {
  const fs::path file = tmp / "a.txt";
  // Empty root and empty stamp behave as if unset: the backup sits next to the file with a
  // generated stamp.
  const fs::path chosen = backup_path_for(file, {.backup_root = "", .stamp = ""});
  EXPECT_EQ(chosen.parent_path(), tmp.path());
  EXPECT_TRUE(std::regex_match(chosen.filename().string(), std::regex(R"(a\.txt\.\d{8}-\d{6}\.bak)")))
      << chosen;

  // A given root is used as it is and not created by choosing a name.
  const fs::path root = tmp / "area" / "deep";
  EXPECT_EQ(backup_path_for(file, {.backup_root = root, .stamp = STAMP}), root / "a.txt.20240102-030405.bak");
  EXPECT_FALSE(fs::exists(tmp / "area"));
}

TEST_F(SafeIo, make_backup_copies_and_move_to_backup_moves_into_a_created_root) {
  const fs::path file = tmp / "bank.STY";
  // The length is given explicitly so the embedded NUL byte is part of the content.
  write_file(file, std::string("\0\x01\xff data", 8));
  set_mtime(file, 1'000'000'000);
  const fs::path root = tmp / "_vantor_backup" / "nested";

  const auto copy = make_backup(file, {.backup_root = root, .stamp = STAMP});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->parent_path(), root);
  EXPECT_EQ(read_file(*copy), read_file(file));
  // A backup copy keeps the source's modification time.
  EXPECT_EQ(mtime_of(*copy).tv_sec, 1'000'000'000);
  EXPECT_TRUE(fs::exists(file));

  const auto moved = move_to_backup(file, {.backup_root = root, .stamp = STAMP});
  ASSERT_TRUE(moved);
  // The copy already took the plain name, so the move gets the ".1" counter.
  EXPECT_EQ(moved->filename(), "bank.STY.20240102-030405.bak.1");
  EXPECT_EQ(read_file(*moved), std::string("\0\x01\xff data", 8));
  EXPECT_FALSE(fs::exists(file));

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "info Backup " + file.string() + " -> " + copy->string());
  EXPECT_EQ(lines[1], "info Moved " + file.string() + " -> " + moved->string());
}

TEST_F(SafeIo, backups_of_folders_and_missing_paths_do_nothing) {
  fs::create_directory(tmp / "folder");
  const fs::path root = tmp / "root";
  for (const fs::path& p : {tmp / "folder", tmp / "missing.txt"}) {
    // Neither function accepts a folder or a missing path; each returns nullopt.
    EXPECT_EQ(make_backup(p, {.backup_root = root}), std::nullopt) << p;
    EXPECT_EQ(move_to_backup(p, {.backup_root = root}), std::nullopt) << p;
  }
  EXPECT_TRUE(fs::is_directory(tmp / "folder"));
  // The backup root is only created when there is something to back up.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SafeIo, write_to_a_new_path_creates_folders_and_makes_no_backup) {
  const fs::path target = tmp / "a" / "b" / "report.txt";
  // A new target has no old content, so no backup path is returned, and missing parent folders are
  // created.
  EXPECT_EQ(atomic_write_bytes(target, "line\r\n"), std::nullopt);
  EXPECT_EQ(read_file(target), "line\r\n");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"report.txt"});

  // Empty data is valid and still produces a zero-length file, unlike no data at all.
  EXPECT_EQ(atomic_write_bytes(tmp / "empty.txt", "", {.backup = false}), std::nullopt);
  EXPECT_TRUE(fs::exists(tmp / "empty.txt"));
  EXPECT_EQ(fs::file_size(tmp / "empty.txt"), 0u);
}

TEST_F(SafeIo, write_of_no_data_fails_before_touching_the_disk) {
  const fs::path target = tmp / "new" / "x.txt";
  try {
    atomic_write_bytes(target, std::nullopt);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "atomic_write_bytes: data is None");
  }
  // The missing parent folder was not created, so the check on data comes before any disk work.
  EXPECT_FALSE(fs::exists(tmp / "new"));
}

TEST_F(SafeIo, write_over_a_file_keeps_the_old_bytes_in_a_backup) {
  const fs::path target = tmp / "list.txt";
  write_file(target, "old content");
  ::chmod(target.c_str(), 0644);
  set_mtime(target, 1'100'000'000);

  const auto backup = atomic_write_bytes(target, "new");
  ASSERT_TRUE(backup);
  // Without a backup root the backup lands in the target's own folder.
  EXPECT_EQ(backup->parent_path(), tmp.path());
  EXPECT_EQ(read_file(*backup), "old content");
  EXPECT_EQ(mtime_of(*backup).tv_sec, 1'100'000'000);
  EXPECT_EQ(read_file(target), "new");
  // The new file has the temporary file's owner-only mode, not the old one's.
  EXPECT_EQ(mode_of(target), 0600u);

  // With a root given, the backup goes there and its name uses the given stamp.
  const auto elsewhere = atomic_write_bytes(target, "newer", {.backup_root = tmp / "area", .stamp = STAMP});
  EXPECT_EQ(elsewhere, tmp / "area" / "list.txt.20240102-030405.bak");
  EXPECT_EQ(read_file(*elsewhere), "new");

  EXPECT_EQ(atomic_write_bytes(target, "newest", {.backup = false}), std::nullopt);
  EXPECT_EQ(read_file(target), "newest");
  // Only the first backup is in tmp: the second went to "area" and the third write had backup off.
  EXPECT_EQ(backups_in(tmp.path()).size(), 1u);
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

TEST_F(SafeIo, a_given_mode_is_the_written_files_and_the_folder_is_synced_after_each_rename) {
  const fs::path target = tmp / "bank.STY";
  write_file(target, "old");
  std::vector<Step> seen;
  // copy_chunk fires once per chunk, so it is filtered out to keep the expected sequence
  // independent of file size.
  set_step_hook([&](Step step) {
    if (step != Step::copy_chunk) seen.push_back(step);
  });
  atomic_write_bytes(target, "new", {.stamp = STAMP, .mode = 0640});
  move_to_backup(target, {.stamp = STAMP});
  set_step_hook({});
  // The first four entries come from the write, which backs up by rename before writing; the
  // remaining entries come from move_to_backup, and the test expects two folder syncs after its
  // move.
  EXPECT_EQ(seen, (std::vector<Step>{Step::backup_rename, Step::sync_folder, Step::write, Step::flush, Step::sync,
                                     Step::close, Step::rename, Step::sync_folder, Step::move, Step::sync_folder,
                                     Step::sync_folder}));
  const fs::path moved = tmp / "bank.STY.20240102-030405.bak.1";
  EXPECT_EQ(read_file(moved), "new");
  // The 0640 given to the write survives the later move into the backup name.
  EXPECT_EQ(mode_of(moved), 0640u);
  EXPECT_EQ(read_file(tmp / "bank.STY.20240102-030405.bak"), "old");
}

TEST_F(SafeIo, a_backup_never_replaces_a_name_taken_while_it_was_copied) {
  const fs::path file = tmp / "bank.PCG";
  write_file(file, "bank");
  const fs::path first = tmp / "bank.PCG.20240102-030405.bak";
  set_step_hook([&](Step step) {
    // Creates the first backup name just before the backup rename, as if another process had taken
    // it during the copy.
    if (step == Step::backup_rename && !fs::exists(first)) write_file(first, "someone else's");
  });
  const auto backup = make_backup(file, {.stamp = STAMP});
  set_step_hook({});
  // The other file is not replaced; the backup picks the next counter instead.
  EXPECT_EQ(read_file(first), "someone else's");
  EXPECT_EQ(backup, tmp / "bank.PCG.20240102-030405.bak.1");
  EXPECT_EQ(read_file(*backup), "bank");
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

TEST_F(SafeIo, relative_paths_are_written_from_the_current_folder_and_logged_absolute) {
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  write_file(tmp / "rel.txt", "old");
  std::optional<fs::path> backup;
  EXPECT_NO_THROW(backup = atomic_write_bytes("rel.txt", "new", {.stamp = STAMP}));
  // EXPECT_NO_THROW does not abort the test, so the working folder is always restored before the
  // checks below.
  fs::current_path(before);

  EXPECT_EQ(read_file(tmp / "rel.txt"), "new");
  EXPECT_EQ(backup, tmp / "rel.txt.20240102-030405.bak");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Although a relative path was passed, the log line shows the absolute path.
  EXPECT_EQ(lines[0], "info Backup " + (tmp / "rel.txt").string() + " -> " + backup->string());
}

TEST_F(SafeIo, a_failing_guarded_step_leaves_the_old_file_and_no_temp_file) {
  const std::pair<Step, const char*> steps[] = {
      {Step::write, "write"}, {Step::flush, "flush"}, {Step::sync, "sync"},
      {Step::close, "close"}, {Step::rename, "rename"}};
  for (const auto& [failing, name] : steps) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path target = dir / "bank.PAD";
    write_file(target, "old bytes");

    std::vector<Step> seen;
    // failing and name are copied into the lambda by init-capture, each loop round getting its own
    // values.
    set_step_hook([&, failing = failing, name = name](Step step) {
      // Only the guarded steps are recorded; backup and folder-sync steps compare greater than
      // rename and are left out.
      if (step <= Step::rename) seen.push_back(step);
      if (step == failing) throw std::runtime_error(std::string("injected ") + name);
    });
    try {
      atomic_write_bytes(target, "new bytes, longer than the old ones", {.stamp = STAMP});
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("injected ") + name);
    }
    set_step_hook({});

    EXPECT_EQ(seen.back(), failing);
    // Steps run in enum order from write, so a failure at sync (value 2) means exactly write,
    // flush, sync were seen: three entries.
    EXPECT_EQ(seen.size(), static_cast<size_t>(failing) + 1);
    EXPECT_EQ(read_file(target), "old bytes");
    EXPECT_TRUE(temp_files(dir.path()).empty());
    // The backup made before the write stays even when the write fails.
    EXPECT_EQ(backups_in(dir.path()), std::vector<std::string>{"bank.PAD.20240102-030405.bak"});
    EXPECT_EQ(read_file(dir / "bank.PAD.20240102-030405.bak"), "old bytes");
  }
}

TEST_F(SafeIo, a_temp_file_that_cannot_be_removed_is_reported_and_the_first_error_kept) {
  const fs::path target = tmp / "x.txt";
  fs::path blocker;
  set_step_hook([&](Step step) {
    if (step != Step::rename) return;
    // Put a non-empty folder where the temporary file was, so its removal fails.
    const auto temps = temp_files(tmp.path());
    ASSERT_EQ(temps.size(), 1u);
    blocker = tmp / temps[0];
    fs::remove(blocker);
    write_file(blocker / "inside", "x");
    throw std::runtime_error("injected rename");
  });
  try {
    atomic_write_bytes(target, "data");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The exception seen is the injected rename error, not the cleanup error.
    EXPECT_STREQ(e.what(), "injected rename");
  }
  set_step_hook({});
  EXPECT_FALSE(fs::exists(target));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The cleanup failure is only logged as a warning naming the temp path.
  EXPECT_TRUE(lines[0].starts_with("warning Could not remove temp file " + blocker.string() + ": ")) << lines[0];
}

TEST_F(SafeIo, real_failures_leave_the_target_untouched) {
  // The target is a folder: the rename fails, the folder and its content stay.
  write_file(tmp / "dir.txt" / "keep", "kept");
  // Renaming a file over a non-empty folder fails with filesystem_error and the temp file is
  // removed.
  EXPECT_THROW(atomic_write_bytes(tmp / "dir.txt", "data"), fs::filesystem_error);
  EXPECT_EQ(read_file(tmp / "dir.txt" / "keep"), "kept");
  EXPECT_TRUE(temp_files(tmp.path()).empty());

  // The parent folder is a file: creating the folder fails.
  write_file(tmp / "plain", "plain file");
  EXPECT_THROW(atomic_write_bytes(tmp / "plain" / "x.txt", "data"), fs::filesystem_error);
  EXPECT_EQ(read_file(tmp / "plain"), "plain file");

  // The backup folder lies under a file: the backup fails before any temp file.
  write_file(tmp / "target.txt", "old");
  // The backup root cannot be created under a plain file, so the write stops before a temp file
  // exists and the target is kept.
  EXPECT_THROW(atomic_write_bytes(tmp / "target.txt", "new", {.backup_root = tmp / "plain" / "bak"}),
               fs::filesystem_error);
  EXPECT_EQ(read_file(tmp / "target.txt"), "old");
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

TEST_F(SafeIo, a_backup_copy_that_fails_part_way_leaves_no_partial_backup) {
  const fs::path target = tmp / "big.bin";
  // 3 << 20 is 3 MiB of patterned data.
  const std::string old = vantor::testing::crash_pattern(3 << 20, 7);
  write_file(target, old);
  set_step_hook([](Step step) {
    if (step == Step::copy_chunk) throw std::runtime_error("disk full");
  });
  EXPECT_THROW(make_backup(target), std::runtime_error);
  // atomic_write_bytes fails in its own backup copy, before replacing the target.
  EXPECT_THROW(atomic_write_bytes(target, "new"), std::runtime_error);
  set_step_hook({});
  // Neither call left a partial backup or temp file: only the original remains.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(read_file(target), old);
}

TEST_F(SafeIo, copy_onto_the_same_file_does_nothing) {
  const fs::path src = tmp / "sub" / "a.STY";
  write_file(src, "style");
  set_mtime(src, 1'200'000'000);
  fs::create_symlink(src, tmp / "link.STY");
  // Three spellings of one file: direct, through ".." and ".", and through a symlink; each is
  // detected as the source.
  for (const fs::path& dst : {src, tmp / "sub" / ".." / "sub" / "./a.STY", tmp / "link.STY"}) {
    EXPECT_EQ(atomic_copy_file(src, dst), std::nullopt) << dst;
  }
  EXPECT_EQ(names_in(tmp / "sub"), std::vector<std::string>{"a.STY"});
  EXPECT_EQ(read_file(src), "style");
  // An unchanged modification time shows the file was not rewritten.
  EXPECT_EQ(mtime_of(src).tv_sec, 1'200'000'000);
}

TEST_F(SafeIo, copy_carries_content_and_times_and_backs_up_the_old_file) {
  const fs::path src = tmp / "a.PRF";
  write_file(src, "performance");
  set_mtime(src, 1'300'000'000);

  const fs::path dst = tmp / "out" / "b.PRF";
  EXPECT_EQ(atomic_copy_file(src, dst), std::nullopt);
  EXPECT_EQ(read_file(dst), "performance");
  EXPECT_EQ(mtime_of(dst).tv_sec, 1'300'000'000);

  write_file(src, "second");
  const auto backup = atomic_copy_file(src, dst, {.stamp = STAMP});
  // Copying over an existing target backs up the old target, not the source.
  EXPECT_EQ(backup, tmp / "out" / "b.PRF.20240102-030405.bak");
  EXPECT_EQ(read_file(*backup), "performance");
  EXPECT_EQ(read_file(dst), "second");
}

TEST_F(SafeIo, copy_of_a_file_of_many_chunks_is_whole_with_the_source_mode) {
  const fs::path src = tmp / "RAM.KMP";
  // 3 MiB plus 5 bytes, so the size is not a whole number of megabytes.
  const std::string pool = vantor::testing::crash_pattern((3 << 20) + 5, 9);
  write_file(src, pool);
  fs::permissions(src, fs::perms(0640));
  const fs::path dst = tmp / "copy" / "RAM.KMP";
  // The 0600 option is ignored here: the copy takes the source's 0640, as checked below.
  atomic_copy_file(src, dst, {.mode = 0600});
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte
  // strings.
  EXPECT_TRUE(read_file(dst) == pool);
  EXPECT_EQ(mode_of(dst), 0640u);
  EXPECT_TRUE(temp_files(tmp / "copy").empty());
}

// A batch: nothing takes its name before the commit, which syncs once,
// renames in order and syncs each folder once; what is not committed goes.
TEST_F(SafeIo, a_batch_renames_at_its_commit_and_syncs_each_folder_once) {
  write_file(tmp / "a" / "one.STY", "old one");
  write_file(tmp / "src.bin", "sample");
  std::vector<Step> seen;
  set_step_hook([&](Step step) {
    if (step != Step::copy_chunk) seen.push_back(step);
  });
  {
    // While the batch is alive, writes and copies only stage temp files; targets change at commit.
    WriteBatch batch;
    atomic_write_bytes(tmp / "a" / "one.STY", "new one", {.backup = false});
    atomic_write_bytes(tmp / "a" / "two.STY", "two", {.backup = false});
    atomic_copy_file(tmp / "src.bin", tmp / "b" / "src.bin", {.backup = false});
    EXPECT_EQ(read_file(tmp / "a" / "one.STY"), "old one");
    EXPECT_FALSE(fs::exists(tmp / "a" / "two.STY"));
    // The two staged writes into "a" each have a temp file there; the copy's temp file is in "b".
    EXPECT_EQ(temp_files(tmp / "a").size(), 2u);
    batch.commit();
    batch.commit();  // nothing left: no step
  }
  set_step_hook({});
  // Each staged file is written, flushed and closed, but not synced individually.
  const std::vector<Step> staged{Step::write, Step::flush, Step::close};
  std::vector<Step> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), staged.begin(), staged.end());
  // One sync for the whole batch at commit, before any rename.
  want.push_back(Step::sync);
  want.insert(want.end(), 3, Step::rename);
  want.insert(want.end(), 3, Step::sync_folder);  // a, b and the folder above both
  EXPECT_EQ(seen, want);
  EXPECT_EQ(read_file(tmp / "a" / "one.STY"), "new one");
  EXPECT_EQ(read_file(tmp / "a" / "two.STY"), "two");
  EXPECT_EQ(read_file(tmp / "b" / "src.bin"), "sample");
  EXPECT_TRUE(temp_files(tmp / "a").empty());

  // A failing rename: the files before it are in place, the rest keep their
  // old content; an uncommitted batch leaves its targets alone. No temp
  // file stays either way.
  int renames = 0;
  set_step_hook([&](Step step) {
    // The second rename of the commit throws, so only the first file reaches its target.
    if (step == Step::rename && ++renames == 2) throw std::runtime_error("injected rename");
  });
  {
    WriteBatch batch;
    atomic_write_bytes(tmp / "a" / "one.STY", "third one", {.backup = false});
    atomic_write_bytes(tmp / "a" / "two.STY", "third two", {.backup = false});
    atomic_write_bytes(tmp / "a" / "three.STY", "three", {.backup = false});
    EXPECT_THROW(batch.commit(), std::runtime_error);
  }
  set_step_hook({});
  EXPECT_EQ(read_file(tmp / "a" / "one.STY"), "third one");
  // two.STY keeps the content from the previous batch and three.STY was never created.
  EXPECT_EQ(read_file(tmp / "a" / "two.STY"), "two");
  EXPECT_FALSE(fs::exists(tmp / "a" / "three.STY"));
  {
    // Destroying a batch without commit discards its staged file.
    WriteBatch batch;
    atomic_write_bytes(tmp / "a" / "one.STY", "never", {.backup = false});
  }
  EXPECT_EQ(read_file(tmp / "a" / "one.STY"), "third one");
  EXPECT_TRUE(temp_files(tmp / "a").empty());
}

TEST_F(SafeIo, copy_of_a_missing_source_fails_before_writing) {
  write_file(tmp / "dst.txt", "keep");
  // A missing source throws whether or not the target exists, and nothing is created or changed.
  EXPECT_THROW(atomic_copy_file(tmp / "nope", tmp / "dst.txt"), fs::filesystem_error);
  EXPECT_THROW(atomic_copy_file(tmp / "nope", tmp / "new.txt"), fs::filesystem_error);
  EXPECT_EQ(read_file(tmp / "dst.txt"), "keep");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"dst.txt"});
}

// A writer killed with SIGKILL at any moment leaves the old or the new file,
// never a mix or a truncated file.
class SafeIoCrash : public ::testing::Test {
 protected:
  // New data is eight times the old, so a torn write shows up as content of another size.
  static constexpr size_t OLD_SIZE = 1 << 20;
  static constexpr size_t NEW_SIZE = 8 << 20;

  void SetUp() override {
    target = tmp / "crash.bin";
    old_bytes = vantor::testing::crash_pattern(OLD_SIZE, 1);
    new_bytes = vantor::testing::crash_pattern(NEW_SIZE, 2);
    write_file(target, old_bytes);
  }
  std::vector<std::string> args(const std::string& step = "") {
    // The trailing "2" matches the seed used for new_bytes, which outcome() compares against.
    std::vector<std::string> a{"write", target.string(), std::to_string(NEW_SIZE), "2"};
    if (!step.empty()) a.push_back(step);
    return a;
  }
  // "old" or "new", or a description of what else the target holds.
  std::string outcome() {
    const std::string now = read_file(target);
    if (now == old_bytes) return "old";
    if (now == new_bytes) return "new";
    return "other content of " + std::to_string(now.size()) + " bytes";
  }
  // Size of the helper's temporary file, 0 while there is none.
  uintmax_t temp_size() {
    std::error_code ec;
    // file_size uses an error code because the temp file may be renamed away between listing and
    // sizing.
    for (const auto& name : temp_files(tmp.path())) {
      const auto size = fs::file_size(tmp / name, ec);
      if (!ec) return size;
    }
    return 0;
  }

  TempDir tmp;
  fs::path target;
  std::string old_bytes, new_bytes;
};

TEST_F(SafeIoCrash, killed_before_each_step_leaves_the_old_file) {
  for (const char* step : {"write", "flush", "sync", "close", "rename"}) {
    SCOPED_TRACE(step);
    // With a step given, the helper reports "at <step>" when it reaches it, and the test kills it
    // there.
    vantor::testing::Helper helper(args(step));
    EXPECT_EQ(helper.line(), "start");
    EXPECT_EQ(helper.line(), std::string("at ") + step);
    helper.kill();
    EXPECT_EQ(outcome(), "old");
  }
}

TEST_F(SafeIoCrash, a_writer_left_alone_leaves_the_new_file) {
  vantor::testing::Helper helper(args());
  EXPECT_EQ(helper.line(), "start");
  EXPECT_EQ(helper.line(), "done");
  // Uncaught, the helper must exit normally with status zero.
  const int status = helper.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(outcome(), "new");
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

TEST_F(SafeIoCrash, killed_at_any_moment_leaves_old_or_new) {
  using clock = std::chrono::steady_clock;
  // Time of one undisturbed write, from "start" to "done", used to spread the kills below.
  clock::duration full{};
  {
    vantor::testing::Helper helper(args());
    ASSERT_EQ(helper.line(), "start");
    const auto started = clock::now();
    ASSERT_EQ(helper.line(), "done");
    full = clock::now() - started;
  }
  // Kills spread from the start of the write to past its end.
  for (int eighth = 0; eighth <= 10; ++eighth) {
    SCOPED_TRACE(eighth);
    write_file(target, old_bytes);
    vantor::testing::Helper helper(args());
    ASSERT_EQ(helper.line(), "start");
    // With eighth = 4 the kill comes at half the measured time; at 10 it comes at 1.25 times it.
    std::this_thread::sleep_for(full * eighth / 8);
    helper.kill();
    const std::string got = outcome();
    EXPECT_TRUE(got == "old" || got == "new") << got;
  }
  // A kill while the temporary file is still growing.
  write_file(target, old_bytes);
  vantor::testing::Helper helper(args());
  ASSERT_EQ(helper.line(), "start");
  const auto give_up = clock::now() + std::chrono::seconds(10);
  // Busy-waits up to ten seconds for the temp file to have non-zero size before killing the
  // helper.
  while (temp_size() == 0 && clock::now() < give_up) {
  }
  helper.kill();
  const std::string got = outcome();
  EXPECT_TRUE(got == "old" || got == "new") << got;
}

}  // namespace
}  // namespace vantor::safe_io
