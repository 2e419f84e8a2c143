#pragma once

#include <string>

namespace cppmicroservices::loader {

// A shared library loaded with dlopen, unloaded with the object.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads file with its symbols bound lazily and kept local to it, as the
    // DS runtime loads bundles. False with error() set (the loader's text).
    bool load(const std::string& file);

    bool loaded() const { return handle_ != nullptr; }

    // The address of the named symbol, or null.
    void* symbol(const std::string& name) const;

    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace cppmicroservices::loader
