#pragma once

#include <zlib.h>

#include <cstddef>
#include <memory>

struct inflate_state;

namespace kestrel::streams {

// Which library inflates: zlib everywhere, ISA-L where the build has it
// (KESTREL_ISAL), which inflates about twice as fast and checks the same
// header, CRC-32 and length.
enum class InflateEngine { Zlib, Isal };

// One gzip member inflated at a time, header and trailer checked, through
// either engine. Each stops exactly at the end of the member's trailer, so
// the input after it is the caller's to look at. A member zlib began can go
// on through ISA-L from a block boundary.
class MemberInflater {
public:
    enum class Result { Ok, End, Damaged, NoMemory };

    // The fastest engine the build has.
    static InflateEngine Fastest();

    explicit MemberInflater(InflateEngine engine);
    ~MemberInflater();
    MemberInflater(const MemberInflater&) = delete;
    MemberInflater& operator=(const MemberInflater&) = delete;

    InflateEngine Engine() const { return engine_; }
    // Whether a member was ever started.
    bool Live() const { return live_; }
    // The engine the next Start uses; a member under way is dropped.
    void UseEngine(InflateEngine engine);
    // Starts a new member, its header first; false when there is no memory.
    bool Start();
    // Inflates from in into out, moving both on. End: the member's trailer
    // was read and checked.
    Result Inflate(const unsigned char*& in, std::size_t& inSize, unsigned char*& out, std::size_t& outSize);
    // This state becomes a copy of the other's, engine and all; false when
    // there is no memory.
    bool CopyFrom(const MemberInflater& other);

    // zlib only: whether the last Inflate stopped right after a deflate block
    // that is not the member's last, which is where ISA-L can take over;
    // from now on each Inflate stops at such a boundary.
    bool AtBlockBoundary() const;
    void StopAtBlocks() { stopAtBlocks_ = true; }
    // zlib only: the bits of the last byte taken that are not used yet.
    unsigned UnusedBits() const;
    // From such a boundary the member goes on through ISA-L, which checks the
    // trailer against the CRC and length of the whole member. lastByte is
    // the input byte zlib took last, whose high bits may still be unread.
    // False when ISA-L is not built in or there is no memory.
    bool ContinueThroughIsal(unsigned char lastByte);

private:
    Result InflateZlib(const unsigned char*& in, std::size_t& inSize, unsigned char*& out, std::size_t& outSize);
    Result InflateIsal(const unsigned char*& in, std::size_t& inSize, unsigned char*& out, std::size_t& outSize);
    bool MakeIsalState();
    void EndZlib();

    InflateEngine engine_;
    bool live_ = false;
    bool stopAtBlocks_ = false;
    z_stream z_{};
    std::unique_ptr<inflate_state> isal_;
};

}  // namespace kestrel::streams
