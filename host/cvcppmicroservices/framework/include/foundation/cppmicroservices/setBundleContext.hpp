#pragma once

#include <cppmicroservices/BundleContext.h>

#include <string>

namespace foundation::cppmicroservices {

// Chooses the framework installAndStart installs into, by a context of it,
// and the installation root relative folders are resolved against (the
// current directory when empty). Until a host calls this, and after it is
// called with an invalid context, installAndStart has no framework and
// fails: a real framework has no process-wide instance to fall back on.
// Bundles never call it; hosts and tests do.
void setBundleContext(::cppmicroservices::BundleContext context, const std::string& installationRoot);

}  // namespace foundation::cppmicroservices
