#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace cppmicroservices {

// The services one object publishes: interface name to the object, already
// converted to that interface and then held untyped.
using InterfaceMap = std::unordered_map<std::string, std::shared_ptr<void>>;
using InterfaceMapPtr = std::shared_ptr<InterfaceMap>;
using InterfaceMapConstPtr = std::shared_ptr<const InterfaceMap>;

}  // namespace cppmicroservices
