#pragma once

#include <cppmicroservices/Any.h>

#include <string>
#include <unordered_map>

namespace cppmicroservices {

// The properties a service is published with, each a typed value: nested
// objects of the manifest stay nested (AnyMap), arrays are AnyVector. A key
// is looked up as it stands; "cv.builtin_module" names no property, the map
// under "cv" holds "builtin_module".
using ServiceProperties = std::unordered_map<std::string, Any>;

}  // namespace cppmicroservices
