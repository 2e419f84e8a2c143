#pragma once

#include <cppmicroservices/AnyMap.h>

#include <string>

namespace cppmicroservices::loader {

// The member key of a manifest object, or null when it is absent.
inline const Any* manifestMember(const AnyMap& object, const std::string& key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

}  // namespace cppmicroservices::loader
