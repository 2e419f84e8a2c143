#include <kestrel/streams/MemberInflater.hpp>

#include "GzipFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using kestrel::streams::InflateEngine;
using kestrel::streams::MemberInflater;

namespace {

// Input is fed in pieces that do not line up with deflate's blocks, so that
// boundaries fall inside a piece and inside a byte.
constexpr std::size_t kInputPiece = 1000;
constexpr std::size_t kOutputPiece = std::size_t{64} * 1024;
// A text of many deflate blocks.
constexpr std::size_t kTextSize = std::size_t{1} << 20;
// gzip's trailer: the CRC-32, then the length, 4 bytes each.
constexpr std::size_t kTrailerSize = 8;
constexpr std::size_t kLengthFieldSize = 4;
constexpr int kNever = -1;

struct Inflated {
    std::string bytes;
    MemberInflater::Result last = MemberInflater::Result::Ok;
    int boundaries = 0;    // block boundaries zlib stopped at
    bool switched = false;
};

// Inflates the member through zlib, going on through ISA-L from the
// boundary numbered switchAt (counted from 0; kNever: zlib to the end).
Inflated inflateMember(const std::string& member, int switchAt)
{
    Inflated result;
    MemberInflater inflater(InflateEngine::Zlib);
    EXPECT_TRUE(inflater.Start());
    inflater.StopAtBlocks();
    std::vector<unsigned char> out(kOutputPiece);
    const auto* bytes = reinterpret_cast<const unsigned char*>(member.data());
    std::size_t at = 0;
    for (std::size_t calls = 0; calls < member.size() + kTextSize; ++calls) {
        const unsigned char* in = bytes + at;
        std::size_t inSize = std::min(kInputPiece, member.size() - at);
        unsigned char* next = out.data();
        std::size_t room = out.size();
        result.last = inflater.Inflate(in, inSize, next, room);
        at = static_cast<std::size_t>(in - bytes);
        result.bytes.append(reinterpret_cast<const char*>(out.data()), out.size() - room);
        if (result.last != MemberInflater::Result::Ok) {
            break;
        }
        if (inflater.AtBlockBoundary()) {
            if (result.boundaries++ == switchAt) {
                result.switched = inflater.ContinueThroughIsal(at > 0 ? bytes[at - 1] : 0);
                EXPECT_TRUE(result.switched);
                EXPECT_EQ(inflater.Engine(), InflateEngine::Isal);
            }
        }
        if (at == member.size() && room == out.size()) {
            break;  // nothing more came: the member is cut
        }
    }
    return result;
}

std::string flipped(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

// A member zlib began goes on through ISA-L from a block boundary: the same
// bytes, and a trailer checked against the CRC and length of the whole
// member, the part zlib inflated included.
TEST(MemberInflater, ZlibHandsAMemberToIsalAtABlockBoundary)
{
    if (MemberInflater::Fastest() != InflateEngine::Isal) {
        GTEST_SKIP() << "this build has no ISA-L";
    }
    kestrel::testing::TempDir dir;
    const std::string text = kestrel::testing::sampleText(kTextSize);
    const std::string gz = kestrel::testing::gzipBytes(dir, text);
    const Inflated whole = inflateMember(gz, kNever);
    ASSERT_EQ(whole.last, MemberInflater::Result::End);
    ASSERT_TRUE(whole.bytes == text);
    ASSERT_GE(whole.boundaries, 3) << "the fixture needs several blocks";

    struct Case {
        const char* name;
        std::string member;
        MemberInflater::Result last;
    };
    const Case cases[] = {
        {"sound", gz, MemberInflater::Result::End},
        {"bad CRC", flipped(gz, gz.size() - kTrailerSize), MemberInflater::Result::Damaged},
        {"bad length", flipped(gz, gz.size() - kLengthFieldSize), MemberInflater::Result::Damaged},
        {"cut inside the trailer", gz.substr(0, gz.size() - kLengthFieldSize), MemberInflater::Result::Ok},
    };
    for (const Case& c : cases) {
        for (const int switchAt : {0, whole.boundaries / 2, whole.boundaries - 1}) {
            SCOPED_TRACE(std::string(c.name) + ", ISA-L from boundary " + std::to_string(switchAt));
            const Inflated got = inflateMember(c.member, switchAt);
            EXPECT_TRUE(got.switched);
            EXPECT_EQ(got.last, c.last);
            EXPECT_TRUE(got.bytes == text) << got.bytes.size() << " bytes of " << text.size();
        }
    }
}

// A copy goes on where the original stood and leaves it alone.
TEST(MemberInflater, ACopyInflatesTheRestOnItsOwn)
{
    kestrel::testing::TempDir dir;
    const std::string text = kestrel::testing::sampleText(kTextSize / 4);
    const std::string gz = kestrel::testing::gzipBytes(dir, text);
    for (const InflateEngine engine : {InflateEngine::Zlib, MemberInflater::Fastest()}) {
        MemberInflater original(engine);
        ASSERT_TRUE(original.Start());
        // One byte to spare, so that the end is reached with room left.
        std::vector<unsigned char> out(text.size() + 1);
        const auto* in = reinterpret_cast<const unsigned char*>(gz.data());
        std::size_t inSize = gz.size() / 2;
        unsigned char* next = out.data();
        std::size_t room = out.size();
        ASSERT_EQ(original.Inflate(in, inSize, next, room), MemberInflater::Result::Ok);
        const std::size_t firstOut = out.size() - room;
        const std::size_t firstIn = gz.size() / 2 - inSize;

        MemberInflater copy(InflateEngine::Zlib);
        ASSERT_TRUE(copy.CopyFrom(original));
        EXPECT_EQ(copy.Engine(), engine);
        for (MemberInflater* inflater : {&copy, &original}) {
            const auto* rest = reinterpret_cast<const unsigned char*>(gz.data()) + firstIn;
            std::size_t restSize = gz.size() - firstIn;
            unsigned char* restOut = out.data() + firstOut;
            std::size_t restRoom = out.size() - firstOut;
            EXPECT_EQ(inflater->Inflate(rest, restSize, restOut, restRoom), MemberInflater::Result::End);
            EXPECT_EQ(restRoom, 1u);
            EXPECT_TRUE(std::string(out.begin(), out.end() - 1) == text);
        }
    }
}

}  // namespace
