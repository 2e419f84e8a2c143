/*
 * Implements BundleFramework on a real framework by delegating to FrameworkHost. Starting a
 * service installs the library, finds the reference among the new bundles and takes the requested
 * interface out of the service's map.
 */
#include "BundleFramework.hpp"
#include "FrameworkHost.hpp"

#include <foundation/cppmicroservices/setBundleContext.hpp>

namespace kestrel::testing {

struct BundleFramework::State {
    FrameworkHost host;
    bool servesInstallAndStart = false;
};

BundleFramework::BundleFramework() : state_(std::make_unique<State>()) {}

BundleFramework::~BundleFramework()
{
    // Runs before state_ is destroyed, so the context is cleared while the framework still exists.
    // The flag keeps an object that did not set the context from clearing one set elsewhere.
    if (state_->servesInstallAndStart) {
        foundation::cppmicroservices::setBundleContext({}, {});
    }
}

std::shared_ptr<void> BundleFramework::startService(const std::string& location, const std::string& interfaceName)
{
    // Searching just the bundles installed here keeps an earlier bundle with the same interface
    // from being returned.
    const cppmicroservices::ServiceReferenceU reference =
        state_->host.reference(state_->host.installAndStart(location), interfaceName);
    if (!reference) {
        return nullptr;
    }
    const cppmicroservices::InterfaceMapConstPtr interfaces = state_->host.context().GetService(reference);
    if (!interfaces) {
        return nullptr;
    }
    const auto found = interfaces->find(interfaceName);
    return found == interfaces->end() ? nullptr : found->second;
}

void BundleFramework::serveInstallAndStart(const std::string& installationRoot)
{
    foundation::cppmicroservices::setBundleContext(state_->host.context(), installationRoot);
    state_->servesInstallAndStart = true;
}

std::vector<std::string> BundleFramework::activeBundlesBelow(const std::string& folder) const
{
    std::vector<std::string> names;
    for (const cppmicroservices::Bundle& bundle : state_->host.context().GetBundles()) {
        // The prefix is compared as text, so folder must be spelled as it is in the bundle
        // locations.
        if (bundle.GetState() == cppmicroservices::Bundle::STATE_ACTIVE &&
            bundle.GetLocation().compare(0, folder.size(), folder) == 0) {
            names.push_back(bundle.GetSymbolicName());
        }
    }
    return names;
}

}  // namespace kestrel::testing
