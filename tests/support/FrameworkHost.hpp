#pragma once

#include "SerialWorkService.hpp"

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/ServiceReference.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrel::testing {

// A started CppMicroServices framework with its DS runtime installed and
// started, as a host of the bundles has it. Destroying it stops the
// framework and waits until every bundle has stopped and DS's work is done.
class FrameworkHost {
public:
    FrameworkHost();
    ~FrameworkHost();
    FrameworkHost(const FrameworkHost&) = delete;
    FrameworkHost& operator=(const FrameworkHost&) = delete;

    cppmicroservices::BundleContext context() const;

    // Installs the bundles of the library at location and starts each.
    std::vector<cppmicroservices::Bundle> installAndStart(const std::string& location);

    // The service one of bundles publishes under interfaceName; an invalid
    // reference when none does.
    cppmicroservices::ServiceReferenceU reference(const std::vector<cppmicroservices::Bundle>& bundles,
                                                  const std::string& interfaceName) const;

private:
    std::shared_ptr<SerialWorkService> work_;
    cppmicroservices::Framework framework_;
};

}  // namespace kestrel::testing
