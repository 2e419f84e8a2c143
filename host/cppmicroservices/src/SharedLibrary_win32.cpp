#include "SharedLibrary.hpp"

#include "WideName_win32.hpp"

#include <windows.h>

#include <string>

namespace cppmicroservices::loader {

namespace {

// The system's text for an error code, without the line end it appends.
std::string system_message(DWORD code)
{
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

}  // namespace

SharedLibrary::~SharedLibrary()
{
    if (handle_ != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(handle_));
    }
}

bool SharedLibrary::load(const std::string& file)
{
    // The DLLs a bundle needs are looked for in its own folder, then in the
    // program's and the system's.
    handle_ = ::LoadLibraryExW(wide_name(file).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (handle_ == nullptr) {
        error_ = file + ": " + system_message(::GetLastError());
        return false;
    }
    return true;
}

void* SharedLibrary::symbol(const std::string& name) const
{
    return handle_ == nullptr
               ? nullptr
               : reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

}  // namespace cppmicroservices::loader
