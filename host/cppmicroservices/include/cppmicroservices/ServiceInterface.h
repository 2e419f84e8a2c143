#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

namespace cppmicroservices {

// The services one object publishes: interface name to the object, already
// converted to that interface and then held untyped.
using InterfaceMap = std::unordered_map<std::string, std::shared_ptr<void>>;
using InterfaceMapPtr = std::shared_ptr<InterfaceMap>;
using InterfaceMapConstPtr = std::shared_ptr<const InterfaceMap>;

namespace detail {

// The readable name of a type ("ns::Type" for typeid(ns::Type)), as the
// compiler's demangler gives it; empty when demangling fails.
std::string GetDemangledName(const std::type_info& type);

}  // namespace detail

}  // namespace cppmicroservices

// The name a service interface is published under: its demangled type name.
// Declared at global scope, where the framework declares it. The framework
// also lets a header declare another name; no interface here does.
template <class T>
const std::string& us_service_interface_iid()
{
    static const std::string name = cppmicroservices::detail::GetDemangledName(typeid(T));
    return name;
}
