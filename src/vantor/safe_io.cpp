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

// Copies the file's content and metadata to `dst`, which must not exist yet.
// Whatever fails after `dst` was created, `dst` is removed again, so a copy
// that ran out of disk space never stands under `dst`'s name.
void copy_with_metadata(const fs::path& src, const fs::path& dst) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot open", src, errno);
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) fail("cannot create", dst, errno);
  try {
    read_chunks(in.get(), src, [&](const char* data, size_t n) {
      write_all(out.get(), data, n, dst);
      at_step(Step::copy_chunk);
    });
    if (out.close() != 0) fail("cannot close", dst, errno);
    copy_metadata(src, dst);
  } catch (...) {
    if (::unlink(dst.c_str()) != 0) {
      const std::error_code ec(errno, std::generic_category());
      logger()->warn("Could not remove partial backup {}: {}", dst.string(), ec.message());
    }
    throw;
  }
}

void move_file(const fs::path& src, const fs::path& dst) {
  if (::rename(src.c_str(), dst.c_str()) == 0) return;
  if (errno != EXDEV) fail("cannot move", src, dst, errno);
  copy_with_metadata(src, dst);
  if (::unlink(src.c_str()) != 0) fail("cannot remove", src, errno);
}

std::string random_part() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof(ALPHABET) - 2);
  std::string s(8, ' ');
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

template <typename Move>
std::optional<fs::path> backup_with(const fs::path& path, const BackupOptions& options, Move move,
                                    const char* verb) {
  if (!is_regular(path)) return std::nullopt;
  fs::path target = backup_path_for(path, options);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  move(path, target);
  logger()->info("{} {} -> {}", verb, path.string(), target.string());
  return target;
}

}  // namespace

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
  return backup_with(path, options, copy_with_metadata, "Backup");
}

std::optional<fs::path> move_to_backup(const fs::path& path, const BackupOptions& options) {
  return backup_with(path, options, move_file, "Moved");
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
