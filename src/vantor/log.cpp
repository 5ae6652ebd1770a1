#include "vantor/log.h"

#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace vantor::log {

std::shared_ptr<spdlog::logger> get(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::stderr_color_mt(name);
  return logger;
}

}  // namespace vantor::log
