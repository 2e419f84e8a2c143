#include <cppmicroservices/Bundle.h>

#include "BundleData.hpp"

#include <stdexcept>

namespace cppmicroservices {

namespace {

loader::BundleData& dataOf(const std::shared_ptr<loader::BundleData>& data)
{
    if (!data) {
        throw std::runtime_error("invalid bundle handle");
    }
    return *data;
}

const loader::ComponentManager* publisherOf(const loader::BundleData& data, const std::string& interfaceName)
{
    for (const auto& component : data.components()) {
        if (component->service(interfaceName)) {
            return component.get();
        }
    }
    return nullptr;
}

}  // namespace

Bundle::Bundle(std::shared_ptr<loader::BundleData> data) : data_(std::move(data)) {}

std::string Bundle::GetSymbolicName() const { return dataOf(data_).symbolicName(); }

std::string Bundle::GetLocation() const { return dataOf(data_).location(); }

std::map<std::string, std::string> Bundle::GetHeaders() const { return dataOf(data_).headers(); }

void Bundle::Start() { dataOf(data_).start(); }

void Bundle::Stop() { dataOf(data_).stop(); }

bool Bundle::IsActive() const { return dataOf(data_).active(); }

std::vector<std::string> Bundle::GetServiceInterfaces() const
{
    std::vector<std::string> names;
    for (const auto& component : dataOf(data_).components()) {
        names.insert(names.end(), component->interfaces().begin(), component->interfaces().end());
    }
    return names;
}

std::shared_ptr<void> Bundle::GetService(const std::string& interfaceName) const
{
    const loader::ComponentManager* publisher = publisherOf(dataOf(data_), interfaceName);
    return publisher == nullptr ? nullptr : publisher->service(interfaceName);
}

ServiceProperties Bundle::GetServiceProperties(const std::string& interfaceName) const
{
    const loader::ComponentManager* publisher = publisherOf(dataOf(data_), interfaceName);
    return publisher == nullptr ? ServiceProperties{} : publisher->properties();
}

}  // namespace cppmicroservices
