#pragma once

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

#include <memory>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace cppmicroservices::service::component::detail {

namespace lifecycle {

using ContextPtr = std::shared_ptr<ComponentContext>;

template <class T, class = void>
struct HasActivate : std::false_type {};
template <class T>
struct HasActivate<T, std::void_t<decltype(std::declval<T&>().Activate(std::declval<const ContextPtr&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasDeactivate : std::false_type {};
template <class T>
struct HasDeactivate<T, std::void_t<decltype(std::declval<T&>().Deactivate(std::declval<const ContextPtr&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasModified : std::false_type {};
template <class T>
struct HasModified<T, std::void_t<decltype(std::declval<T&>().Modified(std::declval<const ContextPtr&>(),
                                                                        std::declval<const ServiceProperties&>()))>>
    : std::true_type {};

template <class Tuple>
struct InterfaceList;

// One map entry per interface, keyed by the name it is published under.
template <class... Interfaces>
struct InterfaceList<std::tuple<Interfaces...>> {
    template <class T>
    static void publish(InterfaceMap& map, const std::shared_ptr<T>& object)
    {
        (map.emplace(us_service_interface_iid<Interfaces>(),
                     std::static_pointer_cast<void>(std::static_pointer_cast<Interfaces>(object))),
         ...);
    }
};

}  // namespace lifecycle

// The generic component instance for a component class T without references.
// It keeps the context it is given, makes T with std::make_shared (object and
// count in one allocation) and forwards the lifecycle to T only where T
// declares the hook; otherwise those moments touch nothing but the context.
// The framework's own template also takes reference names and binders in its
// constructor and derives from a base that holds them; this one has neither,
// since no component here has references.
template <class T, class InterfaceTuple = std::tuple<>, class... CtorInjectedRefs>
class ComponentInstanceImpl final : public ComponentInstance {
public:
    ComponentInstanceImpl() noexcept = default;

    void CreateInstance(const std::shared_ptr<ComponentContext>& ctxt) override
    {
        context_ = ctxt;
        object_ = std::make_shared<T>();
    }

    // There are no references to bind or unbind.
    void BindReferences(const std::shared_ptr<ComponentContext>& /*ctxt*/) override {}
    void UnbindReferences() override {}

    void Activate() override
    {
        if constexpr (lifecycle::HasActivate<T>::value) {
            if (object_) {
                object_->Activate(context_);
            }
        }
    }

    void Deactivate() override
    {
        if constexpr (lifecycle::HasDeactivate<T>::value) {
            if (object_) {
                object_->Deactivate(context_);
            }
        }
    }

    void Modified() override
    {
        if constexpr (lifecycle::HasModified<T>::value) {
            if (object_ && context_) {
                object_->Modified(context_, context_->GetProperties());
            }
        }
    }

    // This instance binds no references, so there is nothing to forward.
    void InvokeUnbindMethod(const std::string& /*refName*/, std::shared_ptr<void> /*svc*/) override {}
    void InvokeBindMethod(const std::string& /*refName*/, std::shared_ptr<void> /*svc*/) override {}

    // Empty until CreateInstance has made the object.
    cppmicroservices::InterfaceMapPtr GetInterfaceMap() override
    {
        auto map = std::make_shared<InterfaceMap>();
        if (object_) {
            lifecycle::InterfaceList<InterfaceTuple>::publish(*map, object_);
        }
        return map;
    }

    bool DoesModifiedMethodExist() override { return lifecycle::HasModified<T>::value; }

    std::shared_ptr<T> GetInstance() const { return object_; }

private:
    std::shared_ptr<ComponentContext> context_;
    std::shared_ptr<T> object_;
};

}  // namespace cppmicroservices::service::component::detail
