#pragma once

#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/ServiceProperties.h>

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
//
// Beside the framework's own Bundle this handle is small (one shared
// pointer, no virtual destructor), and it also answers for the services of
// its bundle (GetServiceInterfaces, GetService, GetServiceProperties), where
// the framework has a registry for that.
class Bundle {
public:
    Bundle() = default;
    explicit Bundle(std::shared_ptr<loader::BundleData> data);

    explicit operator bool() const noexcept { return data_ != nullptr; }
    friend bool operator==(const Bundle& a, const Bundle& b) noexcept { return a.data_ == b.data_; }
    friend bool operator!=(const Bundle& a, const Bundle& b) noexcept { return !(a == b); }

    // The top-level folder of the bundle's zip, which holds its manifest.
    std::string GetSymbolicName() const;

    // The location the bundle was installed from, as it was given.
    std::string GetLocation() const;

    // The whole manifest as typed values.
    const AnyMap& GetHeaders() const;

    // Registers the services of the bundle's components, as the DS runtime
    // does for a bundle without an activator. The library is not loaded yet:
    // a component that provides a service is created on the first GetService
    // of one of its interfaces, and one whose description says "immediate":
    // true right here. Starting a started bundle does nothing. Throws
    // std::runtime_error naming what failed; a bundle whose start failed is
    // left stopped.
    void Start();

    // Deactivates and destroys the created components in reverse order and
    // withdraws the services. The library stays loaded while the bundle is
    // installed. Stopping a stopped bundle does nothing.
    void Stop();

    bool IsActive() const;

    // The interface names the started bundle publishes, in description order.
    std::vector<std::string> GetServiceInterfaces() const;

    // The service published under interfaceName; empty when the bundle is
    // stopped or publishes no such interface. The first call for a component
    // loads the library (when no earlier call has), hands the bundle its
    // context when it exports the setter, and creates and activates the
    // component. Where the framework would log a failure there and hand out
    // nothing, this throws std::runtime_error naming it, so that a test
    // sees why.
    std::shared_ptr<void> GetService(const std::string& interfaceName) const;

    // The properties published with the service of interfaceName: the
    // description's "properties", plus "component.name" (the description's
    // "name", else its implementation class) and "component.id" (unsigned
    // long, unique in the process), as the DS runtime adds them. Empty when
    // there is no such service.
    ServiceProperties GetServiceProperties(const std::string& interfaceName) const;

private:
    std::shared_ptr<loader::BundleData> data_;
};

}  // namespace cppmicroservices
