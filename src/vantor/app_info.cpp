/*
 * Defines the application's name, version and web address; the build must define the version
 * macro, or compilation stops.
 */
#include "vantor/app_info.h"

#ifndef VANTOR_APP_VERSION
#error "VANTOR_APP_VERSION must be defined by the build"
#endif

namespace vantor {

const std::string_view APP_NAME = "Brimlow";
// The build's macro must expand to something a string_view can be built from, such as a string
// literal.
const std::string_view APP_VERSION = VANTOR_APP_VERSION;
const std::string_view APP_WEBSITE = "https://brimlow.org";

}  // namespace vantor
