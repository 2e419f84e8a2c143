#pragma once

#include "BundleContextPrivate.hpp"
#include "ComponentManager.hpp"
#include "SharedLibrary.hpp"

#include <cppmicroservices/AnyMap.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cppmicroservices::loader {

// Everything the loader knows of one installed bundle: its manifest, its
// library (loaded when a component is first needed), its context and, while
// started, its components. The library is unloaded last, after every
// component is gone. Safe to use from several threads at once.
class BundleData {
public:
    // Resolves location's real path and reads the manifest from the archive
    // appended to that file. Throws std::runtime_error naming the fault and
    // the location.
    static std::shared_ptr<BundleData> install(const std::string& location);

    ~BundleData();
    BundleData(const BundleData&) = delete;
    BundleData& operator=(const BundleData&) = delete;

    void start();
    void stop();
    bool active() const;

    const std::string& location() const { return location_; }
    const std::string& realPath() const { return realPath_; }
    const std::string& symbolicName() const { return symbolicName_; }
    const AnyMap& headers() const { return manifest_; }

    // The interfaces of the started bundle, in description order.
    std::vector<std::string> serviceInterfaces() const;

    // The service of interfaceName, creating its component first when it is
    // not yet; empty when stopped or not published.
    std::shared_ptr<void> service(const std::string& interfaceName);

    // The properties of the service of interfaceName; empty when stopped or
    // not published.
    ServiceProperties serviceProperties(const std::string& interfaceName) const;

private:
    BundleData() = default;

    void readManifest();
    void checkIdentity(const std::string& folder);
    void loadLibrary();
    void activate(ComponentManager& component);
    void stopLocked();
    ComponentManager* publisherOf(const std::string& interfaceName) const;

    mutable std::mutex mutex_;
    SharedLibrary library_;
    std::string location_;
    std::string realPath_;
    std::string symbolicName_;
    AnyMap manifest_;
    std::unique_ptr<BundleContextPrivate> context_;
    std::vector<std::unique_ptr<ComponentManager>> components_;
    bool active_ = false;
};

}  // namespace cppmicroservices::loader
