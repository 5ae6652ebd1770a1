#pragma once
// Named loggers: each module logs through its own spdlog logger named like the
// module ("vantor.themes"). Loggers are created on first use and shared. They
// write to stderr and, once the program names one, to a log file as well.
// Also the name a thread shows in `top -H`, `ps -L` and debuggers.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace vantor::log {

// The logger called `name`, created on first use (stderr, colour when a
// terminal; and the log file when there is one). Thread-safe.
std::shared_ptr<spdlog::logger> get(const std::string& name);

// Makes every logger, those made so far and those to come, also write to the
// file `path` (its folder is made; the file grows to 2 MB, then starts anew
// beside one older file). Call it before other threads log. Gives "" when the
// file is in use, else why not (the loggers then stay as they were).
std::string set_file(const std::string& path);

// The log file in use; "" when the log goes to stderr only.
std::string file_path();

// The longest thread name the system keeps, in bytes.
inline constexpr std::size_t THREAD_NAME_MAX = 15;

// Names the calling thread `name` (ASCII; cut to THREAD_NAME_MAX bytes), as
// `top -H`, `ps -L` and debuggers show it. A system that refuses leaves the
// name as it was.
void name_this_thread(std::string_view name);

}  // namespace vantor::log
