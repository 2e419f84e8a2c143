#pragma once

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <memory>
#include <string>

namespace cppmicroservices::service::component::detail {

// The runtime's handle on one component: it creates the component object,
// binds and unbinds references, forwards the lifecycle and publishes the
// object's interfaces. The slot order is part of the bundle interface.
class ComponentInstance {
public:
    virtual ~ComponentInstance() noexcept;

    virtual void CreateInstance(const std::shared_ptr<ComponentContext>& ctxt) = 0;
    virtual void BindReferences(const std::shared_ptr<ComponentContext>& ctxt) = 0;
    virtual void UnbindReferences() = 0;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual void Modified() = 0;
    virtual void InvokeUnbindMethod(const std::string& refName, std::shared_ptr<void> svc) = 0;
    virtual void InvokeBindMethod(const std::string& refName, std::shared_ptr<void> svc) = 0;
    virtual cppmicroservices::InterfaceMapPtr GetInterfaceMap() = 0;
    virtual bool DoesModifiedMethodExist() = 0;

protected:
    ComponentInstance() = default;
    ComponentInstance(const ComponentInstance&) = delete;
    ComponentInstance& operator=(const ComponentInstance&) = delete;
};

}  // namespace cppmicroservices::service::component::detail
