#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kestrel::testing {

// One of the three bundles the build makes, as a test that runs each sees
// it. The library paths come from the build (BundleTest.cmake).
struct BuiltBundle {
    const char* library;
    const char* symbolicName;
    std::string interfaceName;
    std::string implementationClass;
};

inline void PrintTo(const BuiltBundle& bundle, std::ostream* os) { *os << bundle.symbolicName; }

inline std::vector<BuiltBundle> builtBundles()
{
    return {
        {TESSALSYSTEMBLOCK_BUNDLE, "com_corvane_tessalsystemblock_builtinimpl", "Corvane::builtin::IBuiltinModule",
         "Corvane::builtin::_tessalsystemblock_builtinimpl_::IBuiltinModuleImpl"},
        {KORVIX_BUNDLE, "com_corvane_korvix_comparisons_tsdesktop_builtinimpl", "Corvane::builtin::IBuiltinModule",
         "Corvane::builtin::_libcvkorvix_comparisons_tsdesktop_builtinimpl_::IBuiltinModuleImpl"},
        {STARTUP_BUNDLE, "com_corvane_tessal_integration_startup_plugin", "startup_plugins::StartupPlugin",
         "storage::tessalintegration::TessalIntegrationStartupPlugin"},
    };
}

}  // namespace kestrel::testing
