// framework-host DS_LIBRARY BUNDLE_FOLDER [INSTALLATION_ROOT]
// A host of the installed bundles on CppMicroServices: starts a framework,
// installs and starts its Declarative Services runtime from DS_LIBRARY, then
// every bundle library of BUNDLE_FOLDER in name order. For each it prints the
// bundle and the services it publishes, then calls them as the host would:
// initialize and terminate on a builtin module, setup and teardown on a
// startup plug-in, whose installAndStart calls take their relative folders
// from INSTALLATION_ROOT (default: the current folder). Stops the framework
// and exits 1 when any step failed, 2 on a usage error.
//
// The DS library names the libraries it needs (usServiceComponent,
// usAsyncWorkService) without a path and has no run path; this program links
// both, so they are loaded before DS is and no library path need be set.
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReference.h>
#include <cvbuiltin/IBuiltinModule.hpp>
#include <foundation/cppmicroservices/setBundleContext.hpp>
#include <startup_plugins/StartupPlugin.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kBuiltinInterface = us_service_interface_iid<Corvane::builtin::IBuiltinModule>();
const std::string kStartupInterface = us_service_interface_iid<startup_plugins::StartupPlugin>();
const char* const kPresetMode = "Desktop TESSAL";
const char* const kBundleSuffix = ".so";
constexpr std::chrono::seconds kStopTimeout{30};

std::vector<std::filesystem::path> bundleLibraries(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> libraries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == kBundleSuffix) {
            libraries.push_back(entry.path());
        }
    }
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

// The object of the service reference publishes as interfaceName; null when
// it publishes none.
template <typename Interface>
std::shared_ptr<Interface> serviceOf(cppmicroservices::BundleContext context,
                                     const cppmicroservices::ServiceReferenceU& reference,
                                     const std::string& interfaceName)
{
    const cppmicroservices::InterfaceMapConstPtr interfaces = context.GetService(reference);
    if (!interfaces) {
        return nullptr;
    }
    const auto found = interfaces->find(interfaceName);
    return found == interfaces->end() ? nullptr : std::static_pointer_cast<Interface>(found->second);
}

void exercise(cppmicroservices::BundleContext context, const cppmicroservices::ServiceReferenceU& reference)
{
    if (auto module = serviceOf<Corvane::builtin::IBuiltinModule>(context, reference, kBuiltinInterface)) {
        std::cout << "  running " << kBuiltinInterface << "::initialize and ::terminate\n";
        module->initialize(nullptr, [](const std::u16string&) {});
        module->terminate();
    }
    if (auto plugin = serviceOf<startup_plugins::StartupPlugin>(context, reference, kStartupInterface)) {
        std::cout << "  running " << kStartupInterface << "::setup and ::teardown\n";
        const startup_plugins::RuntimeOptions options(kPresetMode);
        plugin->setup(options);
        plugin->teardown(options);
    }
}

void startBundle(cppmicroservices::BundleContext context, cppmicroservices::Bundle bundle)
{
    std::cout << "bundle " << bundle.GetSymbolicName() << "\n  location " << bundle.GetLocation() << "\n";
    bundle.Start();
    for (const std::string& name : {kBuiltinInterface, kStartupInterface}) {
        for (const cppmicroservices::ServiceReferenceU& reference : context.GetServiceReferences(name)) {
            if (reference.GetBundle() == bundle) {
                std::cout << "  service " << name << "\n";
                exercise(context, reference);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: framework-host DS_LIBRARY BUNDLE_FOLDER [INSTALLATION_ROOT]\n";
        return 2;
    }
    const std::string installationRoot = argc == 4 ? argv[3] : std::filesystem::current_path().string();
    int status = 0;
    cppmicroservices::Framework framework = cppmicroservices::FrameworkFactory().NewFramework();
    try {
        framework.Start();
        cppmicroservices::BundleContext context = framework.GetBundleContext();
        for (cppmicroservices::Bundle& ds : context.InstallBundles(argv[1])) {
            ds.Start();
        }
        foundation::cppmicroservices::setBundleContext(context, installationRoot);
        for (const std::filesystem::path& library : bundleLibraries(argv[2])) {
            try {
                for (cppmicroservices::Bundle& bundle : context.InstallBundles(library.string())) {
                    startBundle(context, bundle);
                }
            } catch (const std::exception& failure) {
                std::cout << "  failed: " << failure.what() << "\n";
                status = 1;
            }
        }
    } catch (const std::exception& failure) {
        std::cout << "failed: " << failure.what() << "\n";
        status = 1;
    }
    foundation::cppmicroservices::setBundleContext({}, {});
    framework.Stop();
    framework.WaitForStop(kStopTimeout);
    std::cout << "framework stopped\n";
    return status;
}
