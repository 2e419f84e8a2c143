/*
 * Turns a type's mangled name into readable C++ text with the Itanium ABI demangler, giving an
 * empty string when that fails.
 */
#include <cppmicroservices/ServiceInterface.h>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace cppmicroservices::detail {

std::string GetDemangledName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates its result with malloc, so free must release it.
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status != 0 || demangled == nullptr) {
        return {};
    }
    return demangled.get();
}

}  // namespace cppmicroservices::detail
