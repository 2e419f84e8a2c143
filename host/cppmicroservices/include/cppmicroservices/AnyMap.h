#pragma once

#include <cppmicroservices/Any.h>

#include <map>
#include <string>
#include <vector>

namespace cppmicroservices {

// A JSON object or array of the manifest as typed values. The framework's
// AnyMap is a class that can also be unordered or case-insensitive and offers
// a dotted compound-key lookup; this one is an ordered map and offers none.
using AnyMap = std::map<std::string, Any>;
using AnyVector = std::vector<Any>;

}  // namespace cppmicroservices
