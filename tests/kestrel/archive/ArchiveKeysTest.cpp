#include <kestrel/archive/ArchiveKeys.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using kestrel::tar::IsNormalKey;
using kestrel::tar::MemberKey;
using kestrel::tar::MemberKeyInto;
using kestrel::tar::NormalisedKey;

namespace {

using namespace std::string_view_literals;

// Names as headers and pax records give them: plain ASCII, every shape of
// empty and "." component, backslashes, an embedded NUL, and names that are
// not ASCII, valid UTF-8 or not.
const std::string_view kNames[] = {
    "lib/pkg000/module000000.m"sv,
    ""sv,
    "a"sv,
    "."sv,
    "./"sv,
    "/"sv,
    "./usr//bin/./x"sv,
    "/etc/hosts"sv,
    "a/"sv,
    "a/."sv,
    "a/./b"sv,
    "a/.b/.."sv,
    ".hidden"sv,
    "a//b"sv,
    "a/./"sv,
    ".."sv,
    "a/.."sv,
    "/./"sv,
    "x/.y/."sv,
    "x./y"sv,
    "win\\dir\\file.txt"sv,
    "mixed\\/\\/slashes"sv,
    "\\"sv,
    "cut\0after the nul"sv,
    "\0"sv,
    "caf\xC3\xA9/na\xC3\xAFve"sv,
    "latin1 \xE9t\xE9\\x"sv,
    "\xF0\x9F\x98\x80/./emoji"sv,
};

// The key a reused buffer is given must be the one MemberKey makes, whatever
// the buffer held before; a key is normal exactly when its normalised view is
// itself.
TEST(ArchiveKeys, KeysIntoAReusedBufferAreThoseMemberKeyMakes)
{
    kestrel::ustring key(300, u'x');
    for (const std::string_view name : kNames) {
        const std::string terminated(name);
        const kestrel::ustring expected = MemberKey(terminated.c_str());
        MemberKeyInto(name, key);
        EXPECT_EQ(key, expected) << "name " << terminated;
        EXPECT_EQ(IsNormalKey(expected), NormalisedKey(expected) == expected) << "name " << terminated;
    }
}

}  // namespace
