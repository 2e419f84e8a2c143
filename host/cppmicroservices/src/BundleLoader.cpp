/*
 * Keeps the list of installed bundles, at most one per real path and one per symbolic name, and
 * hands out handles to them. Stopping goes through the list from newest to oldest and leaves the
 * bundles installed.
 */
#include <cppmicroservices/BundleLoader.h>

#include "BundleData.hpp"
#include "FirstFailure.hpp"

#include <stdexcept>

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
    // The bundle is read in full first, because the checks below need its real path and name; on a
    // repeat the new object is dropped.
    std::shared_ptr<loader::BundleData> data = loader::BundleData::install(location);
    for (const auto& bundle : bundles_) {
        if (bundle->realPath() == data->realPath()) {
            return Bundle(bundle);
        }
        if (bundle->symbolicName() == data->symbolicName()) {
            throw std::runtime_error(location + ": a bundle named " + data->symbolicName() +
                                     " is already installed from " + bundle->location());
        }
    }
    bundles_.push_back(std::move(data));
    return Bundle(bundles_.back());
}

std::vector<Bundle> BundleLoader::GetBundles() const
{
    return std::vector<Bundle>(bundles_.begin(), bundles_.end());
}

void BundleLoader::StopAll()
{
    loader::FirstFailure failure;
    for (auto it = bundles_.rbegin(); it != bundles_.rend(); ++it) {
        failure.run([&] { (*it)->stop(); });
    }
    failure.rethrow();
}

}  // namespace cppmicroservices
