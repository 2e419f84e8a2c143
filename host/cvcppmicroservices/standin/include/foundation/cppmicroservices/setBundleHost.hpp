#pragma once

#include <string>

namespace cppmicroservices {
class BundleLoader;
}

namespace foundation::cppmicroservices {

// Chooses the loader installAndStart installs into and the installation root
// relative folders are resolved against. A null loader selects this
// library's own process-wide loader, an empty root the current directory;
// both are the defaults. Only the stand-in loader has this: bundles never
// call it, hosts and tests do.
void setBundleHost(::cppmicroservices::BundleLoader* loader, const std::string& installationRoot);

}  // namespace foundation::cppmicroservices
