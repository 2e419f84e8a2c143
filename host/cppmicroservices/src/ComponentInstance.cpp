#include <cppmicroservices/servicecomponent/ComponentContext.hpp>
#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

// Out of line so that the type information of both bases lives in this
// library and every bundle shares it.
namespace cppmicroservices::service::component {
ComponentContext::~ComponentContext() noexcept = default;
}

namespace cppmicroservices::service::component::detail {
ComponentInstance::~ComponentInstance() noexcept = default;
}
