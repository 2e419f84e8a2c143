#pragma once

#include <cppmicroservices/ServiceProperties.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices {

namespace loader {
class BundleData;
}

// A handle on one installed bundle. Copies refer to the same bundle; a
// default handle refers to none and is false. The loader that installed the
// bundle keeps it installed; handles may outlive that loader.
class Bundle {
public:
    Bundle() = default;
    explicit Bundle(std::shared_ptr<loader::BundleData> data);

    explicit operator bool() const noexcept { return data_ != nullptr; }
    friend bool operator==(const Bundle& a, const Bundle& b) noexcept { return a.data_ == b.data_; }
    friend bool operator!=(const Bundle& a, const Bundle& b) noexcept { return !(a == b); }

    // The manifest's "bundle.symbolic_name".
    std::string GetSymbolicName() const;

    // The library file the bundle was installed from.
    std::string GetLocation() const;

    // Every top-level "bundle." key of the manifest with its value as text
    // ("false" for the boolean false).
    std::map<std::string, std::string> GetHeaders() const;

    // Hands the bundle its context, then creates, activates and publishes
    // each component of its description. Starting a started bundle does
    // nothing. Throws std::runtime_error naming what failed; a bundle whose
    // start failed is left stopped.
    void Start();

    // Deactivates and destroys its components in reverse order. Stopping a
    // stopped bundle does nothing.
    void Stop();

    bool IsActive() const;

    // The interface names the started bundle publishes, in description order.
    std::vector<std::string> GetServiceInterfaces() const;

    // The service published under interfaceName, empty when there is none.
    std::shared_ptr<void> GetService(const std::string& interfaceName) const;

    // The properties published with the service of interfaceName, empty when
    // there is none.
    ServiceProperties GetServiceProperties(const std::string& interfaceName) const;

private:
    std::shared_ptr<loader::BundleData> data_;
};

}  // namespace cppmicroservices
