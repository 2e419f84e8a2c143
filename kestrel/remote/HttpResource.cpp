/*
 * Recognises http and https addresses and opens one with a probe: a transfer given no identity
 * fetches the head of the file, and what it learnt is stored for later reads to be checked
 * against. The caller gets a resource only once all of this is filled in.
 */
#include <kestrel/remote/HttpResource.hpp>

#include <new>
#include <vector>

namespace kestrel::remote {

namespace {

// The prefix must be in lower case, as only the letters of text are folded.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) {
            return false;
        }
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

constexpr char kHttp[] = "http://";
constexpr char kHttps[] = "https://";

std::size_t SchemeLength(const std::string& text)
{
    if (StartsWithNoCase(text, kHttp)) {
        return sizeof kHttp - 1;
    }
    if (StartsWithNoCase(text, kHttps)) {
        return sizeof kHttps - 1;
    }
    return 0;
}

}  // namespace

bool HttpResource::IsRemoteAddress(const std::string& text)
{
    const std::size_t scheme = SchemeLength(text);
    return scheme != 0 && text.size() > scheme && text[scheme] != '/';
}

std::unique_ptr<HttpResource> HttpResource::Open(const std::string& url, const HttpOptions& options,
                                                 HttpFailure* failure)
{
    *failure = {};
    if (!IsRemoteAddress(url)) {
        *failure = {HttpFailureKind::BadAddress, 0};
        return nullptr;
    }
    std::unique_ptr<HttpResource> resource(new (std::nothrow) HttpResource(options));
    if (resource == nullptr) {
        *failure = {HttpFailureKind::NoMemory, 0};
        return nullptr;
    }
    // Declared after resource and so destroyed before it on the early returns, as it refers to the
    // resource's pool.
    RangeTransfer probe(resource->pool_);
    const bool started = probe.Start(url, 0, kHeadBytes, nullptr);
    if (started) {
        // Pull gives 0 at the end and on a failure alike, so the failure is checked after the
        // loop.
        while (probe.Pull(resource->head_, kHeadBytes) > 0) {
        }
    }
    if (!started || probe.Failure()) {
        *failure = probe.Failure() ? probe.Failure() : HttpFailure{HttpFailureKind::NoMemory, 0};
        return nullptr;
    }
    try {
        resource->identity_ = probe.Learnt();
        resource->url_ = probe.EffectiveUrl().empty() ? url : probe.EffectiveUrl();
    } catch (const std::bad_alloc&) {
        *failure = {HttpFailureKind::NoMemory, 0};
        return nullptr;
    }
    probe.Stop(0);
    return resource;
}

}  // namespace kestrel::remote
