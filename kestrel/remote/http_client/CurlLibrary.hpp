#pragma once

#include <curl/curl.h>

namespace kestrel::remote {

// libcurl, loaded by name when the first remote file is opened instead of
// linked: the library and its TLS, LDAP and Kerberos chain are some forty
// shared objects, whose loading and relocation would otherwise be paid by
// every process that loads kestrel, most of which never open a remote
// address. Each function the client calls is resolved once into this table.
class CurlLibrary {
public:
    // The soname of the ABI the client is compiled against.
    static constexpr const char* kSoname = "libcurl.so.4";
    // The first release with CURLOPT_PROTOCOLS_STR (7.85.0, set by the
    // build, which the package depends on): an older libcurl.so.4 counts as
    // missing rather than failing each transfer.
    static constexpr unsigned kOldestVersion = KESTREL_CURL_OLDEST;

    // The library, loaded and with curl_global_init done, or null when it
    // cannot be had: not installed, too old, lacking a function, or failing
    // its initialisation. The first call from any thread loads it, once per
    // process; a failure is not retried, and the library is never unloaded
    // (transfers may run until the process ends).
    static const CurlLibrary* Get();

    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_easy_pause) easyPause;
    decltype(&curl_multi_init) multiInit;
    decltype(&curl_multi_cleanup) multiCleanup;
    decltype(&curl_multi_add_handle) multiAddHandle;
    decltype(&curl_multi_remove_handle) multiRemoveHandle;
    decltype(&curl_multi_perform) multiPerform;
    decltype(&curl_multi_poll) multiPoll;
    decltype(&curl_multi_info_read) multiInfoRead;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;

private:
    CurlLibrary() = default;
    bool Load();
};

}  // namespace kestrel::remote
