#include <kestrel/remote/HttpConnection.hpp>

#include <curl/curl.h>

#include <mutex>

namespace kestrel::remote {

namespace {

// Bytes the client library reads from a socket at once; its default of 16
// KiB costs a callback per 16 KiB on fast links.
constexpr long kReceiveBufferSize = 256 * 1024;
// A stalled transfer is one below this many bytes a second.
constexpr long kStallBytesPerSecond = 1;
// Only these schemes are ever fetched, redirects included.
constexpr const char* kProtocols = "http,https";
// Loopback never goes through a proxy named in the environment.
constexpr const char* kNoProxy = "127.0.0.1,localhost,::1";

bool GlobalInit()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

bool Configure(CURL* easy, const HttpOptions& options)
{
    const long stall = options.stallTimeoutSeconds < 1 ? 1 : options.stallTimeoutSeconds;
    bool ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.maxRedirects) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_NOPROXY, kNoProxy) == CURLE_OK
              && curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK;
    if (ok && !options.caBundle.empty()) {
        ok = curl_easy_setopt(easy, CURLOPT_CAINFO, options.caBundle.c_str()) == CURLE_OK;
    }
    return ok;
}

}  // namespace

std::unique_ptr<HttpConnection> HttpConnection::Make(const HttpOptions& options)
{
    if (!GlobalInit()) {
        return nullptr;
    }
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr || !Configure(easy, options)) {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        return nullptr;
    }
    std::unique_ptr<HttpConnection> connection(new (std::nothrow) HttpConnection(easy, multi));
    if (connection == nullptr) {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }
    return connection;
}

HttpConnection::~HttpConnection()
{
    curl_easy_cleanup(static_cast<CURL*>(easy_));
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

}  // namespace kestrel::remote
