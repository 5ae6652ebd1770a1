#include "vantor/safe_io.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "vantor/log.h"

namespace vantor::safe_io {
namespace fs = std::filesystem;

namespace {

constexpr size_t COPY_CHUNK = size_t{1} << 20;
constexpr int TEMP_NAME_TRIES = 100;
constexpr size_t RANDOM_PART_SIZE = 8;

std::function<void(Step)>& step_hook() {
  static std::function<void(Step)> hook;
  return hook;
}

void at_step(Step step) {
  if (auto& hook = step_hook()) hook(step);
}

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.safe_io"); }

[[noreturn]] void fail(const std::string& what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

[[noreturn]] void fail(const std::string& what, const fs::path& p1, const fs::path& p2, int err) {
  throw fs::filesystem_error(what, p1, p2, std::error_code(err, std::generic_category()));
}

// Closes a descriptor on scope exit unless released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports close's own failure (errno), -1 on failure.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

bool lexists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_regular(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fs::path absolute_path(const fs::path& p) { return fs::absolute(p).lexically_normal(); }

void write_all(int fd, const char* data, size_t size, const fs::path& p) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", p, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Permission bits and access / modification times of `src` onto `dst`.
void copy_metadata(const fs::path& src, const fs::path& dst) {
  struct stat st{};
  if (::stat(src.c_str(), &st) != 0) fail("cannot read metadata of", src, errno);
  if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) fail("cannot set permissions of", dst, errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0) fail("cannot set times of", dst, errno);
}

// Copies the open file `in` (named `src` in errors) from where it stands to
// its end into the open file `out` (named `dst`), by the kernel's own
// file-to-file copy where the two file systems allow it and through one
// fixed buffer where not; calls `on_chunk` after each chunk.
template <class OnChunk>
void copy_fd(int in, const fs::path& src, int out, const fs::path& dst, OnChunk&& on_chunk) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, COPY_CHUNK, 0);
    if (n > 0) {
      on_chunk();
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR) continue;
    // No kernel copy between these two files: the rest through the buffer.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF ||
        errno == EPERM)
      break;
    fail("cannot copy", src, dst, errno);
  }
  std::vector<char> buffer(COPY_CHUNK);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", src, errno);
    }
    if (n == 0) break;
    write_all(out, buffer.data(), static_cast<size_t>(n), dst);
    on_chunk();
  }
}

std::string random_part() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof(ALPHABET) - 2);
  std::string s(RANDOM_PART_SIZE, ' ');
  for (auto& c : s) c = ALPHABET[pick(rng)];
  return s;
}

// Creates "." + name + "." + random + ".tmp" exclusively in `folder`, owner
// read/write only.
std::pair<fs::path, int> create_temp(const fs::path& folder, const std::string& name) {
  for (int attempt = 0;; ++attempt) {
    fs::path candidate = folder / ("." + name + "." + random_part() + ".tmp");
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return {candidate, fd};
    if (errno != EEXIST || attempt + 1 >= TEMP_NAME_TRIES) fail("cannot create temporary file", candidate, errno);
  }
}

fs::path folder_of(const fs::path& p) {
  const fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Syncs a folder, so that a rename in it survives a power loss. A failure is
// logged, not passed on: the rename itself has happened.
void sync_folder(const fs::path& folder) {
  try {
    at_step(Step::sync_folder);
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot open folder", folder, errno);
    // Some file systems cannot sync a folder (EINVAL); their renames are as
    // durable as they get.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) fail("cannot sync folder", folder, errno);
  } catch (const std::exception& e) {
    logger()->warn("Could not sync folder {}: {}", folder.string(), e.what());
  }
}

// Renames `from` to `to` unless something already stands at `to`. Returns 0,
// or the error: EEXIST when `to` is taken (`from` then stays).
int rename_exclusive(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the no-replace rename: a hard link is exclusive too.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST || errno == EXDEV) return errno;
  if (lexists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Renames `from` (a finished copy, or the file itself) to a free backup name
// of `path`, choosing the next name while one is taken. Returns the name, or
// none with `err` set when the rename fails otherwise.
std::optional<fs::path> take_backup_name(const fs::path& from, const fs::path& path, const BackupOptions& options,
                                         Step step, int& err) {
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
    fs::path name = backup_path_for(path, options);
    at_step(step);
    err = rename_exclusive(from, name);
    if (err == 0) return name;
    if (err != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Copies `src` (content and metadata) into a temporary file in `folder`,
// synced to disk, and gives it a free backup name of `path`. Whatever fails,
// the temporary file is removed again, so a copy that ran out of disk space
// never stands under a backup name.
fs::path copy_to_backup(const fs::path& src, const fs::path& path, const BackupOptions& options,
                        const fs::path& folder) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot open", src, errno);
  auto [temp, fd] = create_temp(folder, backup_path_for(path, options).filename().string());
  Fd out(fd);
  try {
    copy_fd(in.get(), src, out.get(), temp, [] { at_step(Step::copy_chunk); });
    if (::fsync(out.get()) != 0) fail("cannot sync", temp, errno);
    if (out.close() != 0) fail("cannot close", temp, errno);
    copy_metadata(src, temp);
    int err = 0;
    auto name = take_backup_name(temp, path, options, Step::backup_rename, err);
    if (!name) fail("cannot name backup", temp, err ? err : EEXIST);
    sync_folder(folder);
    return *name;
  } catch (...) {
    if (::unlink(temp.c_str()) != 0) {
      const std::error_code ec(errno, std::generic_category());
      logger()->warn("Could not remove partial backup {}: {}", temp.string(), ec.message());
    }
    throw;
  }
}

// The batch that the crash-safe writes of this thread join; null: none.
thread_local WriteBatch* current_batch = nullptr;

void remove_temp(const fs::path& temp) {
  if (::unlink(temp.c_str()) != 0) {
    const std::error_code ec(errno, std::generic_category());
    logger()->warn("Could not remove temp file {}: {}", temp.string(), ec.message());
  }
}

// Writes a temporary file beside `path` through `fill(fd, temp)` and, unless
// a batch gathers the write, syncs it and gives it the name `path`. `finish`
// runs on the closed temporary file before it takes the name. Whatever
// fails, the temporary file is removed and `path` keeps its old content.
template <class Fill, class Finish>
void write_through_temp(const fs::path& path, const WriteOptions& options, Fill&& fill, Finish&& finish) {
  const fs::path folder = path.parent_path();
  WriteBatch* batch = current_batch;
  auto [temp, fd] = create_temp(folder, path.filename().string());
  Fd out(fd);
  try {
    at_step(Step::write);
    fill(out.get(), temp);
    at_step(Step::flush);
    if (!batch) {
      at_step(Step::sync);
      if (::fsync(out.get()) != 0) fail("cannot sync", temp, errno);
    }
    at_step(Step::close);
    if (out.close() != 0) fail("cannot close", temp, errno);
    if (options.mode && ::chmod(temp.c_str(), *options.mode & 07777) != 0) fail("cannot set permissions of", temp, errno);
    finish(temp);
    if (batch) {
      batch->stage(temp, path);
      return;
    }
    at_step(Step::rename);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace", path, errno);
  } catch (...) {
    remove_temp(temp);
    throw;
  }
  sync_folder(folder);
}

// Brings the data of `files` to disk: one sync of each file system they lie
// on, or where that cannot be done, each file on its own.
void sync_files(const std::vector<fs::path>& files) {
  std::vector<dev_t> done;
  for (const auto& file : files) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) fail("cannot sync", file, errno);
    if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) continue;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot sync", file, errno);
    if (::syncfs(fd.get()) == 0) {
      done.push_back(st.st_dev);
      continue;
    }
    // No sync of the whole file system: every file of it on its own.
    for (const auto& other : files) {
      struct stat ost{};
      if (::stat(other.c_str(), &ost) != 0) fail("cannot sync", other, errno);
      if (ost.st_dev != st.st_dev) continue;
      Fd ofd(::open(other.c_str(), O_RDONLY | O_CLOEXEC));
      if (ofd.get() < 0 || ::fsync(ofd.get()) != 0) fail("cannot sync", other, errno);
    }
    done.push_back(st.st_dev);
  }
}

// The backup folder of `path`, created.
fs::path backup_folder(const fs::path& path, const BackupOptions& options) {
  const fs::path folder = folder_of(backup_path_for(path, options));
  fs::create_directories(folder);
  return folder;
}

}  // namespace

std::optional<std::string> temp_file_target(std::string_view name) {
  constexpr std::string_view TAIL = ".tmp";
  // "." + at least one character + "." + random part + ".tmp"
  if (name.size() < 1 + 1 + 1 + RANDOM_PART_SIZE + TAIL.size()) return std::nullopt;
  if (name.front() != '.' || !name.ends_with(TAIL)) return std::nullopt;
  const std::string_view head = name.substr(0, name.size() - TAIL.size());
  const std::string_view random = head.substr(head.size() - RANDOM_PART_SIZE);
  if (random.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string_view::npos) return std::nullopt;
  if (head[head.size() - RANDOM_PART_SIZE - 1] != '.') return std::nullopt;
  return std::string(head.substr(1, head.size() - RANDOM_PART_SIZE - 2));
}

std::optional<std::string> backup_source(std::string_view name) {
  // Strip a counter ".N", then ".bak", then the 15-character stamp and its dot.
  auto is_digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && is_digits(name.substr(dot + 1)) &&
                                        name.substr(0, dot).ends_with(".bak"))
    name = name.substr(0, dot);
  if (!name.ends_with(".bak")) return std::nullopt;
  name.remove_suffix(4);
  constexpr size_t STAMP_SIZE = 15;
  if (name.size() < STAMP_SIZE + 2) return std::nullopt;
  const std::string_view stamp = name.substr(name.size() - STAMP_SIZE);
  if (name[name.size() - STAMP_SIZE - 1] != '.' || stamp[8] != '-' || !is_digits(stamp.substr(0, 8)) ||
      !is_digits(stamp.substr(9)))
    return std::nullopt;
  return std::string(name.substr(0, name.size() - STAMP_SIZE - 1));
}

std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, n);
}

fs::path backup_path_for(const fs::path& path, const BackupOptions& options) {
  const fs::path folder = options.backup_root.empty() ? absolute_path(path).parent_path() : options.backup_root;
  const std::string stamp = options.stamp.empty() ? timestamp() : options.stamp;
  const fs::path first = folder / (path.filename().string() + "." + stamp + ".bak");
  if (!lexists(first)) return first;
  for (unsigned long n = 1;; ++n) {
    fs::path candidate = first;
    candidate += "." + std::to_string(n);
    if (!lexists(candidate)) return candidate;
  }
}

std::optional<fs::path> make_backup(const fs::path& path, const BackupOptions& options) {
  if (!is_regular(path)) return std::nullopt;
  const fs::path target = copy_to_backup(path, path, options, backup_folder(path, options));
  logger()->info("Backup {} -> {}", path.string(), target.string());
  return target;
}

std::optional<fs::path> move_to_backup(const fs::path& path, const BackupOptions& options) {
  if (!is_regular(path)) return std::nullopt;
  const fs::path folder = backup_folder(path, options);
  int err = 0;
  std::optional<fs::path> target = take_backup_name(path, path, options, Step::move, err);
  if (target) {
    sync_folder(folder);
  } else {
    if (err != EXDEV) fail("cannot move", path, backup_path_for(path, options), err ? err : EEXIST);
    // Another volume: a whole copy first, then the file goes.
    target = copy_to_backup(path, path, options, folder);
    if (::unlink(path.c_str()) != 0) fail("cannot remove", path, errno);
  }
  sync_folder(folder_of(absolute_path(path)));
  logger()->info("Moved {} -> {}", path.string(), target->string());
  return target;
}

std::optional<fs::path> atomic_write_bytes(const fs::path& target, std::optional<std::string_view> data,
                                           const WriteOptions& options) {
  if (!data) throw std::invalid_argument("atomic_write_bytes: data is None");
  const fs::path path = absolute_path(target);
  fs::create_directories(path.parent_path());

  std::optional<fs::path> result;
  if (options.backup) result = make_backup(path, {.backup_root = options.backup_root, .stamp = options.stamp});
  write_through_temp(
      path, options, [&](int fd, const fs::path& temp) { write_all(fd, data->data(), data->size(), temp); },
      [](const fs::path&) {});
  return result;
}

std::optional<fs::path> atomic_copy_file(const fs::path& src, const fs::path& dst, const WriteOptions& options) {
  struct stat dst_st{};
  if (::stat(dst.c_str(), &dst_st) == 0) {
    struct stat src_st{};
    if (::stat(src.c_str(), &src_st) != 0) fail("cannot read", src, errno);
    if (src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino) return std::nullopt;
  }
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot open", src, errno);

  const fs::path path = absolute_path(dst);
  fs::create_directories(path.parent_path());
  std::optional<fs::path> result;
  if (options.backup) result = make_backup(path, {.backup_root = options.backup_root, .stamp = options.stamp});
  write_through_temp(
      path, options, [&](int fd, const fs::path& temp) { copy_fd(in.get(), src, fd, temp, [] {}); },
      [&](const fs::path& temp) {
        try {
          copy_metadata(src, temp);
        } catch (const fs::filesystem_error& e) {
          logger()->debug("copystat {} failed: {}", dst.string(), e.code().message());
        }
      });
  return result;
}

WriteBatch::WriteBatch() : outer_(current_batch) { current_batch = this; }

WriteBatch::~WriteBatch() {
  current_batch = outer_;
  for (const auto& s : staged_) remove_temp(s.temp);
}

void WriteBatch::stage(const fs::path& temp, const fs::path& path) { staged_.push_back({temp, path}); }

void WriteBatch::commit() {
  if (staged_.empty()) return;
  const std::vector<Staged> staged = std::exchange(staged_, {});
  size_t placed = 0;
  try {
    at_step(Step::sync);
    std::vector<fs::path> temps;
    for (const auto& s : staged) temps.push_back(s.temp);
    sync_files(temps);
    for (; placed < staged.size(); ++placed) {
      at_step(Step::rename);
      if (::rename(staged[placed].temp.c_str(), staged[placed].path.c_str()) != 0)
        fail("cannot replace", staged[placed].path, errno);
    }
  } catch (...) {
    for (size_t i = placed; i < staged.size(); ++i) remove_temp(staged[i].temp);
    sync_renamed(staged, placed);
    throw;
  }
  sync_renamed(staged, placed);
}

void WriteBatch::sync_renamed(const std::vector<Staged>& staged, size_t count) {
  // Each folder once, and the folder above it, which may have gained it.
  std::vector<fs::path> folders;
  const auto add = [&](const fs::path& f) {
    if (!f.empty() && std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  };
  for (size_t i = 0; i < count; ++i) add(staged[i].path.parent_path());
  for (size_t i = 0, n = folders.size(); i < n; ++i) add(folders[i].parent_path());
  for (const auto& f : folders) sync_folder(f);
}

void set_step_hook(std::function<void(Step)> hook) { step_hook() = std::move(hook); }

}  // namespace vantor::safe_io
