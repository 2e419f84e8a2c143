#pragma once

#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

#include <new>

namespace plugins::bundle {

// What a bundle's factory and destroy exports do with the component-instance
// object Instance: allocate without throwing, and destroy through the
// virtual destructor.
template <class Instance>
class ComponentFactory {
public:
    using ComponentInstance = cppmicroservices::service::component::detail::ComponentInstance;

    ComponentFactory() = delete;

    // A new instance, or null when memory runs out.
    static ComponentInstance* create() noexcept { return new (std::nothrow) Instance(); }

    // Destroys and frees instance; null is ignored.
    static void destroy(ComponentInstance* instance) noexcept { delete instance; }
};

}  // namespace plugins::bundle
