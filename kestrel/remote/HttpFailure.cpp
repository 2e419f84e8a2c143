/*
 * Turns a failure into a short text that stays valid for the whole run: a literal for most kinds,
 * and for Status an entry of a table that is filled once with one text per code.
 */
#include <kestrel/remote/HttpFailure.hpp>

#include <cstdio>
#include <mutex>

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
    // Null sends HttpFailureText on to StatusText, since this text needs the number.
    case HttpFailureKind::Status: return nullptr;
    case HttpFailureKind::RangesRefused: return "the server refuses range requests";
    case HttpFailureKind::BadResponse: return "the server's answer has no usable range";
    case HttpFailureKind::Changed: return "the archive changed on the server";
    case HttpFailureKind::Transfer: return "the connection broke off";
    case HttpFailureKind::NoMemory: return "out of memory";
    }
    return "unknown remote failure";
}

// HTTP statuses have three digits.
constexpr long kStatusLimit = 1000;

const char* StatusText(long status)
{
    // Filled under call_once and not written again, so threads may read it without a lock and
    // callers may keep pointers into it.
    static char texts[kStatusLimit][kHttpFailureTextSize];
    static std::once_flag once;
    std::call_once(once, [] {
        for (long code = 0; code < kStatusLimit; ++code) {
            // The longest text, for 999, takes 36 bytes with its NUL, so none is cut.
            std::snprintf(texts[code], kHttpFailureTextSize, "the server answered with status %ld", code);
        }
    });
    // The bounds check keeps a negative or four-digit status from indexing outside the table.
    return status >= 0 && status < kStatusLimit ? texts[status] : "the server answered with an unknown status";
}

}  // namespace

const char* HttpFailureText(const HttpFailure& failure)
{
    const char* fixed = FixedText(failure.kind);
    return fixed != nullptr ? fixed : StatusText(failure.status);
}

}  // namespace kestrel::remote
