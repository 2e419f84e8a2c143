#include "IBuiltinModuleImpl.hpp"

#include BUILTIN_MODULE_HEADER

#include <cvbuiltin/builtinreg.hpp>

#include <functional>
#include <unordered_map>
#include <utility>

namespace Corvane::builtin::BUILTIN_NAMESPACE {

namespace {

using EntryTable = std::unordered_map<std::u16string, void*>;
using Factory = std::function<std::shared_ptr<void>(void*)>;
using FactoryTable = std::unordered_map<std::string, Factory>;

// Both tables are made on first use and die when the library is unloaded.
// Nothing adds to them, so every lookup misses.
const EntryTable& entryTable()
{
    static const EntryTable table;
    return table;
}

const FactoryTable& factoryTable()
{
    static const FactoryTable table;
    return table;
}

}  // namespace

void IBuiltinModuleImpl::initialize(void* /*hostSession*/, HostCallback callback)
{
    // Taken over first so that it dies last, after the path, on every way out.
    const HostCallback owned = std::move(callback);
    const fl::filesystem::upath libraryPath = builtinreg::getBuiltinLibraryPath(BUILTIN_LIBRARY_PATH);
    static_cast<void>(BUILTIN_INITIALIZE());
}

void IBuiltinModuleImpl::terminate() { BUILTIN_TERMINATE(); }

void* IBuiltinModuleImpl::lookupByName(const char16_t* name)
{
    const auto found = entryTable().find(std::u16string(name));
    return found == entryTable().end() ? nullptr : found->second;
}

std::shared_ptr<void> IBuiltinModuleImpl::createByName(const std::string& name, void* argument)
{
    const auto found = factoryTable().find(name);
    if (found == factoryTable().end()) {
        return {};
    }
    return found->second(argument);
}

void IBuiltinModuleImpl::reservedHook() {}

}  // namespace Corvane::builtin::BUILTIN_NAMESPACE
