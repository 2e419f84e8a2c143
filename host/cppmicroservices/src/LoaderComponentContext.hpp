/*
 * Hands a component the properties and bundle context fixed at construction; callers get their own
 * copy of the properties.
 */
#pragma once

#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

namespace cppmicroservices::loader {

// The component context the loader gives every component it creates.
class LoaderComponentContext final : public service::component::ComponentContext {
public:
    LoaderComponentContext(ServiceProperties properties, BundleContextPrivate* bundleContext)
        : properties_(std::move(properties)), bundleContext_(bundleContext)
    {
    }

    ServiceProperties GetProperties() const override { return properties_; }
    BundleContextPrivate* GetBundleContext() const override { return bundleContext_; }

private:
    ServiceProperties properties_;
    // Not owned: nothing here deletes it, so it must stay valid for as long as callers use it.
    BundleContextPrivate* bundleContext_;
};

}  // namespace cppmicroservices::loader
