#pragma once

#include "BundleContextPrivate.hpp"
#include "ComponentManager.hpp"
#include "JsonValue.hpp"
#include "SharedLibrary.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices::loader {

// Everything the loader knows of one installed bundle: its manifest, its
// loaded library, its context and, while started, its components. The
// library is unloaded last, after every component is gone.
class BundleData {
public:
    // Reads the manifest from the archive appended to the library at
    // location, then loads the library. Throws std::runtime_error naming the
    // fault and the file.
    static std::shared_ptr<BundleData> install(const std::string& location);

    ~BundleData();
    BundleData(const BundleData&) = delete;
    BundleData& operator=(const BundleData&) = delete;

    void start();
    void stop();
    bool active() const { return active_; }

    const std::string& location() const { return location_; }
    const std::string& symbolicName() const { return symbolicName_; }
    std::map<std::string, std::string> headers() const;
    const std::vector<std::unique_ptr<ComponentManager>>& components() const { return components_; }

private:
    BundleData() = default;

    void readManifest();
    void handOverContext();
    const JsonValue& componentDescriptions() const;

    SharedLibrary library_;
    std::string location_;
    std::string symbolicName_;
    JsonValue manifest_;
    std::unique_ptr<BundleContextPrivate> context_;
    std::vector<std::unique_ptr<ComponentManager>> components_;
    bool active_ = false;
};

}  // namespace cppmicroservices::loader
