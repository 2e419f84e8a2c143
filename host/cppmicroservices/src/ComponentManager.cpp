/*
 * Turns one component description from a manifest into a running object. The constructor only
 * checks and copies the description, so it needs no library; activate later resolves the two
 * exported functions, drives the instance through its start-up calls and keeps its interface map,
 * from which service answers. Both deactivate and a failed start-up end in destroyInstance. A
 * non-null instance_ marks the component as active, which makes repeated calls harmless. The class
 * takes no lock, so its caller must keep calls apart.
 */
#include "ComponentManager.hpp"

#include "LoaderComponentContext.hpp"
#include "ManifestMember.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace cppmicroservices::loader {

namespace {

const std::string kNewInstancePrefix = "NewInstance_";
const std::string kDeleteInstancePrefix = "DeleteInstance_";
const std::string kComponentNameProperty = "component.name";
const std::string kComponentIdProperty = "component.id";

// Component ids are unique in the process and start at 1, as the DS runtime
// numbers its component configurations.
std::atomic<unsigned long> lastComponentId{0};

const AnyMap& objectOf(const Any& value, const std::string& what)
{
    const auto* object = any_cast<AnyMap>(&value);
    if (object == nullptr) {
        throw std::runtime_error(what + " must be an object");
    }
    return *object;
}

// The fallback serves only an absent optional key; a present one that is empty or not a string
// throws even when it is optional.
std::string stringMember(const AnyMap& object, const std::string& key, bool required, const std::string& fallback)
{
    const Any* value = manifestMember(object, key);
    if (value == nullptr && !required) {
        return fallback;
    }
    const auto* text = any_cast<std::string>(value);
    if (text == nullptr || text->empty()) {
        throw std::runtime_error("component: \"" + key + "\" must be a non-empty string");
    }
    return *text;
}

std::vector<std::string> interfaceNames(const AnyMap& description)
{
    const Any* service = manifestMember(description, "service");
    if (service == nullptr) {
        throw std::runtime_error("component: \"service\" is missing");
    }
    const Any* list = manifestMember(objectOf(*service, "component: \"service\""), "interfaces");
    const auto* names = any_cast<AnyVector>(list);
    if (names == nullptr || names->empty()) {
        throw std::runtime_error("component service: \"interfaces\" must be a non-empty array");
    }
    std::vector<std::string> result;
    for (const Any& name : *names) {
        const auto* text = any_cast<std::string>(&name);
        if (text == nullptr) {
            throw std::runtime_error("component service: every interface must be a string");
        }
        result.push_back(*text);
    }
    return result;
}

ServiceProperties propertiesOf(const AnyMap& description)
{
    ServiceProperties properties;
    if (const Any* given = manifestMember(description, "properties")) {
        const AnyMap& object = objectOf(*given, "component: \"properties\"");
        properties.insert(object.begin(), object.end());
    }
    return properties;
}

bool immediateOf(const AnyMap& description)
{
    const Any* value = manifestMember(description, "immediate");
    if (value == nullptr) {
        return false;
    }
    const auto* flag = any_cast<bool>(value);
    if (flag == nullptr) {
        throw std::runtime_error("component: \"immediate\" must be true or false");
    }
    return *flag;
}

// The cast checks nothing, so Function must match the signature the bundle gave its export.
template <class Function>
Function exportedFunction(const SharedLibrary& library, const std::string& name)
{
    void* address = library.symbol(name);
    if (address == nullptr) {
        throw std::runtime_error("the bundle does not export " + name);
    }
    return reinterpret_cast<Function>(address);
}

}  // namespace

// Walks the name once, skipping the second colon of each pair: "a::b::C" gives "a_b_C", while a
// single colon is copied. At the last character compare sees just that one, which cannot equal
// "::", so the end needs no extra check.
std::string ComponentManager::exportSuffix(const std::string& implementationClass)
{
    std::string suffix;
    for (std::size_t i = 0; i < implementationClass.size(); ++i) {
        if (implementationClass.compare(i, 2, "::") == 0) {
            suffix += '_';
            ++i;
        } else {
            suffix += implementationClass[i];
        }
    }
    return suffix;
}

ComponentManager::ComponentManager(const Any& value)
{
    const AnyMap& description = objectOf(value, "component");
    implementationClass_ = stringMember(description, "implementation-class", true, {});
    interfaces_ = interfaceNames(description);
    properties_ = propertiesOf(description);
    immediate_ = immediateOf(description);
    // Set after the manifest's properties are copied, so entries given there under these two names
    // are overwritten. Without a "name", the implementation class serves as one.
    properties_[kComponentNameProperty] = stringMember(description, "name", false, implementationClass_);
    // Counted last, so a description that fails a check above uses up no id. The counter is atomic
    // because bundles start under separate locks.
    properties_[kComponentIdProperty] = ++lastComponentId;
}

ComponentManager::~ComponentManager()
{
    // A failing teardown has nowhere to go from here; the instance is
    // destroyed either way.
    try {
        deactivate();
    } catch (...) {
    }
}

void ComponentManager::activate(const SharedLibrary& library, BundleContextPrivate* bundleContext)
{
    if (instance_ != nullptr) {
        return;
    }
    const std::string suffix = exportSuffix(implementationClass_);
    const auto newInstance = exportedFunction<NewInstanceFunction>(library, kNewInstancePrefix + suffix);
    // Looked up before anything is created, so that a missing delete export fails while there is
    // no instance to clean up.
    deleteInstance_ = exportedFunction<DeleteInstanceFunction>(library, kDeleteInstancePrefix + suffix);
    instance_ = newInstance();
    if (instance_ == nullptr) {
        throw std::runtime_error(kNewInstancePrefix + suffix + " returned null");
    }
    try {
        const auto context = std::make_shared<LoaderComponentContext>(properties_, bundleContext);
        instance_->CreateInstance(context);
        instance_->BindReferences(context);
        instance_->Activate();
        services_ = instance_->GetInterfaceMap();
        checkPublished();
    } catch (...) {
        destroyInstance();
        throw;
    }
}

// The runtime publishes under the description's names, so they must be
// exactly the names the instance offers.
void ComponentManager::checkPublished() const
{
    std::vector<std::string> offered;
    for (const auto& entry : *services_) {
        offered.push_back(entry.first);
    }
    std::vector<std::string> described = interfaces_;
    // Sorting makes the order irrelevant, but repeats still count: described [A, A] differs from
    // offered [A].
    std::sort(offered.begin(), offered.end());
    std::sort(described.begin(), described.end());
    if (offered != described) {
        std::string names;
        for (const std::string& name : offered) {
            names += (names.empty() ? "" : ", ") + name;
        }
        throw std::runtime_error(implementationClass_ + " publishes [" + names +
                                 "], not the interfaces its description names");
    }
}

void ComponentManager::deactivate()
{
    if (instance_ == nullptr) {
        return;
    }
    try {
        instance_->Deactivate();
        instance_->UnbindReferences();
    } catch (...) {
        destroyInstance();
        throw;
    }
    destroyInstance();
}

// Needs a non-null instance_; deleteInstance_ is then set too, since activate stores it first. The
// interface map is released before the instance it came from, and the pointer is cleared so that a
// later deactivate, such as the destructor's, does not delete twice. The library must still be
// loaded, as the delete function lives in it.
void ComponentManager::destroyInstance() noexcept
{
    services_.reset();
    deleteInstance_(instance_);
    instance_ = nullptr;
}

// Answers from the description, so it works before activation; BundleData relies on this to choose
// which component to activate for a requested service.
bool ComponentManager::publishes(const std::string& interfaceName) const
{
    return std::find(interfaces_.begin(), interfaces_.end(), interfaceName) != interfaces_.end();
}

std::shared_ptr<void> ComponentManager::service(const std::string& interfaceName) const
{
    if (!services_) {
        return {};
    }
    const auto it = services_->find(interfaceName);
    return it == services_->end() ? nullptr : it->second;
}

}  // namespace cppmicroservices::loader
