/*
 * Builds the default options, taking the CA bundle path from the environment when the variable is
 * set.
 */
#include <kestrel/remote/HttpOptions.hpp>

#include <cstdlib>

namespace kestrel::remote {

HttpOptions HttpOptions::FromEnvironment()
{
    HttpOptions options;
    if (const char* bundle = std::getenv("KESTREL_CA_BUNDLE"); bundle != nullptr) {
        options.caBundle = bundle;
    }
    return options;
}

}  // namespace kestrel::remote
