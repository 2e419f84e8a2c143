#pragma once

namespace cppmicroservices {

// The framework's per-bundle context. Opaque to bundles: they receive a
// pointer to it through their context export and only store it.
class BundleContextPrivate;

}  // namespace cppmicroservices
