#include <kestrel/remote/http_client/CurlLibrary.hpp>

#include <dlfcn.h>

#include <mutex>

namespace kestrel::remote {

namespace {

// Reads the address of the function name into *function; false when the
// library has none.
template <typename Function>
bool Resolve(void* library, const char* name, Function* function)
{
    void* address = ::dlsym(library, name);
    *function = reinterpret_cast<Function>(address);
    return address != nullptr;
}

}  // namespace

const CurlLibrary* CurlLibrary::Get()
{
    static CurlLibrary library;
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] { ready = library.Load(); });
    return ready ? &library : nullptr;
}

bool CurlLibrary::Load()
{
    // Local binding: the library's names serve only this table and never
    // stand in for those of another libcurl the host may have loaded.
    void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    decltype(&curl_version_info) versionInfo = nullptr;
    decltype(&curl_global_init) globalInit = nullptr;
    const bool resolved = Resolve(library, "curl_version_info", &versionInfo)
                          && Resolve(library, "curl_global_init", &globalInit)
                          && Resolve(library, "curl_easy_init", &easyInit)
                          && Resolve(library, "curl_easy_cleanup", &easyCleanup)
                          && Resolve(library, "curl_easy_setopt", &easySetopt)
                          && Resolve(library, "curl_easy_getinfo", &easyGetinfo)
                          && Resolve(library, "curl_easy_pause", &easyPause)
                          && Resolve(library, "curl_multi_init", &multiInit)
                          && Resolve(library, "curl_multi_cleanup", &multiCleanup)
                          && Resolve(library, "curl_multi_add_handle", &multiAddHandle)
                          && Resolve(library, "curl_multi_remove_handle", &multiRemoveHandle)
                          && Resolve(library, "curl_multi_perform", &multiPerform)
                          && Resolve(library, "curl_multi_poll", &multiPoll)
                          && Resolve(library, "curl_multi_info_read", &multiInfoRead)
                          && Resolve(library, "curl_slist_append", &slistAppend)
                          && Resolve(library, "curl_slist_free_all", &slistFreeAll);
    if (!resolved) {
        ::dlclose(library);
        return false;
    }
    const curl_version_info_data* version = versionInfo(CURLVERSION_NOW);
    if (version == nullptr || version->version_num < kOldestVersion) {
        ::dlclose(library);
        return false;
    }
    // Not thread-safe in every libcurl: it runs here, once, before any
    // handle of ours exists.
    return globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

}  // namespace kestrel::remote
