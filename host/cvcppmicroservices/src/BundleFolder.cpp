/*
 * Finds the folder to install from and lists its bundle libraries, matching them by file name and
 * type without opening them.
 */
#include "BundleFolder.hpp"

#include <fl/i18n/string_conversion.hpp>

#include <algorithm>

namespace foundation::cppmicroservices {

namespace {

#if defined(_WIN32)
const std::string kLibrarySuffix = ".dll";
#else
const std::string kLibrarySuffix = ".so";
#endif

bool isBundleLibrary(const std::filesystem::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    // The name must be longer than the suffix, which rules out a file called just ".so" and keeps
    // the subtraction from wrapping. "libx.so.1" does not match.
    return entry.is_regular_file() && name.size() > kLibrarySuffix.size() &&
           name.compare(name.size() - kLibrarySuffix.size(), kLibrarySuffix.size(), kLibrarySuffix) == 0;
}

}  // namespace

std::filesystem::path resolveBundleFolder(const fl::filesystem::upath& folder, const std::string& installationRoot)
{
    std::filesystem::path resolved(fl::i18n::to_utf8(folder.string()));
    // An absolute folder ignores the root; with an empty root, a relative one stays relative to
    // the current directory.
    if (resolved.is_relative() && !installationRoot.empty()) {
        resolved = std::filesystem::path(installationRoot) / resolved;
    }
    return resolved;
}

std::vector<std::filesystem::path> bundleLibraries(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> libraries;
    std::error_code error;
    // The error_code overload reports a missing folder as false instead of throwing.
    if (!std::filesystem::is_directory(folder, error)) {
        return libraries;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (isBundleLibrary(entry)) {
            libraries.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order, so sorting is what makes the install order
    // repeatable.
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

}  // namespace foundation::cppmicroservices
