#include <cppmicroservices/BundleLoader.h>

#include "BundleData.hpp"

namespace cppmicroservices {

BundleLoader::BundleLoader() = default;

BundleLoader::~BundleLoader()
{
    // Stop failures have no one to reach here; each bundle is stopped anyway.
    try {
        StopAll();
    } catch (...) {
    }
}

Bundle BundleLoader::Install(const std::string& location)
{
    for (const auto& bundle : bundles_) {
        if (bundle->location() == location) {
            return Bundle(bundle);
        }
    }
    bundles_.push_back(loader::BundleData::install(location));
    return Bundle(bundles_.back());
}

std::vector<Bundle> BundleLoader::GetBundles() const
{
    return std::vector<Bundle>(bundles_.begin(), bundles_.end());
}

void BundleLoader::StopAll()
{
    std::exception_ptr firstFailure;
    for (auto it = bundles_.rbegin(); it != bundles_.rend(); ++it) {
        try {
            (*it)->stop();
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

}  // namespace cppmicroservices
