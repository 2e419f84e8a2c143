#pragma once

#include <cstddef>

namespace kestrel::remote {

// Why a remote file, or a range of it, could not be had. Each cause has its
// own value, so that a reader can tell a server that refuses ranges from one
// that answered with an error status or stopped answering.
enum class HttpFailureKind : int {
    None,
    // The address is no http:// or https:// address with a host.
    BadAddress,
    // This build was made without the HTTP client library, or the system's
    // (libcurl.so.4, of the version the build names or later) cannot be
    // loaded: the same text serves both, as either way no remote file can
    // be read by this process.
    Unsupported,
    // No connection could be made: the host is unknown or refuses it.
    Connect,
    // The connection or a transfer stalled past its timeout.
    Timeout,
    // The TLS handshake failed, the peer's certificate included.
    Tls,
    // More redirects than the limit allows.
    TooManyRedirects,
    // The server answered with a status other than the one a range needs
    // (HttpFailure::status holds it).
    Status,
    // The server sends whole files instead of the ranges asked for.
    RangesRefused,
    // The server's answer cannot be used: no length, or a range other than
    // the one asked for.
    BadResponse,
    // The file on the server is no longer the one first seen: its ETag,
    // Last-Modified or length differ, or a condition on them failed.
    Changed,
    // The connection broke off in the middle of a transfer.
    Transfer,
    // Memory for a transfer could not be had.
    NoMemory
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::None;
    // The server's status for Status, else 0.
    long status = 0;

    explicit operator bool() const { return kind != HttpFailureKind::None; }
};

// Longest text HttpFailureText gives, its NUL included: an archive's error
// text holds 63 characters.
constexpr std::size_t kHttpFailureTextSize = 64;

// A short text of failure, of static storage (archives keep pointers to
// their error texts): "the server answered with status 404" for a status.
const char* HttpFailureText(const HttpFailure& failure);

}  // namespace kestrel::remote
