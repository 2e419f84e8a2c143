#pragma once

#include "JsonValue.hpp"
#include "SharedLibrary.hpp"

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceProperties.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>
#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices::loader {

// Runs one component of a bundle through its exported factory, as the DS
// runtime does: create, CreateInstance, BindReferences, Activate, publish;
// and back: Deactivate, UnbindReferences, destroy.
class ComponentManager {
public:
    using NewInstanceFunction = service::component::detail::ComponentInstance* (*)();
    using DeleteInstanceFunction = void (*)(service::component::detail::ComponentInstance*);

    // Reads one entry of the manifest's "components" and finds its two
    // exports in library. Throws std::runtime_error naming what is missing.
    ComponentManager(const SharedLibrary& library, const JsonValue& description, BundleContextPrivate* context);
    ~ComponentManager();
    ComponentManager(const ComponentManager&) = delete;
    ComponentManager& operator=(const ComponentManager&) = delete;

    // The export suffix of a class name: every "::" replaced by one "_".
    static std::string exportSuffix(const std::string& implementationClass);

    // Creates and publishes the component. Throws std::runtime_error when
    // the factory returns null or the published interfaces differ from the
    // description's; whatever the component throws passes through. Either
    // way nothing is left created.
    void activate();

    // Undoes activate; does nothing when not active. The instance is
    // destroyed even when Deactivate or UnbindReferences throws, and the
    // exception then passes on.
    void deactivate();

    const std::string& implementationClass() const { return implementationClass_; }
    const std::vector<std::string>& interfaces() const { return interfaces_; }
    const ServiceProperties& properties() const { return properties_; }

    // The published object for interfaceName, empty when not active or not published.
    std::shared_ptr<void> service(const std::string& interfaceName) const;

private:
    void checkPublished() const;
    void destroyInstance() noexcept;

    std::string implementationClass_;
    std::vector<std::string> interfaces_;
    ServiceProperties properties_;
    BundleContextPrivate* bundleContext_;
    NewInstanceFunction newInstance_ = nullptr;
    DeleteInstanceFunction deleteInstance_ = nullptr;
    service::component::detail::ComponentInstance* instance_ = nullptr;
    InterfaceMapPtr services_;
};

}  // namespace cppmicroservices::loader
