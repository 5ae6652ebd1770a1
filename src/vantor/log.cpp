/*
 * Hands out named spdlog loggers that write to stderr and, once set_file succeeds, to one shared
 * rotating file sink as well. One function-local FileLog holds that sink, its path and a mutex.
 * get, set_file and file_path all take the mutex, so a logger made while set_file runs still ends
 * up with the sink.
 */
#include "vantor/log.h"

#include <filesystem>
#include <mutex>

#include <pthread.h>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace vantor::log {
namespace {

// The log file: at most this many bytes, and one older file beside it.
constexpr size_t FILE_BYTES = 2 * 1024 * 1024;
constexpr size_t OLD_FILES = 1;

struct FileLog {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
  std::string path;
};

FileLog& file_log() {
  static FileLog f;
  return f;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& name) {
  auto& f = file_log();
  std::lock_guard lock(f.mutex);
  // A name already in spdlog's registry is returned as it is, so its sinks are not added a second
  // time.
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::stderr_color_mt(name);
  if (f.sink) logger->sinks().push_back(f.sink);
  return logger;
}

std::string set_file(const std::string& file) {
  const std::filesystem::path path(file);
  auto& f = file_log();
  std::lock_guard lock(f.mutex);
  // Asking again for the path already in use returns an empty string, meaning success. Any other
  // path is refused for as long as a sink exists.
  if (f.sink) return f.path == path.string() ? std::string() : "a log file is already in use: " + f.path;
  try {
    std::error_code ec;
    // A folder that cannot be made is not reported here; it shows up as the sink constructor's
    // exception text.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    f.sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), FILE_BYTES, OLD_FILES);
  } catch (const std::exception& e) {
    return e.what();
  }
  f.path = path.string();
  // This reaches loggers made before the call; loggers made later get the sink in get.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->sinks().push_back(f.sink); });
  return {};
}

std::string file_path() {
  auto& f = file_log();
  std::lock_guard lock(f.mutex);
  return f.path;
}

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, THREAD_NAME_MAX));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace vantor::log
