#include <foundation/cppmicroservices/installAndStart.hpp>
#include <foundation/cppmicroservices/setBundleHost.hpp>

#include <cppmicroservices/BundleLoader.h>

#include <fl/i18n/string_conversion.hpp>
#include <hostprobe/CallLog.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace foundation::cppmicroservices {

namespace {

#if defined(_WIN32)
const std::string kLibrarySuffix = ".dll";
#else
const std::string kLibrarySuffix = ".so";
#endif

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
    static ::cppmicroservices::BundleLoader instance;
    return instance;
}

bool isBundleLibrary(const std::filesystem::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    return entry.is_regular_file() && name.size() > kLibrarySuffix.size() &&
           name.compare(name.size() - kLibrarySuffix.size(), kLibrarySuffix.size(), kLibrarySuffix) == 0;
}

std::vector<std::filesystem::path> bundleLibraries(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> libraries;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return libraries;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (isBundleLibrary(entry)) {
            libraries.push_back(entry.path());
        }
    }
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

}  // namespace

std::vector<::cppmicroservices::Bundle> installAndStart(fl::filesystem::upath folder)
{
    const std::string text = fl::i18n::to_utf8(folder.string());
    hostprobe::CallLog::record("installAndStart", text);
    ::cppmicroservices::BundleLoader* loader = nullptr;
    std::filesystem::path resolved(text);
    {
        std::lock_guard<std::mutex> lock(host().mutex);
        loader = host().loader != nullptr ? host().loader : &defaultLoader();
        if (resolved.is_relative() && !host().installationRoot.empty()) {
            resolved = std::filesystem::path(host().installationRoot) / resolved;
        }
    }
    std::vector<::cppmicroservices::Bundle> started;
    std::lock_guard<std::recursive_mutex> installing(host().installing);
    for (const auto& library : bundleLibraries(resolved)) {
        ::cppmicroservices::Bundle bundle = loader->Install(library.string());
        bundle.Start();
        started.push_back(bundle);
    }
    return started;
}

void setBundleHost(::cppmicroservices::BundleLoader* loader, const std::string& installationRoot)
{
    std::lock_guard<std::mutex> lock(host().mutex);
    host().loader = loader;
    host().installationRoot = installationRoot;
}

}  // namespace foundation::cppmicroservices
