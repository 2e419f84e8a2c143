#pragma once

#include <cppmicroservices/ServiceProperties.h>

namespace cppmicroservices {
class BundleContextPrivate;
}

namespace cppmicroservices::service::component {

// What the runtime tells a component instance about its surroundings.
class ComponentContext {
public:
    virtual ~ComponentContext() noexcept;

    // The component's properties from its description.
    virtual ServiceProperties GetProperties() const = 0;

    // The context of the bundle the component belongs to; borrowed. The
    // framework's context gives a BundleContext handle here; no component of
    // ours asks for it.
    virtual BundleContextPrivate* GetBundleContext() const = 0;

protected:
    ComponentContext() = default;
    ComponentContext(const ComponentContext&) = default;
    ComponentContext& operator=(const ComponentContext&) = default;
};

}  // namespace cppmicroservices::service::component
