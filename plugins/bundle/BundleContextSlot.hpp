#pragma once

#include <atomic>

// The framework's per-bundle context. Bundles only store a pointer to it, and
// the framework declares the class without installing its definition, so a
// declaration is all a bundle has.
namespace cppmicroservices {
class BundleContextPrivate;
}

namespace plugins::bundle {

// The one place a bundle keeps the context the framework hands it. It starts
// null and needs no dynamic initialisation, so a bundle runs no code when its
// library loads. The bundle never reads it back; the framework owns what it
// points to.
class BundleContextSlot {
public:
    constexpr BundleContextSlot() noexcept = default;
    BundleContextSlot(const BundleContextSlot&) = delete;
    BundleContextSlot& operator=(const BundleContextSlot&) = delete;

    // Stores context with one sequentially consistent exchange, so that
    // concurrent stores never tear the pointer and the last one wins. The
    // previous pointer is returned, not released.
    cppmicroservices::BundleContextPrivate* store(cppmicroservices::BundleContextPrivate* context) noexcept
    {
        return slot_.exchange(context, std::memory_order_seq_cst);
    }

    cppmicroservices::BundleContextPrivate* load() const noexcept { return slot_.load(std::memory_order_seq_cst); }

private:
    std::atomic<cppmicroservices::BundleContextPrivate*> slot_{nullptr};
};

}  // namespace plugins::bundle
