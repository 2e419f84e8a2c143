// Built in place of the HTTP client where the build has none (Windows): no
// connection can be made, so every remote address fails as Unsupported.
#include <kestrel/remote/HttpConnection.hpp>

namespace kestrel::remote {

std::unique_ptr<HttpConnection> HttpConnection::Make(const HttpOptions&, HttpFailure* failure)
{
    *failure = {HttpFailureKind::Unsupported, 0};
    return nullptr;
}

HttpConnection::~HttpConnection() = default;

}  // namespace kestrel::remote
