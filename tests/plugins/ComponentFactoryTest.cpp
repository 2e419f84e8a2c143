/*
 * Exercises component creation at two levels: the factory, context slot and suffix conversion are
 * tested in process, and the functions a built bundle library exports are then called directly.
 * The in-process tests use FakeInstance, whose static fields force allocation failure and count
 * live objects, so a test sets the failure switch before it creates anything. The parameterised
 * test at the end loads one library per row, looks up three functions by composed names and takes
 * an instance from creation to destruction.
 */
#include "BundleContextSlot.hpp"
#include "ComponentFactory.hpp"
#include "ComponentManager.hpp"
#include "SharedLibrary.hpp"

#include <gtest/gtest.h>

#include <new>

using cppmicroservices::BundleContextPrivate;
using cppmicroservices::service::component::detail::ComponentInstance;

namespace {

// A component instance whose allocation can be made to fail and whose
// destruction is counted.
struct FakeInstance final : ComponentInstance {
    // Static, so the value carries over from one test to the next. A test that sets it to true
    // must set it back, or later creations return null.
    static inline bool exhausted = false;
    static inline int alive = 0;

    FakeInstance() { ++alive; }
    ~FakeInstance() noexcept override { --alive; }

    // Because this allocation function is noexcept, a null return makes the new expression yield
    // null without running the constructor, so alive is not raised. Declaring it here also hides
    // the global forms for this class: a plain new FakeInstance would not compile.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept
    {
        return exhausted ? nullptr : ::operator new(size, std::nothrow);
    }
    // Found through the virtual destructor when an instance is deleted through a ComponentInstance
    // pointer. It hands the memory back to the global heap that operator new above took it from.
    static void operator delete(void* p) noexcept { ::operator delete(p); }

    void CreateInstance(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) override {}
    void BindReferences(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) override {}
    void UnbindReferences() override {}
    void Activate() override {}
    void Deactivate() override {}
    void Modified() override {}
    void InvokeUnbindMethod(const std::string&, std::shared_ptr<void>) override {}
    void InvokeBindMethod(const std::string&, std::shared_ptr<void>) override {}
    cppmicroservices::InterfaceMapPtr GetInterfaceMap() override { return nullptr; }
    bool DoesModifiedMethodExist() override { return false; }
};

using Factory = plugins::bundle::ComponentFactory<FakeInstance>;

TEST(ComponentFactory, CreatesAndDestroysThroughTheVirtualDestructor)
{
    FakeInstance::exhausted = false;
    ComponentInstance* instance = Factory::create();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(FakeInstance::alive, 1);
    // The pointer has the base type, so the count returns from 1 to 0 only if deletion reaches the
    // destructor of FakeInstance.
    Factory::destroy(instance);
    EXPECT_EQ(FakeInstance::alive, 0);
}

TEST(ComponentFactory, ReturnsNullWhenMemoryRunsOutAndIgnoresNullOnDestroy)
{
    FakeInstance::exhausted = true;
    EXPECT_EQ(Factory::create(), nullptr);
    FakeInstance::exhausted = false;
    // The failed creation must not have run the constructor, otherwise the count would be 1 here.
    EXPECT_EQ(FakeInstance::alive, 0);
    Factory::destroy(nullptr);
    EXPECT_EQ(FakeInstance::alive, 0);
}

TEST(BundleContextSlot, StartsNullAndKeepsTheLastPointerStored)
{
    plugins::bundle::BundleContextSlot slot;
    EXPECT_EQ(slot.load(), nullptr);
    // Made-up addresses serve as two distinguishable values. They are compared but not
    // dereferenced, so no real context is needed.
    auto* first = reinterpret_cast<BundleContextPrivate*>(0x1000);
    auto* second = reinterpret_cast<BundleContextPrivate*>(0x2000);
    // store returns the pointer it replaces: null for the first call, first for the second, and
    // second when null is stored later.
    EXPECT_EQ(slot.store(first), nullptr);
    EXPECT_EQ(slot.store(second), first);
    EXPECT_EQ(slot.load(), second);
    EXPECT_EQ(slot.store(nullptr), second) << "a null context is stored like any other";
    EXPECT_EQ(slot.load(), nullptr);
}

TEST(ExportSuffix, EveryDoubleColonBecomesOneUnderscore)
{
    // Pairs of colons are replaced from left to right. In a:::b the first two colons become one
    // underscore and the third stays, giving a_:b. Where a namespace itself begins with an
    // underscore, as after builtin::, the result has two in a row.
    const std::pair<const char*, const char*> cases[] = {
        {"Corvane::builtin::_tessalsystemblock_builtinimpl_::IBuiltinModuleImpl",
         "Corvane_builtin__tessalsystemblock_builtinimpl__IBuiltinModuleImpl"},
        {"Corvane::builtin::_libcvkorvix_comparisons_tsdesktop_builtinimpl_::IBuiltinModuleImpl",
         "Corvane_builtin__libcvkorvix_comparisons_tsdesktop_builtinimpl__IBuiltinModuleImpl"},
        {"storage::tessalintegration::TessalIntegrationStartupPlugin",
         "storage_tessalintegration_TessalIntegrationStartupPlugin"},
        {"Plain", "Plain"},
        {"a:::b", "a_:b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cppmicroservices::loader::ComponentManager::exportSuffix(c.first), c.second) << c.first;
    }
}

// One row of the parameterised test. The suffix is written out already converted, so these checks
// do not depend on exportSuffix being right.
struct BundleExports {
    const char* library;
    const char* suffix;
    const char* symbolicName;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BundleExports. Without it a failing case would be shown as raw bytes.
void PrintTo(const BundleExports& c, std::ostream* os) { *os << c.symbolicName; }

class BundleExportsTest : public ::testing::TestWithParam<BundleExports> {};

// Calls the exports directly, without the loader, for what the loader never does.
TEST_P(BundleExportsTest, DestroyIgnoresNullAndTheContextExportTakesAnyPointer)
{
    // Declared ahead of the function pointers and the instance, since the code they lead to lives
    // in this library.
    cppmicroservices::loader::SharedLibrary library;
    ASSERT_TRUE(library.load(GetParam().library)) << library.error();
    using NewInstance = ComponentInstance* (*)();
    using DeleteInstance = void (*)(ComponentInstance*);
    using SetContext = void (*)(BundleContextPrivate*);
    const std::string suffix = GetParam().suffix;
    // These casts are unchecked by the compiler, so the three aliases above must match the
    // exported signatures exactly.
    auto create = reinterpret_cast<NewInstance>(library.symbol("NewInstance_" + suffix));
    auto destroy = reinterpret_cast<DeleteInstance>(library.symbol("DeleteInstance_" + suffix));
    auto setContext = reinterpret_cast<SetContext>(
        library.symbol(std::string("_us_set_bundle_context_instance_") + GetParam().symbolicName));
    // Fatal checks, because the steps below call through these pointers.
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    ASSERT_NE(setContext, nullptr);
    destroy(nullptr);
    setContext(nullptr);
    // This address stays set as the context while the instance is created, queried and destroyed,
    // so none of those steps may follow it.
    setContext(reinterpret_cast<BundleContextPrivate*>(0x1000));
    ComponentInstance* instance = create();
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(instance->GetInterfaceMap()->empty()) << "no component object before CreateInstance";
    EXPECT_FALSE(instance->DoesModifiedMethodExist());
    destroy(instance);
}

// The suffix and the symbolic name are separate columns because one cannot be derived from the
// other: the second row has libcvkorvix in its suffix but korvix in its symbolic name.
INSTANTIATE_TEST_SUITE_P(
    EachBundle, BundleExportsTest,
    ::testing::Values(
        BundleExports{TESSALSYSTEMBLOCK_BUNDLE, "Corvane_builtin__tessalsystemblock_builtinimpl__IBuiltinModuleImpl",
                      "com_corvane_tessalsystemblock_builtinimpl"},
        BundleExports{KORVIX_BUNDLE, "Corvane_builtin__libcvkorvix_comparisons_tsdesktop_builtinimpl__IBuiltinModuleImpl",
                      "com_corvane_korvix_comparisons_tsdesktop_builtinimpl"},
        BundleExports{STARTUP_BUNDLE, "storage_tessalintegration_TessalIntegrationStartupPlugin",
                      "com_corvane_tessal_integration_startup_plugin"}));

}  // namespace
