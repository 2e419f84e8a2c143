/*
 * Installs, starts and lists bundles through the one BundleLoader held in State, and can also hand
 * that loader to setBundleHost for install and start requests made elsewhere.
 */
#include "BundleFramework.hpp"

#include <cppmicroservices/BundleLoader.h>
#include <foundation/cppmicroservices/setBundleHost.hpp>

namespace kestrel::testing {

struct BundleFramework::State {
    cppmicroservices::BundleLoader loader;
    bool servesInstallAndStart = false;
};

BundleFramework::BundleFramework() : state_(std::make_unique<State>()) {}

BundleFramework::~BundleFramework()
{
    // Withdraws the pointer to loader before state_ is destroyed; an object that never registered
    // its loader leaves the current host alone.
    if (state_->servesInstallAndStart) {
        foundation::cppmicroservices::setBundleHost(nullptr, {});
    }
}

std::shared_ptr<void> BundleFramework::startService(const std::string& location, const std::string& interfaceName)
{
    cppmicroservices::Bundle bundle = state_->loader.Install(location);
    bundle.Start();
    return bundle.GetService(interfaceName);
}

void BundleFramework::serveInstallAndStart(const std::string& installationRoot)
{
    foundation::cppmicroservices::setBundleHost(&state_->loader, installationRoot);
    state_->servesInstallAndStart = true;
}

std::vector<std::string> BundleFramework::activeBundlesBelow(const std::string& folder) const
{
    std::vector<std::string> names;
    for (const cppmicroservices::Bundle& bundle : state_->loader.GetBundles()) {
        // Compares just the first folder.size() characters: a shorter location does not match, and
        // an empty folder admits every active bundle.
        if (bundle.IsActive() && bundle.GetLocation().compare(0, folder.size(), folder) == 0) {
            names.push_back(bundle.GetSymbolicName());
        }
    }
    return names;
}

}  // namespace kestrel::testing
