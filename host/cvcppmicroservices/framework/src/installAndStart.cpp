/*
 * Installs and starts the bundles of a folder in a framework that a host has named beforehand.
 * setBundleContext stores the context and root in one shared, mutex-guarded object;
 * installAndStart copies both out, resolves the folder and passes its libraries one by one to
 * installLibrary, which adds to a common list. An exception ends the run and the list is lost to
 * the caller, but nothing stops the bundles already started.
 */
#include "BundleFolder.hpp"

#include <foundation/cppmicroservices/installAndStart.hpp>
#include <foundation/cppmicroservices/setBundleContext.hpp>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>

#include <fl/i18n/string_conversion.hpp>
#include <hostprobe/CallLog.hpp>

#include <mutex>
#include <stdexcept>

namespace foundation::cppmicroservices {

namespace {

struct BundleHost {
    std::mutex mutex;
    ::cppmicroservices::BundleContext context;
    std::string installationRoot;
};

BundleHost& host()
{
    // Built on the first call, which C++ makes thread-safe, so it does not depend on the order of
    // static initialisation.
    static BundleHost instance;
    return instance;
}

// Installs the bundles of one library and starts each. The framework reports
// an inactive framework or context as std::logic_error; installAndStart
// promises std::runtime_error for every failure, so that is what leaves.
void installLibrary(::cppmicroservices::BundleContext& context, const std::string& library,
                    std::vector<::cppmicroservices::Bundle>& started)
{
    try {
        for (::cppmicroservices::Bundle& bundle : context.InstallBundles(library)) {
            bundle.Start();
            // Added after Start returns, so a bundle that throws is not listed.
            started.push_back(bundle);
        }
    } catch (const std::logic_error& failure) {
        throw std::runtime_error(failure.what());
    }
}

}  // namespace

std::vector<::cppmicroservices::Bundle> installAndStart(fl::filesystem::upath folder)
{
    hostprobe::CallLog::record("installAndStart", fl::i18n::to_utf8(folder.string()));
    ::cppmicroservices::BundleContext context;
    std::string installationRoot;
    {
        // Held just for the copy: a bundle's start may then call back into these functions without
        // deadlock, and a run keeps its framework even if the host names another meanwhile.
        std::lock_guard<std::mutex> lock(host().mutex);
        context = host().context;
        installationRoot = host().installationRoot;
    }
    // Tested before the folder is looked at, so even a missing folder throws when no context is
    // set.
    if (!context) {
        throw std::runtime_error("installAndStart: no framework to install into; a host sets it with setBundleContext");
    }
    std::vector<::cppmicroservices::Bundle> started;
    for (const auto& library : bundleLibraries(resolveBundleFolder(folder, installationRoot))) {
        installLibrary(context, library.string(), started);
    }
    return started;
}

void setBundleContext(::cppmicroservices::BundleContext context, const std::string& installationRoot)
{
    std::lock_guard<std::mutex> lock(host().mutex);
    host().context = std::move(context);
    host().installationRoot = installationRoot;
}

}  // namespace foundation::cppmicroservices
