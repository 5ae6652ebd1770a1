#pragma once
// The product's own constants: its name, version and web address, as the
// reports' banner and the window show them. The version is the CMake
// project's version.

#include <string_view>

namespace vantor {

extern const std::string_view APP_NAME;
extern const std::string_view APP_VERSION;
extern const std::string_view APP_WEBSITE;

}  // namespace vantor
