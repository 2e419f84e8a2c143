/*
 * Starts a CppMicroServices framework, gives it a work service and then starts the DS runtime in
 * it. Bundles installed later go through the same install step, and their services are found by
 * interface name and owning bundle. Shutdown runs in the opposite direction, with the work service
 * stopped last.
 */
#include "FrameworkHost.hpp"

#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <algorithm>
#include <chrono>

namespace kestrel::testing {

namespace {

// How long a stopping framework may take to wind its bundles down.
constexpr std::chrono::seconds kStopTimeout{30};

}  // namespace

FrameworkHost::FrameworkHost()
    : work_(std::make_shared<SerialWorkService>()), framework_(cppmicroservices::FrameworkFactory().NewFramework())
{
    framework_.Start();
    // Registered before DS starts, so that DS takes it instead of its own pool.
    context().RegisterService<cppmicroservices::async::AsyncWorkService>(work_);
    installAndStart(KESTREL_DS_BUNDLE);
}

FrameworkHost::~FrameworkHost()
{
    // Stop only begins the shutdown, so WaitForStop blocks until it ends or the timeout passes.
    // The work service comes last because stopping bundles may still hand it work.
    framework_.Stop();
    framework_.WaitForStop(kStopTimeout);
    work_->stop();
}

cppmicroservices::BundleContext FrameworkHost::context() const { return framework_.GetBundleContext(); }

std::vector<cppmicroservices::Bundle> FrameworkHost::installAndStart(const std::string& location)
{
    std::vector<cppmicroservices::Bundle> bundles = context().InstallBundles(location);
    for (cppmicroservices::Bundle& bundle : bundles) {
        bundle.Start();
    }
    return bundles;
}

cppmicroservices::ServiceReferenceU FrameworkHost::reference(const std::vector<cppmicroservices::Bundle>& bundles,
                                                             const std::string& interfaceName) const
{
    // The registry search covers the whole framework, so the owner is compared as well. With
    // several matches the first one returned wins.
    for (const cppmicroservices::ServiceReferenceU& reference : context().GetServiceReferences(interfaceName)) {
        if (std::find(bundles.begin(), bundles.end(), reference.GetBundle()) != bundles.end()) {
            return reference;
        }
    }
    return {};
}

}  // namespace kestrel::testing
