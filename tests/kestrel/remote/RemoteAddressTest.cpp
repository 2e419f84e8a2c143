/*
 * Checks how UTF-16 text typed or passed as a file address is told from a local path and turned
 * into a request URL. Both functions are run over tables of inputs, with no server involved. A
 * build without KESTREL_REMOTE adds a test that opening a remote file is refused.
 */
#include <kestrel/remote/HttpResource.hpp>
#include <kestrel/remote/RemoteAddress.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using kestrel::remote::HttpFailure;
using kestrel::remote::HttpFailureKind;
using kestrel::remote::IsRemoteAddress;
using kestrel::remote::UrlOfAddress;

TEST(RemoteAddressTest, OnlyHttpAndHttpsWithAHostAreRemote)
{
    struct Case {
        std::u16string text;
        bool remote;
    };
    // The scheme may be in either case but must start the text, be followed by two slashes or
    // backslashes, and have a host after them.
    const Case cases[] = {
        {u"http://127.0.0.1/pack.tar", true},
        {u"HTTPS://127.0.0.1:8443/a/pack.tar", true},
        {u"http:\\\\127.0.0.1\\pack.tar", true},  // a Windows native form
        {u"http:///pack.tar", false},
        {u"http:/127.0.0.1/pack.tar", false},
        {u"ftp://127.0.0.1/pack.tar", false},
        {u"/srv/http://pack.tar", false},
        {u"C:\\data\\pack.tar", false},
        {u"http://", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsRemoteAddress(c.text), c.remote) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(RemoteAddressTest, UrlsAreUtf8WithUnsafeBytesInPercentForm)
{
    struct Case {
        std::u16string text;
        const char* url;
    };
    // The emoji is a surrogate pair in UTF-16 and must become one four-byte sequence, F0 9F 98 80.
    // The last case holds an escape already: %2F stays as it is and does not become %252F.
    const Case cases[] = {
        {u"http://127.0.0.1/a/pack.tar", "http://127.0.0.1/a/pack.tar"},
        {u"http:\\\\127.0.0.1\\a\\pack.tar", "http://127.0.0.1/a/pack.tar"},
        {u"http://127.0.0.1/my pack.tar", "http://127.0.0.1/my%20pack.tar"},
        {u"http://127.0.0.1/caf\u00e9.tar", "http://127.0.0.1/caf%C3%A9.tar"},
        {u"http://127.0.0.1/\U0001F600.tar", "http://127.0.0.1/%F0%9F%98%80.tar"},
        {u"http://127.0.0.1/a.tar?sig=x%2Fy&t=1", "http://127.0.0.1/a.tar?sig=x%2Fy&t=1"},
    };
    for (const Case& c : cases) {
        std::string url;
        ASSERT_TRUE(UrlOfAddress(c.text, &url)) << c.url;
        EXPECT_EQ(url, c.url);
    }
    std::string url = "unchanged";
    // A lone surrogate has no UTF-8 form, so the conversion must fail. It is appended as a number
    // because a string literal may not name one.
    EXPECT_FALSE(UrlOfAddress(std::u16string(u"http://127.0.0.1/") + char16_t(0xD800) + u".tar", &url));
    EXPECT_FALSE(UrlOfAddress(u"/local/pack.tar", &url));
    // Covers both calls above: a failed conversion leaves the output as it was.
    EXPECT_EQ(url, "unchanged");
}

#ifndef KESTREL_REMOTE
// Builds without the HTTP client say so for every remote address.
TEST(RemoteAddressTest, ABuildWithoutTheClientRefusesRemoteFiles)
{
    HttpFailure failure;
    EXPECT_EQ(kestrel::remote::HttpResource::Open("http://127.0.0.1:1/pack.tar", {}, &failure), nullptr);
    // Unsupported, not Connect: the refusal must not depend on whether the address can be reached.
    EXPECT_EQ(failure.kind, HttpFailureKind::Unsupported);
}
#endif

}  // namespace
