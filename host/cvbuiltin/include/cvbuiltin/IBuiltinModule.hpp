#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Corvane::builtin {

// The service through which the host's builtin-module registry reaches one
// native module. Implementations are published by bundles; the slot order
// below is part of the interface.
class IBuiltinModule {
public:
    // What the host lets a module call back during initialisation: a
    // message for the host's log.
    using HostCallback = std::function<void(const std::u16string& message)>;

    IBuiltinModule();
    virtual ~IBuiltinModule();
    IBuiltinModule(const IBuiltinModule&) = delete;
    IBuiltinModule& operator=(const IBuiltinModule&) = delete;

    // Starts the module. hostSession is the host's own handle, opaque to the
    // module; callback is the module's to keep or drop.
    virtual void initialize(void* hostSession, HostCallback callback) = 0;

    // Stops the module.
    virtual void terminate() = 0;

    // The module's entry registered under name, or null.
    virtual void* lookupByName(const char16_t* name) = 0;

    // An object made by the module's factory registered under name, with
    // argument handed on to it; empty when there is no such factory.
    virtual std::shared_ptr<void> createByName(const std::string& name, void* argument) = 0;

    // Kept free for later use by the host.
    virtual void reservedHook() = 0;
};

}  // namespace Corvane::builtin
