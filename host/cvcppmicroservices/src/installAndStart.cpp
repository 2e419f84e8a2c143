/*
 * Installs and starts the bundles of a folder through a loader shared by the process.
 * setBundleHost stores a loader and root; installAndStart reads them under one mutex, then works
 * through the libraries under a second, so runs on different threads follow one another.
 */
#include "BundleFolder.hpp"

#include <foundation/cppmicroservices/installAndStart.hpp>
#include <foundation/cppmicroservices/setBundleHost.hpp>

#include <cppmicroservices/BundleLoader.h>

#include <fl/i18n/string_conversion.hpp>
#include <hostprobe/CallLog.hpp>

#include <filesystem>
#include <mutex>

namespace foundation::cppmicroservices {

namespace {

struct BundleHost {
    std::mutex mutex;
    // Held while bundles are installed and started, so that calls from several
    // threads do not race on the shared loader; recursive in case a bundle's
    // start installs further bundles.
    std::recursive_mutex installing;
    ::cppmicroservices::BundleLoader* loader = nullptr;
    std::string installationRoot;
};

BundleHost& host()
{
    static BundleHost instance;
    return instance;
}

::cppmicroservices::BundleLoader& defaultLoader()
{
    // Built when first needed, so a process that names its own loader beforehand never creates
    // this one.
    static ::cppmicroservices::BundleLoader instance;
    return instance;
}

}  // namespace

std::vector<::cppmicroservices::Bundle> installAndStart(fl::filesystem::upath folder)
{
    hostprobe::CallLog::record("installAndStart", fl::i18n::to_utf8(folder.string()));
    ::cppmicroservices::BundleLoader* loader = nullptr;
    std::filesystem::path resolved;
    {
        std::lock_guard<std::mutex> lock(host().mutex);
        // A null loader, the initial state, selects the default one.
        loader = host().loader != nullptr ? host().loader : &defaultLoader();
        resolved = resolveBundleFolder(folder, host().installationRoot);
    }
    std::vector<::cppmicroservices::Bundle> started;
    // Taken after the settings mutex is released, so a bundle's start may call setBundleHost
    // without deadlock. The folder is listed under this lock, after any earlier run has finished.
    std::lock_guard<std::recursive_mutex> installing(host().installing);
    for (const auto& library : bundleLibraries(resolved)) {
        ::cppmicroservices::Bundle bundle = loader->Install(library.string());
        // Each bundle starts before the next is installed; an exception leaves the earlier ones
        // started.
        bundle.Start();
        started.push_back(bundle);
    }
    return started;
}

void setBundleHost(::cppmicroservices::BundleLoader* loader, const std::string& installationRoot)
{
    std::lock_guard<std::mutex> lock(host().mutex);
    // Just the pointer is kept, so the loader must outlive its use here; passing null returns to
    // the default.
    host().loader = loader;
    host().installationRoot = installationRoot;
}

}  // namespace foundation::cppmicroservices
