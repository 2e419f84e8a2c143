/*
 * Opens the archive appended to the library file, handing the reader's error text on.
 */
#include "BundleResource.hpp"

namespace cppmicroservices::loader {

bool openBundleResources(BundleArchiveReader& archive, const std::string& file, std::string& error)
{
    if (archive.open(file)) {
        return true;
    }
    error = archive.error();
    return false;
}

}  // namespace cppmicroservices::loader
