#pragma once

#include "SharedLibrary.hpp"

#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceProperties.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices {
class BundleContextPrivate;
}

namespace cppmicroservices::loader {

// Runs one component of a bundle through its exported factory, as the DS
// runtime does: create, CreateInstance, BindReferences, Activate, publish;
// and back: Deactivate, UnbindReferences, destroy. The description is read
// when the bundle starts; the library is needed only to activate.
class ComponentManager {
public:
    using NewInstanceFunction = service::component::detail::ComponentInstance* (*)();
    using DeleteInstanceFunction = void (*)(service::component::detail::ComponentInstance*);

    // Reads one entry of the manifest's "components": "implementation-class"
    // (a non-empty string), "service" / "interfaces" (a non-empty array of
    // strings), and the optional "name", "properties" and "immediate".
    // Throws std::runtime_error naming what is missing or mistyped.
    explicit ComponentManager(const Any& description);
    ~ComponentManager();
    ComponentManager(const ComponentManager&) = delete;
    ComponentManager& operator=(const ComponentManager&) = delete;

    // The export suffix of a class name: every "::" replaced by one "_".
    static std::string exportSuffix(const std::string& implementationClass);

    // Finds the two exports in library, then creates and publishes the
    // component. Does nothing when active. Throws std::runtime_error when an
    // export is missing, the factory returns null or the published
    // interfaces differ from the description's; whatever the component
    // throws passes through. Either way nothing is left created.
    void activate(const SharedLibrary& library, BundleContextPrivate* bundleContext);

    // Undoes activate; does nothing when not active. The instance is
    // destroyed even when Deactivate or UnbindReferences throws, and the
    // exception then passes on.
    void deactivate();

    bool immediate() const { return immediate_; }
    const std::vector<std::string>& interfaces() const { return interfaces_; }
    bool publishes(const std::string& interfaceName) const;
    const ServiceProperties& properties() const { return properties_; }

    // The published object for interfaceName, empty when not active or not published.
    std::shared_ptr<void> service(const std::string& interfaceName) const;

private:
    void checkPublished() const;
    void destroyInstance() noexcept;

    std::string implementationClass_;
    std::vector<std::string> interfaces_;
    ServiceProperties properties_;
    bool immediate_ = false;
    DeleteInstanceFunction deleteInstance_ = nullptr;
    service::component::detail::ComponentInstance* instance_ = nullptr;
    InterfaceMapPtr services_;
};

}  // namespace cppmicroservices::loader
