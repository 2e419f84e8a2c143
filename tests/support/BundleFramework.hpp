#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kestrel::testing {

// The service framework the plug-in tests run the bundles in: the stand-in's
// loader, or an installed CppMicroServices with its DS runtime, whichever the
// build took; the same tests run on both. One object is one framework, and
// destroying it stops every bundle, so services taken from it must be
// released first.
class BundleFramework {
public:
    BundleFramework();
    ~BundleFramework();
    BundleFramework(const BundleFramework&) = delete;
    BundleFramework& operator=(const BundleFramework&) = delete;

    // Installs and starts the bundle library at location and returns the
    // service its bundle publishes under interfaceName; null when it
    // publishes none.
    std::shared_ptr<void> startService(const std::string& location, const std::string& interfaceName);

    template <class Interface>
    std::shared_ptr<Interface> start(const std::string& location, const std::string& interfaceName)
    {
        return std::static_pointer_cast<Interface>(startService(location, interfaceName));
    }

    // Makes installAndStart install into this framework, relative folders
    // below installationRoot, until this object goes.
    void serveInstallAndStart(const std::string& installationRoot);

    // The symbolic names of the active bundles installed from below folder,
    // in installation order.
    std::vector<std::string> activeBundlesBelow(const std::string& folder) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrel::testing
