#pragma once

#include <string>

namespace cppmicroservices {

// The context the loader hands each bundle: which bundle it belongs to.
class BundleContextPrivate {
public:
    explicit BundleContextPrivate(std::string symbolicName) : symbolicName_(std::move(symbolicName)) {}

    const std::string& symbolicName() const { return symbolicName_; }

private:
    std::string symbolicName_;
};

}  // namespace cppmicroservices
