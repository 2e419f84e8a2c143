#pragma once

#include <map>
#include <string>

namespace cppmicroservices {

// Service properties as the loader hands them on: each scalar of the
// manifest's "properties" object under its dotted path ("cv.builtin_module",
// "cv.startup_plugins.configuration.0.presetMode"), rendered as text.
using ServiceProperties = std::map<std::string, std::string>;

}  // namespace cppmicroservices
