#pragma once

#include <fl/filesystem/basic_path.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace foundation::cppmicroservices {

// Where installAndStart looks: folder as a file-system path, below
// installationRoot when it is relative and the root is not empty.
std::filesystem::path resolveBundleFolder(const fl::filesystem::upath& folder, const std::string& installationRoot);

// The bundle libraries directly in folder: its regular files whose names end
// in the platform's library suffix (".so", ".dll"), in name order. A folder that does not exist holds none.
std::vector<std::filesystem::path> bundleLibraries(const std::filesystem::path& folder);

}  // namespace foundation::cppmicroservices
