#pragma once

#include <cppmicroservices/Bundle.h>

#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices {

// Does with a bundle library what the framework and its DS runtime do with
// it: reads the manifest from the zip appended to the file, registers the
// component's service on Start and loads the library when the component is
// first needed (Bundle::GetService). The loader keeps every bundle it
// installed; destroying it stops them all, last installed first. Services
// handed out must be released before the loader and every Bundle handle are
// gone, since that unloads the libraries.
//
// Where it differs from the framework: one file holds exactly one bundle
// (the framework installs one per top-level folder of the zip); bundles with
// an activator are refused, since no bundle here has one.
class BundleLoader {
public:
    BundleLoader();
    ~BundleLoader();
    BundleLoader(const BundleLoader&) = delete;
    BundleLoader& operator=(const BundleLoader&) = delete;

    // Installs the bundle library at location, or returns the bundle already
    // installed from the same file. The location's real path is resolved
    // once, here, and that file is both read and later loaded, whatever the
    // working folder or the library search path say. Throws
    // std::runtime_error when the file cannot be read as a bundle, when its
    // manifest lacks a non-empty "bundle.symbolic_name" string or asks for
    // an activator, or when a bundle of the same symbolic name is installed
    // from another file.
    Bundle Install(const std::string& location);

    // The installed bundles, in installation order.
    std::vector<Bundle> GetBundles() const;

    // Stops every installed bundle, last installed first.
    void StopAll();

private:
    std::vector<std::shared_ptr<loader::BundleData>> bundles_;
};

}  // namespace cppmicroservices
