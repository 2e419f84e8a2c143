#include "ComponentManager.hpp"

#include "LoaderComponentContext.hpp"

#include <algorithm>
#include <stdexcept>

namespace cppmicroservices::loader {

namespace {

const std::string kNewInstancePrefix = "NewInstance_";
const std::string kDeleteInstancePrefix = "DeleteInstance_";

const JsonValue& member(const JsonValue& object, const std::string& key, const std::string& where)
{
    const JsonValue* value = object.find(key);
    if (value == nullptr) {
        throw std::runtime_error(where + ": \"" + key + "\" is missing");
    }
    return *value;
}

std::string stringMember(const JsonValue& object, const std::string& key, const std::string& where)
{
    const JsonValue& value = member(object, key, where);
    if (!value.isString() || value.string().empty()) {
        throw std::runtime_error(where + ": \"" + key + "\" must be a non-empty string");
    }
    return value.string();
}

std::vector<std::string> interfaceNames(const JsonValue& description)
{
    const JsonValue& service = member(description, "service", "component");
    const JsonValue& list = member(service, "interfaces", "component service");
    if (!list.isArray() || list.elements().empty()) {
        throw std::runtime_error("component service: \"interfaces\" must be a non-empty array");
    }
    std::vector<std::string> names;
    for (const JsonValue& name : list.elements()) {
        if (!name.isString()) {
            throw std::runtime_error("component service: every interface must be a string");
        }
        names.push_back(name.string());
    }
    return names;
}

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

ComponentManager::ComponentManager(const SharedLibrary& library, const JsonValue& description,
                                   BundleContextPrivate* context)
    : implementationClass_(stringMember(description, "implementation-class", "component")),
      interfaces_(interfaceNames(description)),
      bundleContext_(context)
{
    if (const JsonValue* properties = description.find("properties")) {
        properties->flatten("", properties_);
    }
    const std::string suffix = exportSuffix(implementationClass_);
    newInstance_ = exportedFunction<NewInstanceFunction>(library, kNewInstancePrefix + suffix);
    deleteInstance_ = exportedFunction<DeleteInstanceFunction>(library, kDeleteInstancePrefix + suffix);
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

void ComponentManager::activate()
{
    if (instance_ != nullptr) {
        return;
    }
    instance_ = newInstance_();
    if (instance_ == nullptr) {
        throw std::runtime_error(kNewInstancePrefix + exportSuffix(implementationClass_) + " returned null");
    }
    try {
        const auto context = std::make_shared<LoaderComponentContext>(properties_, bundleContext_);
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

void ComponentManager::destroyInstance() noexcept
{
    services_.reset();
    deleteInstance_(instance_);
    instance_ = nullptr;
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
