#pragma once

#include <cppmicroservices/Bundle.h>
#include <fl/filesystem/basic_path.hpp>

#include <vector>

namespace foundation::cppmicroservices {

// Installs and starts every bundle library directly in folder: the regular
// files ending in ".so", in name order, each installed and then started before
// the next. A relative folder is taken below the installation root. A folder
// that does not exist holds no bundles and gives an empty list. The first
// bundle that fails to install or start ends the call with its
// std::runtime_error; the bundles before it stay started.
std::vector<::cppmicroservices::Bundle> installAndStart(fl::filesystem::upath folder);

}  // namespace foundation::cppmicroservices
