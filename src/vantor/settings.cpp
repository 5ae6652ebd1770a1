/*
 * Reads and writes the settings object under one process-wide mutex. get and set_value each take
 * the lock and re-read the file through load, and set_value then writes the changed object back.
 * load parses the bytes from read_file and flags a file that exists but holds no JSON object, so
 * set_value can set it aside first.
 */
#include "vantor/settings.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "vantor/log.h"
#include "vantor/safe_io.h"

namespace vantor::settings {
namespace fs = std::filesystem;

namespace {

// A function-local static built on first use; it orders threads of this process only, not other
// processes.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.settings"); }

// The file's bytes, none when it does not exist.
std::optional<std::string> read_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is normal and reads as no bytes; any other open error throws.
    if (errno == ENOENT) return std::nullopt;
    throw fs::filesystem_error("cannot open settings file", p, std::error_code(errno, std::generic_category()));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read cut short by a signal is retried.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      throw fs::filesystem_error("cannot read settings file", p, std::error_code(err, std::generic_category()));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

struct Loaded {
  Value doc = Value::object();
  bool unreadable = false;  // the file exists but holds no JSON object
};

Loaded load(const fs::path& p) {
  Loaded loaded;
  const auto bytes = read_file(p);
  if (!bytes) return loaded;
  // With exceptions off, a parse error gives a discarded value, which is not an object. So an
  // empty file, broken text or a top-level array all count as unreadable.
  Value doc = Value::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_object()) {
    loaded.doc = std::move(doc);
  } else {
    loaded.unreadable = true;
    logger()->warn("Settings file {} is not a JSON object; using defaults", p.string());
  }
  return loaded;
}

}  // namespace

fs::path user_home() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path folder() {
  if (const char* home = std::getenv("VANTOR_HOME"); home && *home) return home;
  return user_home() / ".vantor";
}

fs::path file_path() { return folder() / FILE_NAME; }

Value get(std::string_view key, const Value& fallback) {
  std::lock_guard lock(store_mutex());
  const Loaded loaded = load(file_path());
  const auto it = loaded.doc.find(std::string(key));
  if (it == loaded.doc.end()) return fallback;
  return *it;
}

void set_value(std::string_view key, const Value& value) {
  // The lock spans read, change and write, so two threads of this process setting different keys
  // cannot drop each other's key.
  std::lock_guard lock(store_mutex());
  const fs::path path = file_path();
  Loaded loaded = load(path);
  loaded.doc[std::string(key)] = value;
  // Serialise first: a value that cannot be written changes nothing on disk.
  const std::string text = loaded.doc.dump(2) + "\n";
  if (loaded.unreadable) {
    if (auto moved = safe_io::move_to_backup(path))
      logger()->warn("Set unreadable settings file aside as {}", moved->string());
  }
  safe_io::atomic_write_bytes(path, text, {.backup = false});
}

}  // namespace vantor::settings
