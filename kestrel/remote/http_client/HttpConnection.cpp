#include <kestrel/remote/HttpConnection.hpp>
#include <kestrel/remote/http_client/CurlLibrary.hpp>

#include <new>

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

bool Configure(const CurlLibrary& curl, CURL* easy, const HttpOptions& options)
{
    const long stall = options.stallTimeoutSeconds < 1 ? 1 : options.stallTimeoutSeconds;
    bool ok = curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_MAXREDIRS, options.maxRedirects) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_LOW_SPEED_TIME, stall) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_NOPROXY, kNoProxy) == CURLE_OK
              && curl.easySetopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK;
    if (ok && !options.caBundle.empty()) {
        ok = curl.easySetopt(easy, CURLOPT_CAINFO, options.caBundle.c_str()) == CURLE_OK;
    }
    return ok;
}

}  // namespace

std::unique_ptr<HttpConnection> HttpConnection::Make(const HttpOptions& options, HttpFailure* failure)
{
    const CurlLibrary* library = CurlLibrary::Get();
    if (library == nullptr) {
        *failure = {HttpFailureKind::Unsupported, 0};
        return nullptr;
    }
    const CurlLibrary& curl = *library;
    CURL* easy = curl.easyInit();
    CURLM* multi = curl.multiInit();
    std::unique_ptr<HttpConnection> connection;
    if (easy != nullptr && multi != nullptr && Configure(curl, easy, options)) {
        connection.reset(new (std::nothrow) HttpConnection(easy, multi));
    }
    if (connection == nullptr) {
        curl.easyCleanup(easy);
        curl.multiCleanup(multi);
        *failure = {HttpFailureKind::NoMemory, 0};
    }
    return connection;
}

HttpConnection::~HttpConnection()
{
    // A connection exists only once the library has been loaded.
    const CurlLibrary& curl = *CurlLibrary::Get();
    curl.easyCleanup(static_cast<CURL*>(easy_));
    curl.multiCleanup(static_cast<CURLM*>(multi_));
}

}  // namespace kestrel::remote
