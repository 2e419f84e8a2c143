#pragma once

#include "BuiltinModuleNames.hpp"

#include <cvbuiltin/IBuiltinModule.hpp>

#include <memory>
#include <string>

namespace Corvane::builtin::BUILTIN_NAMESPACE {

// The builtin-module service of one wrapped module: initialize and terminate
// forward to the module's entry points, the lookups find nothing. It holds
// no state, so every call does its whole work again, repeats included.
class IBuiltinModuleImpl final : public IBuiltinModule {
public:
    IBuiltinModuleImpl() = default;
    ~IBuiltinModuleImpl() override = default;

    // Asks the registry for the module's library path, then calls the
    // module's initialise entry point and ignores its result. hostSession is
    // not read; callback is never called and is destroyed before this
    // returns, also when the registry throws (which then passes on and the
    // entry point is not called).
    void initialize(void* hostSession, HostCallback callback) override;

    // Calls the module's terminate entry point, whether or not initialize ran.
    void terminate() override;

    // Null for every name: the module-wide entry table stays empty. name must
    // be a valid null-terminated text.
    void* lookupByName(const char16_t* name) override;

    // Empty for every name: the module-wide factory table stays empty, and
    // argument is only handed to a factory that is found.
    std::shared_ptr<void> createByName(const std::string& name, void* argument) override;

    void reservedHook() override;
};

}  // namespace Corvane::builtin::BUILTIN_NAMESPACE
