/*
 * Starts built plugin bundles in a real CppMicroServices framework and checks what the registry
 * then offers: manifest headers, typed service properties, libraries loaded on demand, and the
 * calls that reach the modules behind the services. Each test creates its own FrameworkHost,
 * installs libraries through it or through the free function installAndStart, and looks services
 * up by interface. The free function works on the context and root last given to setBundleContext,
 * so that call has to come first. This context and the CallLog are shared beyond a single test, so
 * the tests that set or read them also reset them.
 */
#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/servicecomponent/ComponentConstants.hpp>
#include <cvbuiltin/IBuiltinModule.hpp>
#include <foundation/cppmicroservices/installAndStart.hpp>
#include <foundation/cppmicroservices/setBundleContext.hpp>
#include <hostprobe/CallLog.hpp>
#include <startup_plugins/StartupPlugin.hpp>

#include <BuiltBundles.hpp>
#include <FrameworkHost.hpp>
#include <TempDir.hpp>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <stdexcept>

using cppmicroservices::Any;
using cppmicroservices::any_cast;
using cppmicroservices::AnyMap;
using cppmicroservices::Bundle;
using cppmicroservices::BundleContext;
using cppmicroservices::ServiceReferenceU;
using cppmicroservices::service::component::ComponentConstants::COMPONENT_ID;
using cppmicroservices::service::component::ComponentConstants::COMPONENT_NAME;
using foundation::cppmicroservices::installAndStart;
using fl::filesystem::upath;
using hostprobe::CallLog;
using kestrel::testing::FrameworkHost;
using kestrel::testing::TempDir;

namespace {

using AnyVector = std::vector<Any>;

// The registry files services under these ids, so a lookup by string finds the same services as
// the typed GetServiceReferences.
const std::string kBuiltinInterface = us_service_interface_iid<Corvane::builtin::IBuiltinModule>();
const std::string kStartupInterface = us_service_interface_iid<startup_plugins::StartupPlugin>();

// The one bundle of the library at location, installed and started.
Bundle startOne(FrameworkHost& framework, const std::string& location)
{
    const std::vector<Bundle> bundles = framework.installAndStart(location);
    // A function that returns a value cannot use ASSERT_EQ, so the test runs on after a wrong
    // count; with no bundle at all, at(0) then throws instead of reading past the end.
    EXPECT_EQ(bundles.size(), 1u) << location;
    return bundles.at(0);
}

// Whether the process has the library at path loaded; on Windows a module is
// known by its file name, which no other loaded module shares here.
bool isLoaded(const std::string& library)
{
#if defined(_WIN32)
    // The flag leaves the module's reference count alone, so there is no handle to free
    // afterwards.
    HMODULE module = nullptr;
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                std::filesystem::path(library).filename().wstring().c_str(), &module) != 0;
#else
    // RTLD_NOLOAD yields a handle only for a library that is already resident, so asking does not
    // load it. A successful call still adds a reference, which dlclose gives back; without that
    // the query itself would keep the library loaded.
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
#endif
}

// A bundle library's file name in the platform's suffix.
std::string libraryName(const std::string& stem) { return stem + kestrel::testing::kSharedLibrarySuffix; }

// The map value holds; valid while value is.
const AnyMap& map(const Any& value) { return cppmicroservices::ref_any_cast<AnyMap>(value); }

// The parameter carries both the library to install and the names expected of it, so one test body
// serves every bundle.
class EachBundleInTheFramework : public ::testing::TestWithParam<kestrel::testing::BuiltBundle> {};

// The framework reads the manifest, registers the component's service on
// start and loads the library only when the service is first asked for.
TEST_P(EachBundleInTheFramework, PublishesItsServiceAndIsLoadedWhenFirstAskedFor)
{
    FrameworkHost framework;
    Bundle bundle = startOne(framework, GetParam().library);
    EXPECT_EQ(bundle.GetSymbolicName(), GetParam().symbolicName);
    EXPECT_EQ(bundle.GetState(), Bundle::STATE_ACTIVE);
    const AnyMap& headers = bundle.GetHeaders();
    // any_cast to a value throws when the stored type differs, so these lines check the type of
    // each header as well as its value: a version held as a string would fail.
    EXPECT_EQ(any_cast<bool>(headers.at("bundle.activator")), false);
    EXPECT_EQ(any_cast<std::string>(headers.at("bundle.vendor")), "Corvane");
    EXPECT_EQ(any_cast<int>(map(headers.at("scr")).at("version")), 1);

    const ServiceReferenceU reference = framework.reference({bundle}, GetParam().interfaceName);
    ASSERT_TRUE(reference) << "no service " << GetParam().interfaceName;
    EXPECT_EQ(any_cast<std::string>(reference.GetProperty(COMPONENT_NAME)), GetParam().implementationClass);
    EXPECT_NE(any_cast<unsigned long>(reference.GetProperty(COMPONENT_ID)), 0u);
    // This has to stand before GetService, which triggers the load. isLoaded asks about the whole
    // process, so the expectation also relies on no earlier test in it having left this library
    // loaded.
    EXPECT_FALSE(isLoaded(GetParam().library)) << "loaded before its component was needed";

    {
        // An untyped reference yields a map from interface id to service pointer. The block ends
        // its lifetime, so the service is released before the bundle is stopped.
        const auto interfaces = framework.context().GetService(reference);
        ASSERT_NE(interfaces, nullptr);
        EXPECT_NE(interfaces->at(GetParam().interfaceName), nullptr);
        EXPECT_TRUE(isLoaded(GetParam().library));
    }
    bundle.Stop();
    EXPECT_FALSE(framework.reference({bundle}, GetParam().interfaceName)) << "the service is withdrawn on stop";
}

INSTANTIATE_TEST_SUITE_P(Bundles, EachBundleInTheFramework, ::testing::ValuesIn(kestrel::testing::builtBundles()));

// Nested objects of the manifest stay nested in the service properties.
TEST(FrameworkServiceProperties, AreTheDescriptionsTypedValues)
{
    FrameworkHost framework;
    const ServiceReferenceU module = framework.reference({startOne(framework, TESSALSYSTEMBLOCK_BUNDLE)}, kBuiltinInterface);
    ASSERT_TRUE(module);
    // GetProperty returns its Any by value. The temporary lasts to the end of the statement, long
    // enough for any_cast to copy the string out of the nested map.
    EXPECT_EQ(any_cast<std::string>(map(module.GetProperty("cv")).at("builtin_module")), "tessalsystemblock");
    EXPECT_EQ(any_cast<std::string>(module.GetProperty("name")), "tessalsystemblock");

    const ServiceReferenceU plugin = framework.reference({startOne(framework, STARTUP_BUNDLE)}, kStartupInterface);
    ASSERT_TRUE(plugin);
    // Kept in a named variable because startupPlugins and configuration are references into it;
    // called on a temporary, map would leave them dangling.
    const Any cv = plugin.GetProperty("cv");
    const AnyMap& startupPlugins = map(map(cv).at("startup_plugins"));
    const auto& configuration = cppmicroservices::ref_any_cast<AnyVector>(startupPlugins.at("configuration"));
    ASSERT_EQ(configuration.size(), 2u);
    EXPECT_EQ(any_cast<std::string>(map(configuration[0]).at("presetMode")), "Desktop TESSAL");
    EXPECT_EQ(any_cast<std::string>(map(configuration[1]).at("presetMode")), "Standalone");
    EXPECT_EQ(any_cast<std::string>(startupPlugins.at("priority")), "SessionInit");
    // A missing property comes back as an empty Any, whereas at() on a map throws for a missing
    // key.
    EXPECT_TRUE(plugin.GetProperty("name").Empty()) << "the startup bundle has no name property";
    EXPECT_NE(any_cast<unsigned long>(plugin.GetProperty(COMPONENT_ID)),
              any_cast<unsigned long>(module.GetProperty(COMPONENT_ID)));
}

// The three bundles in one framework, run as the host runs them: each service
// found through the registry and called, each call reaching its module or
// installAndStart, and every bundle stopped with the framework.
TEST(FrameworkHostRun, AllThreeBundlesServeTheirCallsInOneFramework)
{
    using Corvane::builtin::IBuiltinModule;
    using startup_plugins::StartupPlugin;
    // Nothing is created below this root, so installAndStart finds no folder there and adds no
    // bundles to the three under test.
    TempDir root;
    std::vector<std::string> expected;
    std::vector<std::string> calls;
    {
        FrameworkHost framework;
        foundation::cppmicroservices::setBundleContext(framework.context(), root.path().string());
        for (const kestrel::testing::BuiltBundle& bundle : kestrel::testing::builtBundles()) {
            framework.installAndStart(bundle.library);
        }
        // Cleared after installation, so that the log compared below holds only what using the
        // services causes.
        CallLog::clear();
        BundleContext context = framework.context();
        const auto modules = context.GetServiceReferences<IBuiltinModule>();
        ASSERT_EQ(modules.size(), 2u);
        for (const auto& reference : modules) {
            const std::string name = any_cast<std::string>(map(reference.GetProperty("cv")).at("builtin_module"));
            // Expectations are added in the order the registry lists the modules, so the test does
            // not depend on which comes first. For tessalsystemblock they are
            // getBuiltinLibraryPath(bin/win64/tessalsystemblock.dll),
            // TSInitialize_tessalsystemblock and TSTerminate_tessalsystemblock; the .dll suffix is
            // expected on every platform.
            expected.insert(expected.end(), {"getBuiltinLibraryPath(bin/win64/" + name + ".dll)", "TSInitialize_" + name,
                                             "TSTerminate_" + name});
            const std::shared_ptr<IBuiltinModule> module = context.GetService(reference);
            module->initialize(nullptr, {});
            module->terminate();
        }
        const auto plugins = context.GetServiceReferences<StartupPlugin>();
        ASSERT_EQ(plugins.size(), 1u);
        {
            const std::shared_ptr<StartupPlugin> plugin = context.GetService(plugins[0]);
            const startup_plugins::RuntimeOptions options("Desktop TESSAL");
            plugin->setup(options);
            plugin->teardown(options);
        }
        // installAndStart logs the folder in its native form.
        for (const std::string folder : {"bin/win64/tessalconnector/snareimpl", "bin/win64/storage/tessalintegration"}) {
            expected.push_back("installAndStart(" + kestrel::testing::nativeSeparators(folder) + ")");
        }
        expected.push_back("StartupPlugin::teardown(Desktop TESSAL)");
        calls = CallLog::calls();
        // The shared context is dropped while the framework still exists, so it does not outlast
        // it.
        foundation::cppmicroservices::setBundleContext({}, {});
    }
    // Whole lists are compared, so an extra, missing or reordered call fails the test.
    EXPECT_EQ(calls, expected);
    CallLog::clear();
}

// installAndStart on the real framework, below a fresh installation root.
class InstallAndStartInTheFramework : public ::testing::Test {
protected:
    void SetUp() override
    {
        foundation::cppmicroservices::setBundleContext(framework_.context(), root_.path().string());
        CallLog::clear();
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the context is withdrawn
        // while framework_ is still alive.
        foundation::cppmicroservices::setBundleContext({}, {});
        CallLog::clear();
    }

    // The name is relative to the root that SetUp registered, so folder("bundles") and
    // installAndStart(upath(u"bundles")) mean the same directory. Calling it again for an existing
    // folder does no harm.
    std::filesystem::path folder(const std::string& name) const
    {
        std::filesystem::create_directories(root_ / name);
        return root_ / name;
    }

    // Declared before framework_ and therefore destroyed after it: the framework is gone before
    // the directory object its bundles were installed from.
    TempDir root_;
    FrameworkHost framework_;
};

TEST_F(InstallAndStartInTheFramework, StartsEveryLibraryDirectlyInTheFolderInNameOrder)
{
    const auto bundles = folder("bundles");
    // The copies are made in reverse, b before a, so that order of creation cannot pass for order
    // of name.
    std::filesystem::copy_file(KORVIX_BUNDLE, bundles / libraryName("b"));
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, bundles / libraryName("a"));
    root_.write("bundles/notes.txt", "not a library");
    // A directory with a library's suffix: the name alone must not make an entry count as a
    // library.
    std::filesystem::create_directories(bundles / libraryName("nested"));
    const std::vector<Bundle> started = installAndStart(upath(u"bundles"));
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].GetSymbolicName(), "com_corvane_tessalsystemblock_builtinimpl");
    EXPECT_EQ(started[1].GetSymbolicName(), "com_corvane_korvix_comparisons_tsdesktop_builtinimpl");
    for (const Bundle& bundle : started) {
        EXPECT_EQ(bundle.GetState(), Bundle::STATE_ACTIVE);
        EXPECT_TRUE(framework_.reference({bundle}, kBuiltinInterface));
    }
    // One entry for the call, not one per bundle, with the folder as it was passed rather than
    // joined to the root.
    EXPECT_EQ(CallLog::calls(), std::vector<std::string>{"installAndStart(bundles)"});
}

TEST_F(InstallAndStartInTheFramework, AMissingFolderHoldsNoBundles)
{
    EXPECT_TRUE(installAndStart(upath(u"bin/win64/absent")).empty());
}

TEST_F(InstallAndStartInTheFramework, TheFirstFailureEndsTheCallAndEarlierBundlesStayStarted)
{
    const auto bundles = folder("mixed");
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, bundles / libraryName("a"));
    // The library that must fail sits between two good bundles: a shows that earlier work is kept,
    // c that nothing after the failure is installed.
    std::filesystem::copy_file(HOSTPROBE_LIBRARY, bundles / libraryName("b"));
    std::filesystem::copy_file(KORVIX_BUNDLE, bundles / libraryName("c"));
    EXPECT_THROW(installAndStart(upath(u"mixed")), std::runtime_error);
    std::vector<std::string> names;
    for (const Bundle& bundle : framework_.context().GetBundles()) {
        // rfind with position 0 is a prefix test. It keeps the bundles installed from this folder
        // and passes over others the framework lists, such as its own.
        if (bundle.GetLocation().rfind(bundles.string(), 0) == 0) {
            EXPECT_EQ(bundle.GetState(), Bundle::STATE_ACTIVE);
            names.push_back(bundle.GetSymbolicName());
        }
    }
    EXPECT_EQ(names, std::vector<std::string>{"com_corvane_tessalsystemblock_builtinimpl"});
}

// Without a framework to install into, and once the framework has stopped,
// the call fails with std::runtime_error as its declaration says.
TEST_F(InstallAndStartInTheFramework, FailsWithoutAFrameworkToInstallInto)
{
    // A library has to be present, because a missing folder gives an empty result instead of an
    // exception.
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, folder("bundles") / libraryName("a"));
    // An empty context replaces the one from SetUp, while the root stays valid.
    foundation::cppmicroservices::setBundleContext({}, root_.path().string());
    EXPECT_THROW(installAndStart(upath(u"bundles")), std::runtime_error);

    TempDir otherRoot;
    std::filesystem::create_directories(otherRoot / "bundles");
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, otherRoot / "bundles" / libraryName("a"));
    {
        // The framework ends with this block but its context stays registered, so the next call
        // meets a context that was once valid, unlike the empty one above. otherRoot is declared
        // outside the block, so the folder still exists by then.
        FrameworkHost stopped;
        foundation::cppmicroservices::setBundleContext(stopped.context(), otherRoot.path().string());
    }
    EXPECT_THROW(installAndStart(upath(u"bundles")), std::runtime_error);
}

}  // namespace
