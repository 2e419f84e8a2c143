#include "BundleResource.hpp"

#include "WideName_win32.hpp"

#include <windows.h>

#include <memory>

namespace cppmicroservices::loader {

namespace {

// The framework's resource: type 300, name "US_RESOURCES".
constexpr WORD kResourceType = 300;
constexpr wchar_t kResourceName[] = L"US_RESOURCES";

struct module_closer {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};

// The resource's bytes, read from the file mapped as data only, so that no
// code of the bundle runs before the framework chooses to load it.
bool resource_bytes(const std::string& file, std::string& bytes, std::string& error)
{
    std::unique_ptr<std::remove_pointer_t<HMODULE>, module_closer> module(::LoadLibraryExW(
        wide_name(file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) {
        error = "cannot open the file";
        return false;
    }
    HRSRC info = ::FindResourceW(module.get(), kResourceName, MAKEINTRESOURCEW(kResourceType));
    HGLOBAL loaded = info != nullptr ? ::LoadResource(module.get(), info) : nullptr;
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) {
        error = "no zip archive: the file has no US_RESOURCES resource of type 300";
        return false;
    }
    bytes.assign(static_cast<const char*>(data), ::SizeofResource(module.get(), info));
    return true;
}

}  // namespace

bool openBundleResources(BundleArchiveReader& archive, const std::string& file, std::string& error)
{
    std::string bytes;
    if (!resource_bytes(file, bytes, error)) {
        error = file + ": " + error;
        return false;
    }
    if (archive.openBytes(file, std::move(bytes))) {
        return true;
    }
    error = archive.error();
    return false;
}

}  // namespace cppmicroservices::loader
