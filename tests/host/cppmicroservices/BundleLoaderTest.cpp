/*
 * Takes bundles through install, start, service lookup and stop, using the built bundles and
 * copies of one of them with another manifest. Small helpers assemble the manifest as JSON text,
 * and bundleWithManifest puts it into a copy of the library in the way the platform's loader reads
 * it. The tests also pin down when a fault shows: an unusable manifest at Install, a bad component
 * description at Start, and a component that can't be created at the first GetService, unless it
 * is immediate. Failures are expected as std::runtime_error and recognised by a part of their
 * text.
 */
#include "BundleArchiveWriter.hpp"

#include <cppmicroservices/BundleLoader.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cvbuiltin/IBuiltinModule.hpp>
#include <startup_plugins/StartupPlugin.hpp>

#include <BuiltBundles.hpp>
#include <TempDir.hpp>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <filesystem>
#include <functional>
#include <stdexcept>

using cppmicroservices::Any;
using cppmicroservices::any_cast;
using cppmicroservices::AnyMap;
using cppmicroservices::AnyVector;
using cppmicroservices::Bundle;
using cppmicroservices::BundleLoader;
using cppmicroservices::ServiceProperties;
using kestrel::testing::TempDir;

namespace {

// Both names are taken from the interface types, since services and their properties are looked up
// by this text.
const std::string kBuiltinInterface = us_service_interface_iid<Corvane::builtin::IBuiltinModule>();
const std::string kStartupInterface = us_service_interface_iid<startup_plugins::StartupPlugin>();

// Has no state of its own; the parameter describes one built bundle, its library path and the
// names it should show.
class LoadEachBundle : public ::testing::TestWithParam<kestrel::testing::BuiltBundle> {};

TEST_P(LoadEachBundle, PublishesItsServiceUnderTheDemangledInterfaceName)
{
    BundleLoader loader;
    Bundle bundle = loader.Install(GetParam().library);
    EXPECT_EQ(bundle.GetSymbolicName(), GetParam().symbolicName);
    EXPECT_EQ(bundle.GetLocation(), GetParam().library);
    const AnyMap& headers = bundle.GetHeaders();
    EXPECT_EQ(any_cast<bool>(headers.at("bundle.activator")), false);
    EXPECT_EQ(any_cast<std::string>(headers.at("bundle.symbolic_name")), GetParam().symbolicName);
    EXPECT_EQ(any_cast<std::string>(headers.at("bundle.vendor")), "Corvane");
    const auto& scr = any_cast<AnyMap>(headers.at("scr"));
    // any_cast demands the exact stored type, so this also fails if the parser kept the number as
    // a double or as text.
    EXPECT_EQ(any_cast<int>(scr.at("version")), 1) << "numbers keep their type";
    EXPECT_EQ(any_cast<AnyVector>(scr.at("components")).size(), 1u);
    // Installing reads the manifest but publishes nothing, so a lookup before Start gives null and
    // does not throw.
    EXPECT_FALSE(bundle.IsActive());
    EXPECT_EQ(bundle.GetService(GetParam().interfaceName), nullptr);

    bundle.Start();
    EXPECT_TRUE(bundle.IsActive());
    EXPECT_EQ(bundle.GetServiceInterfaces(), std::vector<std::string>{GetParam().interfaceName});
    EXPECT_NE(bundle.GetService(GetParam().interfaceName), nullptr);
    const ServiceProperties properties = bundle.GetServiceProperties(GetParam().interfaceName);
    EXPECT_EQ(any_cast<std::string>(properties.at("component.name")), GetParam().implementationClass);
    EXPECT_NE(any_cast<unsigned long>(properties.at("component.id")), 0u);
    // The bundle is active by now, and a repeated Install must return it, not start over or refuse
    // the name.
    EXPECT_EQ(loader.Install(GetParam().library), bundle) << "installing again gives the same bundle";
}

TEST_P(LoadEachBundle, AServiceHeldAcrossStopLivesUntilItsHolderLetsGo)
{
    BundleLoader loader;
    Bundle bundle = loader.Install(GetParam().library);
    bundle.Start();
    // Held on purpose across Stop, to tell the runtime's references apart from the caller's.
    std::shared_ptr<void> service = bundle.GetService(GetParam().interfaceName);
    bundle.Stop();
    EXPECT_FALSE(bundle.IsActive());
    EXPECT_EQ(bundle.GetService(GetParam().interfaceName), nullptr);
    // Stop has to drop each reference the runtime holds, leaving this one as the last. A count of
    // 2 would mean that something in the runtime still keeps the object alive.
    EXPECT_EQ(service.use_count(), 1) << "the runtime released its references";
    // Let go before the restart, so the service found afterwards does not depend on the old
    // reference.
    service.reset();
    bundle.Start();
    EXPECT_NE(bundle.GetService(GetParam().interfaceName), nullptr) << "a stopped bundle starts again";
}

INSTANTIATE_TEST_SUITE_P(Bundles, LoadEachBundle, ::testing::ValuesIn(kestrel::testing::builtBundles()));

// Nested objects stay nested: "cv" is a map, and no dotted key exists.
TEST(BundleLoader, ServicePropertiesAreTheDescriptionsTypedValues)
{
    BundleLoader loader;
    Bundle builtin = loader.Install(TESSALSYSTEMBLOCK_BUNDLE);
    builtin.Start();
    const ServiceProperties module = builtin.GetServiceProperties(kBuiltinInterface);
    EXPECT_EQ(any_cast<std::string>(any_cast<AnyMap>(module.at("cv")).at("builtin_module")), "tessalsystemblock");
    EXPECT_EQ(any_cast<std::string>(module.at("name")), "tessalsystemblock");
    // A lookup by dotted path must fail: callers reach builtin_module by taking the map under cv
    // first.
    EXPECT_EQ(module.count("cv.builtin_module"), 0u);
    EXPECT_EQ(module.size(), 4u) << "cv, name, component.name and component.id";

    Bundle startup = loader.Install(STARTUP_BUNDLE);
    startup.Start();
    const ServiceProperties plugin = startup.GetServiceProperties(kStartupInterface);
    const auto& startupPlugins = any_cast<AnyMap>(any_cast<AnyMap>(plugin.at("cv")).at("startup_plugins"));
    const auto& configuration = any_cast<AnyVector>(startupPlugins.at("configuration"));
    ASSERT_EQ(configuration.size(), 2u);
    EXPECT_EQ(any_cast<std::string>(any_cast<AnyMap>(configuration[0]).at("presetMode")), "Desktop TESSAL");
    EXPECT_EQ(any_cast<std::string>(any_cast<AnyMap>(configuration[1]).at("presetMode")), "Standalone");
    EXPECT_EQ(any_cast<std::string>(startupPlugins.at("priority")), "SessionInit");
    // Ids have to differ across the bundles of one loader, not just within one bundle.
    EXPECT_NE(any_cast<unsigned long>(plugin.at("component.id")),
              any_cast<unsigned long>(module.at("component.id")));
}

TEST(GetDemangledName, GivesTheQualifiedNameOfTheType)
{
    using cppmicroservices::detail::GetDemangledName;
    // Compilers disagree on typeid names: GCC and Clang give mangled ones, MSVC puts class or
    // struct in front. The result must be the plain spelling that the manifests use, or a service
    // could not be found by its type.
    EXPECT_EQ(GetDemangledName(typeid(Corvane::builtin::IBuiltinModule)), "Corvane::builtin::IBuiltinModule");
    EXPECT_EQ(GetDemangledName(typeid(startup_plugins::StartupPlugin)), "startup_plugins::StartupPlugin");
    EXPECT_EQ(GetDemangledName(typeid(int)), "int");
}

TEST(BundleLoader, DestroyingTheLoaderStopsItsBundles)
{
    // Declared outside the loader's scope so that the handle outlives it and can still be asked
    // for its state.
    Bundle bundle;
    {
        BundleLoader loader;
        bundle = loader.Install(TESSALSYSTEMBLOCK_BUNDLE);
        bundle.Start();
        EXPECT_EQ(loader.GetBundles(), std::vector<Bundle>{bundle});
    }
    EXPECT_FALSE(bundle.IsActive());
    // A handle that was never given a bundle converts to false.
    EXPECT_FALSE(Bundle());
}

// The resource archive of a bundle whose one folder holds this manifest.
std::string archiveOf(const std::string& folder, const std::string& manifest)
{
    plugins::bundle::BundleArchiveWriter writer(folder, manifest, 0);
    std::string archive;
    EXPECT_TRUE(writer.write(archive)) << writer.error();
    return archive;
}

#if defined(_WIN32)
// A copy of the builtin bundle whose resource archive is replaced, through
// the system's own resource update, by one carrying this manifest.
std::string bundleWithManifest(const TempDir& dir, const std::string& name, const std::string& folder,
                               const std::string& manifest)
{
    // Not const, because UpdateResourceW takes the data through a non-const pointer.
    std::string archive = archiveOf(folder, manifest);
    const std::filesystem::path copy = dir / name;
    // Works on a copy, since other tests install the original.
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, copy);
    constexpr WORD kResourceType = 300;
    constexpr WORD kUsEnglish = 1033;
    // FALSE keeps the library's other resources; TRUE would delete them all.
    HANDLE update = ::BeginUpdateResourceW(copy.wstring().c_str(), FALSE);
    EXPECT_NE(update, nullptr);
    // Type, name and language together identify a resource. An existing one is replaced only if
    // all three match; otherwise a second one is added beside it.
    EXPECT_TRUE(::UpdateResourceW(update, MAKEINTRESOURCEW(kResourceType), L"US_RESOURCES", kUsEnglish,
                                  archive.data(), static_cast<DWORD>(archive.size())));
    // FALSE writes the update to the file. TRUE would discard it, and the copy would keep its old
    // manifest.
    EXPECT_TRUE(::EndUpdateResourceW(update, FALSE));
    return copy.string();
}
#else
// A copy of the builtin bundle with another archive appended; the loader
// reads the last archive of the file, so the copy carries this manifest.
std::string bundleWithManifest(const TempDir& dir, const std::string& name, const std::string& folder,
                               const std::string& manifest)
{
    return dir.write(name, kestrel::testing::readFile(TESSALSYSTEMBLOCK_BUNDLE) + archiveOf(folder, manifest)).string();
}
#endif

// The builtin bundle's symbolic name, which is also the folder its manifest lies in.
const std::string kName = "com_corvane_tessalsystemblock_builtinimpl";
// The loader derives the name of the exported factory from the class name, with _ for each ::, so
// a::Missing is looked up as NewInstance_a_Missing. This class is one whose factory the library
// has.
const std::string kClass = "Corvane::builtin::_tessalsystemblock_builtinimpl_::IBuiltinModuleImpl";
const std::string kInterface = "Corvane::builtin::IBuiltinModule";

// Pastes its arguments in as raw JSON. A header that isn't empty must end with a comma, and
// version may be of any JSON type: 1 gives a number, while a quoted 1 gives text that Start must
// refuse.
std::string manifest(const std::string& header, const std::string& version, const std::string& component)
{
    return "{ " + header + " \"scr\" : { \"version\" : " + version + ", \"components\" : [ " + component + " ] } }";
}

// extra goes in front of the other keys and needs its own trailing comma, as in "immediate" :
// true, with the comma included. The names are not escaped.
std::string component(const std::string& implementationClass, const std::string& interfaceName,
                      const std::string& extra = "")
{
    return "{ " + extra + " \"implementation-class\" : \"" + implementationClass +
           "\", \"service\" : { \"interfaces\" : [ \"" + interfaceName + "\" ] } }";
}

// Ends with the comma that manifest expects after its header. An empty argument gives a key with
// an empty value, which is a different case from leaving the key out.
std::string named(const std::string& symbolicName) { return "\"bundle.symbolic_name\" : \"" + symbolicName + "\","; }

std::string goodManifest() { return manifest(named(kName), "1", component(kClass, kInterface)); }

// Passes only if action throws a std::runtime_error whose text contains expectedText. An exception
// of another type is not caught here and fails the test by itself.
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
    // The first row is a library without an archive and the last a path that doesn't exist; the
    // rows between differ from a good bundle in one point of the manifest.
    const std::pair<std::string, std::string> cases[] = {
        {HOSTPROBE_LIBRARY, "no zip archive"},
        {bundleWithManifest(dir, "json.so", kName, "{ \"bundle.symbolic_name\" : "), "JSON"},
        {bundleWithManifest(dir, "array.so", kName, "[]"), "not a JSON object"},
        {bundleWithManifest(dir, "unnamed.so", kName, manifest("", "1", component(kClass, kInterface))),
         "\"bundle.symbolic_name\" must be a non-empty string"},
        {bundleWithManifest(dir, "empty-name.so", kName, manifest(named(""), "1", component(kClass, kInterface))),
         "\"bundle.symbolic_name\" must be a non-empty string"},
        {bundleWithManifest(dir, "activator.so", kName,
                            manifest(named(kName) + "\"bundle.activator\" : true,", "1", component(kClass, kInterface))),
         "activators are not supported"},
        {(dir / "missing.so").string(), "cannot open"},
    };
    for (const auto& c : cases) {
        // One loader serves all rows, and several share kName. If a refused library stayed
        // registered, a later row would fail for its name and not with the text it expects.
        expectFailure([&] { loader.Install(c.first); }, c.second);
    }
    EXPECT_TRUE(loader.GetBundles().empty());
}

// The framework would install one bundle per top-level folder; this loader
// takes one per file and says so.
TEST(BundleLoader, AFileWithTwoBundleFoldersIsRefused)
{
    // The Windows loader reads the bundle's zip from the library's resource,
    // not from the file's end, where this test puts the second bundle.
    KESTREL_SKIP_ON_WINDOWS("A zip appended to the library file");
    TempDir dir;
    const std::filesystem::path file = dir.write("two.so", kestrel::testing::readFile(TESSALSYSTEMBLOCK_BUNDLE));
    // Mode a extends the archive already in the file, so the result is a single archive with the
    // bundle's own folder and two more. Appending a separate archive would not do, as the loader
    // reads only the last one.
    const std::string command = "python3 -c " + kestrel::testing::shellQuote(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
        "    z.writestr('one/manifest.json', '{\"bundle.symbolic_name\": \"one\"}')\n"
        "    z.writestr('two/manifest.json', '{\"bundle.symbolic_name\": \"two\"}')\n") +
        " " + kestrel::testing::shellQuote(file.string());
    ASSERT_EQ(kestrel::testing::run(command), 0);
    BundleLoader loader;
    expectFailure([&] { loader.Install(file.string()); }, "holds more than one bundle");
}

// The folder names the bundle even where the manifest says otherwise; the
// context setter it would need is then absent, which the runtime allows.
TEST(BundleLoader, TheArchivesFolderNamesTheBundleAndAMissingContextSetterIsPassedOver)
{
    TempDir dir;
    BundleLoader loader;
    Bundle bundle = loader.Install(bundleWithManifest(dir, "folder.so", "elsewhere", goodManifest()));
    // The manifest inside still says kName, so this shows which of the two names wins.
    EXPECT_EQ(bundle.GetSymbolicName(), "elsewhere");
    bundle.Start();
    EXPECT_NE(bundle.GetService(kInterface), nullptr);
}

TEST(BundleLoader, OneBundlePerSymbolicNameAndOneFileUnderEveryPath)
{
    KESTREL_SKIP_ON_WINDOWS("Several names for one file");
    TempDir dir;
    BundleLoader loader;
    Bundle first = loader.Install(TESSALSYSTEMBLOCK_BUNDLE);
    const std::filesystem::path copy = dir / "copy.so";
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, copy);
    // The copy is another file with the same symbolic name, which must be refused.
    expectFailure([&] { loader.Install(copy.string()); }, "is already installed from");
    std::filesystem::create_symlink(TESSALSYSTEMBLOCK_BUNDLE, dir / "link.so");
    // A link has a different path but leads to the file already installed, so the existing bundle
    // comes back and no name conflict is reported.
    EXPECT_EQ(loader.Install((dir / "link.so").string()), first) << "a link reaches the same file";
    EXPECT_EQ(loader.GetBundles().size(), 1u);
}

// Restores the working folder when it goes.
class WorkingFolder {
public:
    // The working folder belongs to the whole process. The old one is saved in the initializer,
    // before the body changes it; if the change throws, nothing needs restoring.
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    // A copy would restore the folder a second time, at a moment nobody expects.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// Without a slash a location names a file in the working folder, where the
// dynamic loader would search the library path instead: the file the
// manifest was read from is the one loaded.
TEST(BundleLoader, ALocationWithoutASlashLoadsTheFileItsManifestCameFrom)
{
    TempDir dir;
    bundleWithManifest(dir, "bundle.so", "mine", goodManifest());
    // Declared after dir and before the loader, so on the way out the loader goes first, then the
    // working folder is restored, and only then is dir destroyed.
    const WorkingFolder inDir(dir.path());
    BundleLoader loader;
    Bundle bundle = loader.Install("bundle.so");
    EXPECT_EQ(bundle.GetSymbolicName(), "mine");
    // The location stays as the caller wrote it, even if the loader needs a fuller path to load
    // the library.
    EXPECT_EQ(bundle.GetLocation(), "bundle.so");
    bundle.Start();
    EXPECT_NE(bundle.GetService(kInterface), nullptr);
    bundle.Stop();
}

TEST(BundleLoader, StartReadsTheDescriptionAndLeavesABadOneStopped)
{
    TempDir dir;
    // Each manifest is good enough to install and fails only when Start reads the scr part. A
    // version of the right value but the wrong type is refused, and so is a number for immediate.
    // The last description is valid, but an immediate component is created during Start, so its
    // missing factory shows here.
    const std::pair<std::string, std::string> cases[] = {
        {bundleWithManifest(dir, "version.so", kName, manifest(named(kName), "2", component(kClass, kInterface))),
         "must be 1"},
        {bundleWithManifest(dir, "text-version.so", kName,
                            manifest(named(kName), "\"1\"", component(kClass, kInterface))),
         "must be 1"},
        {bundleWithManifest(dir, "no-class.so", kName, manifest(named(kName), "1", "{ \"service\" : {} }")),
         "\"implementation-class\" must be a non-empty string"},
        {bundleWithManifest(dir, "immediate.so", kName,
                            manifest(named(kName), "1", component(kClass, kInterface, "\"immediate\" : 1,"))),
         "\"immediate\" must be true or false"},
        {bundleWithManifest(dir, "missing-immediate.so", kName,
                            manifest(named(kName), "1", component("a::Missing", kInterface, "\"immediate\" : true,"))),
         "does not export NewInstance_a_Missing"},
    };
    for (const auto& c : cases) {
        // A fresh loader for each row, because all rows use kName and a second Install would be
        // refused as a duplicate.
        BundleLoader loader;
        Bundle bundle = loader.Install(c.first);
        expectFailure([&] { bundle.Start(); }, c.second);
        EXPECT_FALSE(bundle.IsActive()) << c.first;
        // A failed start must not leave a part of the bundle published.
        EXPECT_TRUE(bundle.GetServiceInterfaces().empty()) << c.first;
    }
}

// A component that provides a service is created when it is first asked
// for, so that is where a fault of its library shows.
TEST(BundleLoader, TheFirstRequestForAServiceNamesWhatTheComponentLacks)
{
    TempDir dir;
    // The first row names a class without a factory. The second names an existing class, but an
    // interface that its instance doesn't offer.
    const std::pair<std::string, std::string> cases[] = {
        {bundleWithManifest(dir, "class.so", kName, manifest(named(kName), "1", component("a::Missing", kInterface))),
         "does not export NewInstance_a_Missing"},
        {bundleWithManifest(dir, "interface.so", kName, manifest(named(kName), "1", component(kClass, "a::Other"))),
         "not the interfaces its description names"},
    };
    for (const auto& c : cases) {
        BundleLoader loader;
        Bundle bundle = loader.Install(c.first);
        bundle.Start();
        EXPECT_TRUE(bundle.IsActive());
        // Published names come from the description, so the second row publishes a::Other although
        // no object can serve it.
        const std::string published = bundle.GetServiceInterfaces().at(0);
        expectFailure([&] { bundle.GetService(published); }, c.second);
        // Asked twice on purpose: the failed creation must be reported again, not turned into null
        // or a half-made service.
        expectFailure([&] { bundle.GetService(published); }, c.second);
    }
}

}  // namespace
