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
// std::runtime_error; the bundles before it stay started. On the stand-in it
// installs into the loader setBundleHost names, by default a process-wide
// one of its own; built on an installed CppMicroServices, into the framework
// setBundleContext names, and while none is named it throws
// std::runtime_error, as that framework has no process-wide instance.
std::vector<::cppmicroservices::Bundle> installAndStart(fl::filesystem::upath folder);

}  // namespace foundation::cppmicroservices
