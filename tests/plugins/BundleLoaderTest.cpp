/*
 * Takes bundle libraries through install, start, stop and the loader's destruction, and checks
 * what a Bundle handle reports at each stage. The parameterised tests expect the same life cycle
 * of each bundle and differ only in names and properties. The failure tests append a new archive
 * to a copy of a working library, so the code stays the same and the manifest alone decides the
 * outcome. They separate two stages: some faults make Install throw, others pass it and surface in
 * Start.
 */
#include "BundleArchiveWriter.hpp"

#include <cppmicroservices/BundleLoader.h>
#include <cppmicroservices/detail/GetDemangledName.h>
#include <cvbuiltin/IBuiltinModule.hpp>
#include <startup_plugins/StartupPlugin.hpp>

#include <TempDir.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

using cppmicroservices::Bundle;
using cppmicroservices::BundleLoader;
using cppmicroservices::detail::GetDemangledName;
using kestrel::testing::TempDir;

namespace {

struct BundleCase {
    const char* library;
    const char* symbolicName;
    std::string interfaceName;
    // Compared as a whole with what the started bundle publishes, so an extra property fails the
    // test just as a missing one does.
    cppmicroservices::ServiceProperties properties;
};

void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.symbolicName; }

class LoadEachBundle : public ::testing::TestWithParam<BundleCase> {};

TEST_P(LoadEachBundle, PublishesItsServiceUnderTheDemangledInterfaceName)
{
    BundleLoader loader;
    Bundle bundle = loader.Install(GetParam().library);
    EXPECT_EQ(bundle.GetSymbolicName(), GetParam().symbolicName);
    EXPECT_EQ(bundle.GetLocation(), GetParam().library);
    EXPECT_EQ(bundle.GetHeaders(), (std::map<std::string, std::string>{{"bundle.activator", "false"},
                                                                        {"bundle.symbolic_name", GetParam().symbolicName},
                                                                        {"bundle.vendor", "Corvane"}}));
    EXPECT_FALSE(bundle.IsActive());
    // Before Start, asking for the service gives null rather than an exception, although the
    // manifest has already been read.
    EXPECT_EQ(bundle.GetService(GetParam().interfaceName), nullptr);

    bundle.Start();
    EXPECT_TRUE(bundle.IsActive());
    EXPECT_EQ(bundle.GetServiceInterfaces(), std::vector<std::string>{GetParam().interfaceName});
    EXPECT_NE(bundle.GetService(GetParam().interfaceName), nullptr);
    EXPECT_EQ(bundle.GetServiceProperties(GetParam().interfaceName), GetParam().properties);
    EXPECT_EQ(loader.Install(GetParam().library), bundle) << "installing again gives the same bundle";
}

TEST_P(LoadEachBundle, AServiceHeldAcrossStopLivesUntilItsHolderLetsGo)
{
    BundleLoader loader;
    Bundle bundle = loader.Install(GetParam().library);
    bundle.Start();
    // Fetched as shared_ptr<void>, which still counts every owner of the service object. That
    // makes the use count below meaningful without knowing the concrete type.
    std::shared_ptr<void> service = bundle.GetService(GetParam().interfaceName);
    bundle.Stop();
    EXPECT_FALSE(bundle.IsActive());
    EXPECT_EQ(bundle.GetService(GetParam().interfaceName), nullptr);
    EXPECT_EQ(service.use_count(), 1) << "the runtime released its references";
    // The old service object is destroyed here, while the loader is still alive and before the
    // second start publishes a service again.
    service.reset();
    bundle.Start();
    EXPECT_NE(bundle.GetService(GetParam().interfaceName), nullptr) << "a stopped bundle starts again";
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, LoadEachBundle,
    ::testing::Values(
        BundleCase{TESSALSYSTEMBLOCK_BUNDLE, "com_corvane_tessalsystemblock_builtinimpl",
                   GetDemangledName(typeid(Corvane::builtin::IBuiltinModule)),
                   {{"cv.builtin_module", "tessalsystemblock"}, {"name", "tessalsystemblock"}}},
        BundleCase{KORVIX_BUNDLE, "com_corvane_korvix_comparisons_tsdesktop_builtinimpl",
                   GetDemangledName(typeid(Corvane::builtin::IBuiltinModule)),
                   {{"cv.builtin_module", "libcvkorvix_comparisons_tsdesktop"},
                    {"name", "libcvkorvix_comparisons_tsdesktop"}}},
        BundleCase{STARTUP_BUNDLE, "com_corvane_tessal_integration_startup_plugin",
                   GetDemangledName(typeid(startup_plugins::StartupPlugin)),
                   {{"cv.startup_plugins.configuration.0.presetMode", "Desktop TESSAL"},
                    {"cv.startup_plugins.configuration.1.presetMode", "Standalone"},
                    {"cv.startup_plugins.priority", "SessionInit"}}}));

TEST(GetDemangledName, GivesTheQualifiedNameOfTheType)
{
    EXPECT_EQ(GetDemangledName(typeid(Corvane::builtin::IBuiltinModule)), "Corvane::builtin::IBuiltinModule");
    EXPECT_EQ(GetDemangledName(typeid(startup_plugins::StartupPlugin)), "startup_plugins::StartupPlugin");
    EXPECT_EQ(GetDemangledName(typeid(int)), "int");
}

TEST(BundleLoader, DestroyingTheLoaderStopsItsBundles)
{
    // Declared outside the loader's scope so that the handle outlives the loader. IsActive must
    // still answer afterwards, and it must say that the bundle was stopped.
    Bundle bundle;
    {
        BundleLoader loader;
        bundle = loader.Install(TESSALSYSTEMBLOCK_BUNDLE);
        bundle.Start();
        EXPECT_EQ(loader.GetBundles(), std::vector<Bundle>{bundle});
    }
    EXPECT_FALSE(bundle.IsActive());
    EXPECT_FALSE(Bundle());
}

// A copy of the builtin bundle with another archive appended; the loader
// reads the last archive of the file, so the copy carries this manifest.
std::string bundleWithManifest(const TempDir& dir, const std::string& name, const std::string& folder,
                               const std::string& manifest)
{
    // The folder is passed separately from the manifest, so a caller can make the two disagree on
    // purpose.
    plugins::bundle::BundleArchiveWriter writer(folder, manifest, 0);
    std::string archive;
    // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(writer.write(archive)) << writer.error();
    // The library's own bytes come first and stay unchanged, so the copy still loads as a library
    // with the same exported symbols.
    return dir.write(name, kestrel::testing::readFile(TESSALSYSTEMBLOCK_BUNDLE) + archive).string();
}

// The version is inserted without quotes and becomes a JSON number: "2" gives "version" : 2. The
// other arguments are put between quotes without escaping, so they must not contain quotes or
// backslashes.
std::string manifest(const std::string& symbolicName, const std::string& version, const std::string& implementationClass,
                     const std::string& interfaceName)
{
    return "{ \"bundle.symbolic_name\" : \"" + symbolicName + "\", \"scr\" : { \"version\" : " + version +
           ", \"components\" : [ { \"implementation-class\" : \"" + implementationClass +
           "\", \"service\" : { \"interfaces\" : [ \"" + interfaceName + "\" ] } } ] } }";
}

// These three values fit what the builtin library really contains. Each failure case below starts
// from them and changes what it needs to break one rule.
const std::string kName = "com_corvane_tessalsystemblock_builtinimpl";
const std::string kClass = "Corvane::builtin::_tessalsystemblock_builtinimpl_::IBuiltinModuleImpl";
const std::string kInterface = "Corvane::builtin::IBuiltinModule";

// Passes only if the action throws a std::runtime_error whose message contains the expected text
// somewhere. An exception of another type is not caught here and fails the test through the test
// framework.
void expectFailure(const std::function<void()>& action, const std::string& expectedText)
{
    try {
        action();
        ADD_FAILURE() << "no failure, expected: " << expectedText;
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find(expectedText), std::string::npos) << failure.what();
    }
}

TEST(BundleLoader, InstallRefusesLibrariesWithoutAFittingManifest)
{
    TempDir dir;
    BundleLoader loader;
    // Four different obstacles: a library with no archive appended, a good manifest in a folder
    // with the wrong name, a manifest that breaks off in the middle of its JSON, and a path where
    // no file was written.
    const std::pair<std::string, std::string> cases[] = {
        {HOSTPROBE_LIBRARY, "no zip archive"},
        {bundleWithManifest(dir, "folder.so", "elsewhere", manifest(kName, "1", kClass, kInterface)),
         "must name the archive's folder \"elsewhere\""},
        {bundleWithManifest(dir, "json.so", kName, "{ \"bundle.symbolic_name\" : "), "JSON"},
        {(dir / "missing.so").string(), "cannot open"},
    };
    for (const auto& c : cases) {
        expectFailure([&] { loader.Install(c.first); }, c.second);
    }
    // A refused library must leave no trace in the loader, not even an inactive bundle.
    EXPECT_TRUE(loader.GetBundles().empty());
}

TEST(BundleLoader, StartNamesWhatTheBundleLacksAndLeavesItStopped)
{
    TempDir dir;
    BundleLoader loader;
    // The missing symbols show how export names are formed: "a::Missing" is looked up as
    // NewInstance_a_Missing, with "::" turned into "_". In the context case the folder and the
    // symbolic name are both "other", so Install accepts them and the failure comes from the
    // export that ends in that name.
    const std::pair<std::string, std::string> cases[] = {
        {bundleWithManifest(dir, "version.so", kName, manifest(kName, "2", kClass, kInterface)), "must be 1"},
        {bundleWithManifest(dir, "class.so", kName, manifest(kName, "1", "a::Missing", kInterface)),
         "does not export NewInstance_a_Missing"},
        {bundleWithManifest(dir, "context.so", "other", manifest("other", "1", kClass, kInterface)),
         "does not export _us_set_bundle_context_instance_other"},
        {bundleWithManifest(dir, "interface.so", kName, manifest(kName, "1", kClass, "a::Other")),
         "not the interfaces its description names"},
    };
    for (const auto& c : cases) {
        // Install stands outside expectFailure, so an exception thrown here fails the test instead
        // of being taken for the expected one from Start.
        Bundle bundle = loader.Install(c.first);
        expectFailure([&] { bundle.Start(); }, c.second);
        EXPECT_FALSE(bundle.IsActive()) << c.first;
        // A start that fails must not leave a service published, even when the failure comes as
        // late as the comparison of interfaces.
        EXPECT_TRUE(bundle.GetServiceInterfaces().empty()) << c.first;
    }
}

}  // namespace
