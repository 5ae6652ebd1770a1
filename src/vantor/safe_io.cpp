#include "vantor/safe_io.h"

#include <cerrno>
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

// Reads the open file `fd` (named `path` in errors) to its end, handing each
// chunk to `sink`.
template <class Sink>
void read_chunks(int fd, const fs::path& path, Sink&& sink) {
  std::vector<char> buffer(COPY_CHUNK);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    if (n == 0) break;
    sink(buffer.data(), static_cast<size_t>(n));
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
    read_chunks(in.get(), src, [&](const char* data, size_t n) {
      write_all(out.get(), data, n, temp);
      at_step(Step::copy_chunk);
    });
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
  const fs::path folder = path.parent_path();
  fs::create_directories(folder);

  std::optional<fs::path> result;
  if (options.backup) result = make_backup(path, {.backup_root = options.backup_root, .stamp = options.stamp});

  auto [temp, fd] = create_temp(folder, path.filename().string());
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail("cannot open", temp, err);
  }
  try {
    at_step(Step::write);
    errno = 0;
    if (!data->empty() && std::fwrite(data->data(), 1, data->size(), file) != data->size())
      fail("cannot write", temp, errno ? errno : EIO);
    at_step(Step::flush);
    if (std::fflush(file) != 0) fail("cannot flush", temp, errno);
    at_step(Step::sync);
    if (::fsync(::fileno(file)) != 0) fail("cannot sync", temp, errno);
    at_step(Step::close);
    std::FILE* closing = file;
    file = nullptr;
    if (std::fclose(closing) != 0) fail("cannot close", temp, errno);
    if (options.mode && ::chmod(temp.c_str(), *options.mode & 07777) != 0) fail("cannot set permissions of", temp, errno);
    at_step(Step::rename);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace", path, errno);
  } catch (...) {
    if (file) std::fclose(file);
    if (::unlink(temp.c_str()) != 0) {
      const std::error_code ec(errno, std::generic_category());
      logger()->warn("Could not remove temp file {}: {}", temp.string(), ec.message());
    }
    throw;
  }
  sync_folder(folder);
  return result;
}

std::optional<fs::path> atomic_copy_file(const fs::path& src, const fs::path& dst, const WriteOptions& options) {
  struct stat dst_st{};
  if (::stat(dst.c_str(), &dst_st) == 0) {
    struct stat src_st{};
    if (::stat(src.c_str(), &src_st) != 0) fail("cannot read", src, errno);
    if (src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino) return std::nullopt;
  }

  std::string bytes;
  {
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail("cannot open", src, errno);
    read_chunks(in.get(), src, [&](const char* data, size_t n) { bytes.append(data, n); });
  }

  auto result = atomic_write_bytes(dst, bytes, options);
  try {
    copy_metadata(src, dst);
  } catch (const fs::filesystem_error& e) {
    logger()->debug("copystat {} failed: {}", dst.string(), e.code().message());
  }
  return result;
}

void set_step_hook(std::function<void(Step)> hook) { step_hook() = std::move(hook); }

}  // namespace vantor::safe_io
