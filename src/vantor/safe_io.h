#pragma once
// Crash-safe file writing and timestamped backups.
//
// atomic_write_bytes writes the new content to a temporary file in the
// target's own folder, flushes and syncs it, and renames it over the target in
// one step: a reader, a crash or a power loss sees either the old file or the
// new one, never a mix. Before the rename it can keep a copy of the old file
// under a backup name ("<name>.<YYYYmmdd-HHMMSS>.bak", then ".bak.1", ...).
//
// The operations keep no state but the batch of the thread, if any. Operating-system failures reach the caller as
// std::filesystem::filesystem_error carrying the path and the system's reason.
// A backup is copied into a temporary file beside it and then renamed into
// place, so a backup name always holds a whole copy, also after a crash or a
// full disk in the middle of the copy. After each rename the folder is synced,
// so that a power loss keeps the new name; a WriteBatch gathers the writes
// of a save so that their data is synced once and each folder once.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::safe_io {

// Name of the folder that gathers backups for callers that want a backup area.
// The operations here never use it by themselves.
inline constexpr std::string_view BACKUP_DIRNAME = "_vantor_backup";

struct BackupOptions {
  std::filesystem::path backup_root;  // empty: the file's own folder
  std::string stamp;                  // empty: the current timestamp()
};

struct WriteOptions {
  bool backup = true;                 // keep a copy of the file replaced
  std::filesystem::path backup_root;  // empty: the file's own folder
  std::string stamp;                  // empty: the current timestamp()
  // Permission bits of the written file, given to the temporary file before
  // it takes the target's place; none: owner read and write only.
  std::optional<unsigned> mode;
};

// The current local time as "YYYYmmdd-HHMMSS" (always 15 characters).
std::string timestamp();

// A backup path for `path` that does not exist yet: the folder is
// `backup_root` as given (not created), else the folder of the absolute path;
// the name is the last component of `path` + "." + stamp + ".bak", followed by
// ".1", ".2", ... while that name is taken. Touches nothing.
std::filesystem::path backup_path_for(const std::filesystem::path& path, const BackupOptions& options = {});

// Copies the regular file at `path` (content, permission bits, access and
// modification times) to a new backup path, creating its folder. The copy is
// made in a temporary file in the backup folder, synced, and then takes the
// backup name, which it never overwrites. None when `path` is missing or not a
// regular file; then nothing happens.
std::optional<std::filesystem::path> make_backup(const std::filesystem::path& path,
                                                 const BackupOptions& options = {});

// Like make_backup, but moves the file into the backup instead of copying it:
// the way to delete a user file without destroying it. Folders are never moved.
std::optional<std::filesystem::path> move_to_backup(const std::filesystem::path& path,
                                                    const BackupOptions& options = {});

// Writes `data` to `path` crash-safely, creating missing folders. With
// `backup` on, the file replaced is first copied by make_backup; the result is
// that backup's path, none when there was no regular file or `backup` is off.
// `data` none fails with std::invalid_argument before touching the disk. When
// a step after the temporary file exists fails, the temporary file is removed
// and the failure is rethrown unchanged: `path` keeps its old content, and a
// backup already made stays.
std::optional<std::filesystem::path> atomic_write_bytes(const std::filesystem::path& path,
                                                        std::optional<std::string_view> data,
                                                        const WriteOptions& options = {});

// Copies `src` to `dst` as atomic_write_bytes writes (backup, temporary file,
// sync, rename), file to file without holding the content in memory (the
// kernel's own copy where the file systems allow it, else one fixed
// buffer), and gives the copy `src`'s permission bits and times before it
// takes its name (a failure there is logged and ignored). When `dst` is the
// same file as `src`, however written, nothing happens and the result is none.
std::optional<std::filesystem::path> atomic_copy_file(const std::filesystem::path& src,
                                                      const std::filesystem::path& dst,
                                                      const WriteOptions& options = {});

// Gathers the crash-safe writes of one save on this thread: while a batch
// is alive, atomic_write_bytes and atomic_copy_file write their temporary
// files (backups are made at once, as always) but leave the sync and the
// rename to `commit`, which syncs the data of every gathered file in one go
// (one sync of each file system), then renames them in the order they were
// written, then syncs each folder involved once. A crash before the commit
// leaves every target with its old content (and temporary files to clear);
// one during it, each target old or new. Batches nest: an inner one gathers
// until it goes, the outer one after. What is not committed when the batch
// goes is removed, targets untouched.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // Syncs and renames everything written so far (nothing: no-op). When a
  // step fails, the files not yet renamed are removed (their targets keep
  // their content) and the error is thrown.
  void commit();

  // For the writers: a finished temporary file that is to become `path`.
  void stage(const std::filesystem::path& temp, const std::filesystem::path& path);

 private:
  struct Staged {
    std::filesystem::path temp, path;
  };
  static void sync_renamed(const std::vector<Staged>& staged, size_t count);

  std::vector<Staged> staged_;
  WriteBatch* outer_;
};

// The file a temporary file of atomic_write_bytes or make_backup was made
// for: "X" for a name "." + X + "." + the 8-character random part + ".tmp";
// none for any other name. Temporary files are left behind only by a process
// that was killed while writing; callers that own a folder take them away.
std::optional<std::string> temp_file_target(std::string_view filename);

// The file name that a backup name was made from ("USER01.STY" for
// "USER01.STY.20250101-120000.bak" or "USER01.STY.20250101-120000.bak.2");
// none for a name that is not a backup name.
std::optional<std::string> backup_source(std::string_view filename);

// Test seam for I/O failures and crash tests. The hook runs before each
// guarded step of atomic_write_bytes (write, flush, sync, close, rename; in
// a batch, sync once per commit and rename per file at the commit),
// after each chunk that a backup copy writes (copy_chunk), before a backup copy
// takes its name (backup_rename), before a file is moved into a backup (move)
// and before a folder is synced after a rename (sync_folder). When it throws,
// that step fails with the exception it threw (a failing folder sync is only
// logged, as a real one is). An empty function removes the hook. Meant for
// tests only; not thread-safe.
enum class Step { write, flush, sync, close, rename, copy_chunk, backup_rename, move, sync_folder };
void set_step_hook(std::function<void(Step)> hook);

}  // namespace vantor::safe_io
