#include <kestrel/remote/HttpFailure.hpp>

#include <cstdio>

namespace kestrel::remote {

namespace {

const char* FixedText(HttpFailureKind kind)
{
    switch (kind) {
    case HttpFailureKind::None: return "";
    case HttpFailureKind::BadAddress: return "not an http:// or https:// address";
    case HttpFailureKind::Unsupported: return "remote archives are not supported in this build";
    case HttpFailureKind::Connect: return "cannot connect to the server";
    case HttpFailureKind::Timeout: return "the server timed out";
    case HttpFailureKind::Tls: return "TLS handshake or certificate check failed";
    case HttpFailureKind::TooManyRedirects: return "too many redirects";
    case HttpFailureKind::Status: return nullptr;
    case HttpFailureKind::RangesRefused: return "the server refuses range requests";
    case HttpFailureKind::BadResponse: return "the server's answer has no usable range";
    case HttpFailureKind::Changed: return "the archive changed on the server";
    case HttpFailureKind::Transfer: return "the connection broke off";
    case HttpFailureKind::NoMemory: return "out of memory";
    }
    return "unknown remote failure";
}

}  // namespace

void DescribeHttpFailure(const HttpFailure& failure, char (&text)[kHttpFailureTextSize])
{
    const char* fixed = FixedText(failure.kind);
    if (fixed != nullptr) {
        std::snprintf(text, sizeof text, "%s", fixed);
    } else {
        std::snprintf(text, sizeof text, "the server answered with status %ld", failure.status);
    }
}

}  // namespace kestrel::remote
