#pragma once

#include "BundleArchiveReader.hpp"

#include <string>

namespace cppmicroservices::loader {

// Opens the resource archive of the bundle library file, where the framework
// looks for it on this platform: appended to the file on Linux, the PE
// resource of type 300 named "US_RESOURCES" on Windows. False with error set
// to a text naming the file.
bool openBundleResources(BundleArchiveReader& archive, const std::string& file, std::string& error);

}  // namespace cppmicroservices::loader
