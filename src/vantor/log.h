#pragma once
// Named loggers: each module logs through its own spdlog logger named like the
// module ("vantor.themes"). Loggers are created on first use and shared.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace vantor::log {

// The logger called `name`, created on first use (stderr, colour when a
// terminal). Thread-safe.
std::shared_ptr<spdlog::logger> get(const std::string& name);

}  // namespace vantor::log
