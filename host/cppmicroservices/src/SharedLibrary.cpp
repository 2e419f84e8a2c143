/*
 * Wraps a dlopen handle that stays null until a load succeeds, which symbol and the destructor
 * check before using it.
 */
#include "SharedLibrary.hpp"

#include <dlfcn.h>

namespace cppmicroservices::loader {

SharedLibrary::~SharedLibrary()
{
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

bool SharedLibrary::load(const std::string& file)
{
    handle_ = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // Reading dlerror clears it, so the text is fetched once and kept.
        const char* text = ::dlerror();
        error_ = text != nullptr ? text : file + ": cannot be loaded";
        return false;
    }
    return true;
}

void* SharedLibrary::symbol(const std::string& name) const
{
    return handle_ == nullptr ? nullptr : ::dlsym(handle_, name.c_str());
}

}  // namespace cppmicroservices::loader
