#pragma once

#include <cppmicroservices/Bundle.h>

#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices {

// Does with a bundle library what the framework does with it: loads it,
// reads the manifest from the zip appended to the file, and on Start hands it
// its context and runs its components through the exported factory. The
// loader keeps every bundle it installed; destroying it stops them all, last
// installed first. Services handed out must be released before the loader
// and every Bundle handle are gone, since that unloads the libraries.
class BundleLoader {
public:
    BundleLoader();
    ~BundleLoader();
    BundleLoader(const BundleLoader&) = delete;
    BundleLoader& operator=(const BundleLoader&) = delete;

    // Installs the bundle library at location, or returns the bundle already
    // installed from it. Throws std::runtime_error when the file cannot be
    // read as a bundle or loaded.
    Bundle Install(const std::string& location);

    // The installed bundles, in installation order.
    std::vector<Bundle> GetBundles() const;

    // Stops every installed bundle, last installed first.
    void StopAll();

private:
    std::vector<std::shared_ptr<loader::BundleData>> bundles_;
};

}  // namespace cppmicroservices
