/*
 * Checks what a builtin module service does to its host by comparing the exact sequence of records
 * in the shared CallLog. The fixture starts one bundle in a framework, fetches its service and
 * then empties the log, so a test sees just the records of its own calls. Log order is the
 * evidence: it shows which host function came first and when a callback was released. The last
 * test loads both bundles together to show that neither answers for the other.
 */
#include <cppmicroservices/ServiceInterface.h>
#include <cvbuiltin/IBuiltinModule.hpp>
#include <hostprobe/CallLog.hpp>

#include <BundleFramework.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

using Corvane::builtin::IBuiltinModule;
using hostprobe::CallLog;
using kestrel::testing::BundleFramework;

namespace {

const std::string kInterface = "Corvane::builtin::IBuiltinModule";

struct ModuleCase {
    const char* library;
    std::string module;
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.module; }

// Notes its own destruction, and any call, in the call log; copies share one probe.
class CallableProbe {
public:
    ~CallableProbe() { CallLog::record("callable destroyed"); }
};

// The local pointer is gone once this returns, so the callable and its copies are the sole owners
// of the probe. "callable destroyed" therefore appears once, when the last copy dies, however
// often the callable was copied on the way.
IBuiltinModule::HostCallback probedCallable()
{
    auto probe = std::make_shared<CallableProbe>();
    return [probe](const std::u16string&) { CallLog::record("callable called"); };
}

// Each build, run in the framework; the same expectations hold for both with
// their own module name.
class BuiltinModuleTest : public ::testing::TestWithParam<ModuleCase> {
protected:
    void SetUp() override
    {
        module_ = framework_.start<IBuiltinModule>(GetParam().library, kInterface);
        ASSERT_NE(module_, nullptr);
        CallLog::clear();
    }
    void TearDown() override
    {
        module_.reset();
        CallLog::clear();
    }

    std::string pathCall() const { return "getBuiltinLibraryPath(bin/win64/" + GetParam().module + ".dll)"; }
    std::string initializeCall() const { return "TSInitialize_" + GetParam().module; }
    std::string terminateCall() const { return "TSTerminate_" + GetParam().module; }

    // Declared before module_ and so destroyed after it: the service is released while its
    // framework still exists.
    BundleFramework framework_;
    std::shared_ptr<IBuiltinModule> module_;
};

TEST_P(BuiltinModuleTest, InitializeAsksForThePathBeforeTheEntryPointAndDropsTheCallableUncalled)
{
    // The comma makes the last record happen before the caller's copy of the
    // argument is destroyed at the end of the full expression.
    (module_->initialize(nullptr, probedCallable()), CallLog::record("initialize returned"));
    // The place of "callable destroyed" is the point: a copy kept by the module, or left in the
    // caller's argument, would be recorded after "initialize returned" or not at all.
    EXPECT_EQ(CallLog::calls(),
              (std::vector<std::string>{pathCall(), initializeCall(), "callable destroyed", "initialize returned"}));
}

TEST_P(BuiltinModuleTest, InitializeTwiceCallsBothTwice)
{
    module_->initialize(nullptr, {});
    // A non-null address that is not meant to be read: both calls must leave the same records,
    // whatever the pointer's value.
    module_->initialize(reinterpret_cast<void*>(0x1), {});
    EXPECT_EQ(CallLog::calls(), (std::vector<std::string>{pathCall(), initializeCall(), pathCall(), initializeCall()}));
}

TEST_P(BuiltinModuleTest, AFailingRegistryStopsInitializeBeforeTheEntryPointAndStillDropsTheCallable)
{
    CallLog::failNext("getBuiltinLibraryPath");
    EXPECT_THROW(module_->initialize(nullptr, probedCallable()), std::runtime_error);
    EXPECT_EQ(CallLog::calls(), (std::vector<std::string>{pathCall(), "callable destroyed"}));
}

TEST_P(BuiltinModuleTest, TerminateCallsTheEntryPointEvenWithoutInitialize)
{
    module_->terminate();
    module_->terminate();
    EXPECT_EQ(CallLog::calls(), (std::vector<std::string>{terminateCall(), terminateCall()}));
}

TEST_P(BuiltinModuleTest, LookupsFindNothingAndTouchNothing)
{
    for (const char16_t* name : {u"", u"x", u"TSInitialize", u"\u00e9l\u00e9ment"}) {
        EXPECT_EQ(module_->lookupByName(name), nullptr);
    }
    // The argument is only handed to a factory, and there is none.
    void* const unreadable = reinterpret_cast<void*>(0x1);
    for (const char* name : {"", "x", "factory"}) {
        EXPECT_EQ(module_->createByName(name, unreadable), nullptr) << name;
    }
    module_->reservedHook();
    EXPECT_TRUE(CallLog::calls().empty());
}

TEST_P(BuiltinModuleTest, TheComponentIsTheBuildsOwnClass)
{
    const std::string expected = "Corvane::builtin::_" + GetParam().module + "_builtinimpl_::IBuiltinModuleImpl";
    // typeid on the dereferenced pointer gives the class of the object, not the interface. The
    // module name in its namespace, such as _tessalsystemblock_builtinimpl_, tells the two builds'
    // classes apart.
    EXPECT_EQ(cppmicroservices::detail::GetDemangledName(typeid(*module_)), expected);
}

INSTANTIATE_TEST_SUITE_P(EachBuild, BuiltinModuleTest,
                         ::testing::Values(ModuleCase{TESSALSYSTEMBLOCK_BUNDLE, "tessalsystemblock"},
                                           ModuleCase{KORVIX_BUNDLE, "libcvkorvix_comparisons_tsdesktop"}),
                         [](const auto& info) { return info.param.module; });

TEST(BuiltinModuleBuilds, EachForwardsOnlyToItsOwnModule)
{
    BundleFramework framework;
    std::vector<std::shared_ptr<IBuiltinModule>> modules;
    for (const char* library : {TESSALSYSTEMBLOCK_BUNDLE, KORVIX_BUNDLE}) {
        modules.push_back(framework.start<IBuiltinModule>(library, kInterface));
        ASSERT_NE(modules.back(), nullptr) << library;
    }
    CallLog::clear();
    // Called against the order of loading: if both bundles resolved to one entry point, the same
    // name would appear twice.
    modules[1]->terminate();
    modules[0]->terminate();
    EXPECT_EQ(CallLog::calls(), (std::vector<std::string>{"TSTerminate_libcvkorvix_comparisons_tsdesktop",
                                                          "TSTerminate_tessalsystemblock"}));
    modules.clear();
    CallLog::clear();
}

}  // namespace
