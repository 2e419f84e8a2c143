// bundle-host LIB...
// Loads each bundle library as the framework would, shows what it publishes,
// runs the builtin modules' initialize and terminate and the startup
// plug-ins' setup and teardown, prints the calls the host stand-ins saw and
// tears everything down. Exits 1 when any step failed.
#include <cppmicroservices/BundleLoader.h>
#include <cppmicroservices/detail/GetDemangledName.h>
#include <cvbuiltin/IBuiltinModule.hpp>
#include <foundation/cppmicroservices/installAndStart.hpp>
#include <hostprobe/CallLog.hpp>
#include <startup_plugins/StartupPlugin.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

const std::string kBuiltinInterface = cppmicroservices::detail::GetDemangledName(typeid(Corvane::builtin::IBuiltinModule));
const std::string kStartupInterface = cppmicroservices::detail::GetDemangledName(typeid(startup_plugins::StartupPlugin));
const char* const kPresetMode = "Desktop TESSAL";

void printBundle(const cppmicroservices::Bundle& bundle)
{
    std::cout << "bundle " << bundle.GetSymbolicName() << "\n  location " << bundle.GetLocation() << "\n";
    for (const auto& header : bundle.GetHeaders()) {
        std::cout << "  " << header.first << " = " << header.second << "\n";
    }
}

void printServices(const cppmicroservices::Bundle& bundle)
{
    for (const std::string& name : bundle.GetServiceInterfaces()) {
        std::cout << "  service " << name << "\n";
        for (const auto& property : bundle.GetServiceProperties(name)) {
            std::cout << "    " << property.first << " = " << property.second << "\n";
        }
    }
}

void exercise(const cppmicroservices::Bundle& bundle)
{
    if (auto module = std::static_pointer_cast<Corvane::builtin::IBuiltinModule>(bundle.GetService(kBuiltinInterface))) {
        std::cout << "  running " << kBuiltinInterface << "::initialize and ::terminate\n";
        module->initialize(nullptr, [](const std::u16string&) { std::cout << "  (callback called)\n"; });
        module->terminate();
    }
    if (auto plugin = std::static_pointer_cast<startup_plugins::StartupPlugin>(bundle.GetService(kStartupInterface))) {
        std::cout << "  running " << kStartupInterface << "::setup and ::teardown\n";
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
        cppmicroservices::BundleLoader loader;
        foundation::cppmicroservices::setBundleHost(&loader, {});
        for (int i = 1; i < argc; ++i) {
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
        loader.StopAll();
        foundation::cppmicroservices::setBundleHost(nullptr, {});
        std::cout << "every bundle stopped\n";
    }
    return status;
}
