#pragma once

#include <string>
#include <typeinfo>

namespace cppmicroservices::detail {

// The readable name of a type ("ns::Type" for typeid(ns::Type)), as the
// compiler's demangler gives it; empty when demangling fails.
std::string GetDemangledName(const std::type_info& type);

}  // namespace cppmicroservices::detail
