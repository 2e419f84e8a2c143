// bundle-host LIB...
// Loads each bundle library as the framework would, shows what it publishes,
// runs the builtin modules' initialize and terminate and the startup
// plug-ins' setup and teardown, prints the calls the host stand-ins saw and
// tears everything down. Exits 1 when any step failed.
#include <cppmicroservices/BundleLoader.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cvbuiltin/IBuiltinModule.hpp>
#include <foundation/cppmicroservices/installAndStart.hpp>
#include <foundation/cppmicroservices/setBundleHost.hpp>
#include <hostprobe/CallLog.hpp>
#include <startup_plugins/StartupPlugin.hpp>

#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both names come from the same function that names the entries of a component's interface map, so
// the lookups in exercise() match a published interface by exact string.
const std::string kBuiltinInterface = us_service_interface_iid<Corvane::builtin::IBuiltinModule>();
const std::string kStartupInterface = us_service_interface_iid<startup_plugins::StartupPlugin>();
const std::string kHeaderPrefix = "bundle.";
const char* const kPresetMode = "Desktop TESSAL";

void printBundle(const cppmicroservices::Bundle& bundle)
{
    std::cout << "bundle " << bundle.GetSymbolicName() << "\n  location " << bundle.GetLocation() << "\n";
    for (const auto& header : bundle.GetHeaders()) {
        // Prefix test: a key shorter than the prefix compares unequal. "bundle.symbolic_name" is
        // printed, while a plain "bundle" (6 characters against 7) is skipped.
        if (header.first.compare(0, kHeaderPrefix.size(), kHeaderPrefix) == 0) {
            std::cout << "  " << header.first << " = " << header.second.ToJSON() << "\n";
        }
    }
}

void printServices(const cppmicroservices::Bundle& bundle)
{
    for (const std::string& name : bundle.GetServiceInterfaces()) {
        std::cout << "  service " << name << "\n";
        // The properties in name order, so that every run prints the same.
        const cppmicroservices::ServiceProperties properties = bundle.GetServiceProperties(name);
        const std::map<std::string, cppmicroservices::Any> sorted(properties.begin(), properties.end());
        for (const auto& property : sorted) {
            std::cout << "    " << property.first << " = " << property.second.ToJSON() << "\n";
        }
    }
}

void exercise(const cppmicroservices::Bundle& bundle)
{
    // The cast from void is valid only because the interface map stores each pointer already
    // converted to the interface it is keyed by. A bundle that does not publish the interface
    // yields null and skips the block; a failure to load or create the component throws through to
    // main().
    if (auto module = std::static_pointer_cast<Corvane::builtin::IBuiltinModule>(bundle.GetService(kBuiltinInterface))) {
        std::cout << "  running " << kBuiltinInterface << "::initialize and ::terminate\n";
        module->initialize(nullptr, [](const std::u16string&) { std::cout << "  (callback called)\n"; });
        module->terminate();
    }
    if (auto plugin = std::static_pointer_cast<startup_plugins::StartupPlugin>(bundle.GetService(kStartupInterface))) {
        std::cout << "  running " << kStartupInterface << "::setup and ::teardown\n";
        // One options object serves both calls, so teardown sees the same mode as setup.
        const startup_plugins::RuntimeOptions options(kPresetMode);
        plugin->setup(options);
        plugin->teardown(options);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bundle-host LIB...\n";
        return 2;
    }
    int status = 0;
    {
        // The block ends the loader's life before main() returns. Services obtained in exercise()
        // are released when its if blocks end, and each Bundle handle dies with its loop pass, so
        // none of them outlives the loader.
        cppmicroservices::BundleLoader loader;
        foundation::cppmicroservices::setBundleHost(&loader, {});
        for (int i = 1; i < argc; ++i) {
            // One try per library: a failure is printed and sets the exit status, and the next
            // library is still handled. The manifest is printed before Start(), so it shows even
            // for a bundle that then fails to start.
            try {
                cppmicroservices::Bundle bundle = loader.Install(argv[i]);
                printBundle(bundle);
                bundle.Start();
                printServices(bundle);
                exercise(bundle);
            } catch (const std::exception& failure) {
                std::cout << "  failed: " << failure.what() << "\n";
                status = 1;
            }
        }
        std::cout << "calls seen by the host:\n";
        for (const std::string& call : hostprobe::CallLog::calls()) {
            std::cout << "  " << call << "\n";
        }
        try {
            loader.StopAll();
            std::cout << "every bundle stopped\n";
        } catch (const std::exception& failure) {
            std::cout << "stopping failed: " << failure.what() << "\n";
            status = 1;
        }
        // Runs on the success and the failure path of StopAll() alike, while the loader still
        // exists, so the host pointer is replaced before its target is destroyed.
        foundation::cppmicroservices::setBundleHost(nullptr, {});
    }
    return status;
}
