/*
 * Runs the component wrapper with two small components, one without lifecycle hooks and one with
 * three, and checks what it publishes, which hooks it calls and who owns the object.
 * CreateInstance comes first in a wrapper's life: it stores the context and makes the component,
 * and the later lifecycle calls rely on both. The components report through two globals that the
 * fixture clears before each test.
 */
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cppmicroservices::ServiceProperties;
using cppmicroservices::service::component::ComponentContext;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;

namespace sample {

struct Greeter {
    virtual ~Greeter() = default;
    virtual std::string greet() const = 0;
};

// Hook calls in the order they happened, and the number of Quiet objects now in existence.
std::vector<std::string> events;
int alive = 0;

// A component with no lifecycle hooks, like the bundles' own.
struct Quiet : Greeter {
    Quiet() { ++alive; }
    ~Quiet() override { --alive; }
    std::string greet() const override { return "quiet"; }
};

struct Hooked : Greeter {
    std::string greet() const override { return "hooked"; }
    void Activate(const std::shared_ptr<ComponentContext>& ctx) { events.push_back("Activate " + cppmicroservices::any_cast<std::string>(ctx->GetProperties().at("p"))); }
    void Deactivate(const std::shared_ptr<ComponentContext>&) { events.push_back("Deactivate"); }
    // The wrapper's Modified() takes no argument, so it has to fetch props itself. Reading p from
    // props and not from ctx shows that they arrive filled.
    void Modified(const std::shared_ptr<ComponentContext>&, const ServiceProperties& props)
    {
        events.push_back("Modified " + cppmicroservices::any_cast<std::string>(props.at("p")));
    }
};

class Context final : public ComponentContext {
public:
    ServiceProperties GetProperties() const override { return {{"p", std::string("v")}}; }
    cppmicroservices::BundleContextPrivate* GetBundleContext() const override { return nullptr; }
};

}  // namespace sample

namespace {

using QuietInstance = ComponentInstanceImpl<sample::Quiet, std::tuple<sample::Greeter>>;
using HookedInstance = ComponentInstanceImpl<sample::Hooked, std::tuple<sample::Greeter>>;

class ComponentInstanceImplTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sample::events.clear();
        sample::alive = 0;
    }
    std::shared_ptr<ComponentContext> context_ = std::make_shared<sample::Context>();
};

TEST_F(ComponentInstanceImplTest, PublishesTheObjectUnderTheInterfacesDemangledName)
{
    QuietInstance instance;
    // Before creation the map is empty, not null.
    EXPECT_TRUE(instance.GetInterfaceMap()->empty());
    instance.CreateInstance(context_);
    // One reference is the fixture's and one the instance's.
    EXPECT_EQ(context_.use_count(), 2) << "the instance keeps the context it is given";
    const auto map = instance.GetInterfaceMap();
    ASSERT_EQ(map->size(), 1u);
    ASSERT_EQ(map->count("sample::Greeter"), 1u);
    // The map holds untyped pointers, so this cast is valid only if the stored address is that of
    // the Greeter part; the comparison below confirms it.
    const auto greeter = std::static_pointer_cast<sample::Greeter>(map->at("sample::Greeter"));
    EXPECT_EQ(greeter->greet(), "quiet");
    EXPECT_EQ(greeter.get(), static_cast<sample::Greeter*>(instance.GetInstance().get()));
}

TEST_F(ComponentInstanceImplTest, WithoutHooksTheLifecycleTouchesNothingOfTheComponent)
{
    QuietInstance instance;
    instance.CreateInstance(context_);
    instance.BindReferences(context_);
    instance.Activate();
    instance.Modified();
    instance.Deactivate();
    instance.UnbindReferences();
    EXPECT_FALSE(instance.DoesModifiedMethodExist());
    // None of the calls above may create or destroy the component.
    EXPECT_EQ(sample::alive, 1);
}

TEST_F(ComponentInstanceImplTest, HooksTheComponentDeclaresAreCalledWithTheStoredContext)
{
    HookedInstance instance;
    instance.Activate();
    EXPECT_TRUE(sample::events.empty()) << "nothing to call before the object exists";
    instance.CreateInstance(context_);
    instance.Activate();
    instance.Modified();
    instance.Deactivate();
    EXPECT_TRUE(instance.DoesModifiedMethodExist());
    // The call made before creation has left no trace, and v proves that the stored context
    // reached the hooks.
    EXPECT_EQ(sample::events, (std::vector<std::string>{"Activate v", "Modified v", "Deactivate"}));
}

TEST_F(ComponentInstanceImplTest, TheComponentDiesWithItsLastOwner)
{
    auto instance = std::make_unique<QuietInstance>();
    instance->CreateInstance(context_);
    // Taken while the instance lives; the map shares ownership of the component, so it can outlast
    // the wrapper.
    auto map = instance->GetInterfaceMap();
    instance.reset();
    EXPECT_EQ(sample::alive, 1) << "the published map still owns the object";
    EXPECT_EQ(context_.use_count(), 1) << "the instance released its context";
    map.reset();
    EXPECT_EQ(sample::alive, 0);
}

}  // namespace
