/*
 * Forwards every operation of the public handle to the shared BundleData, which holds the
 * manifest, the state and the services. Copies share that object, so starting a bundle through one
 * handle is visible through the others.
 */
#include <cppmicroservices/Bundle.h>

#include "BundleData.hpp"

#include <stdexcept>

namespace cppmicroservices {

namespace {

// Gate for all forwarding methods: a default-constructed handle throws here instead of
// dereferencing null. The returned reference lives only as long as some owner keeps the data.
loader::BundleData& dataOf(const std::shared_ptr<loader::BundleData>& data)
{
    if (!data) {
        throw std::runtime_error("invalid bundle handle");
    }
    return *data;
}

}  // namespace

Bundle::Bundle(std::shared_ptr<loader::BundleData> data) : data_(std::move(data)) {}

std::string Bundle::GetSymbolicName() const { return dataOf(data_).symbolicName(); }

std::string Bundle::GetLocation() const { return dataOf(data_).location(); }

const AnyMap& Bundle::GetHeaders() const { return dataOf(data_).headers(); }

void Bundle::Start() { dataOf(data_).start(); }

void Bundle::Stop() { dataOf(data_).stop(); }

bool Bundle::IsActive() const { return dataOf(data_).active(); }

std::vector<std::string> Bundle::GetServiceInterfaces() const { return dataOf(data_).serviceInterfaces(); }

std::shared_ptr<void> Bundle::GetService(const std::string& interfaceName) const
{
    return dataOf(data_).service(interfaceName);
}

ServiceProperties Bundle::GetServiceProperties(const std::string& interfaceName) const
{
    return dataOf(data_).serviceProperties(interfaceName);
}

}  // namespace cppmicroservices
