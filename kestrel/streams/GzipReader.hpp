#pragma once

#include <kestrel/streams/MemberInflater.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kestrel::streams {

// Why a read of gzip data failed.
enum class GzipFailure { None, CutShort, Damaged, ReadError, NoMemory };

// gzip data read from a C file through zlib's inflate, member after member,
// as zlib's gzread reads it: data that does not start with the gzip magic
// bytes is passed through unchanged, and after a member, bytes that do not
// start another are ignored. Unlike gzread, which trusts inflate to leave an
// error when the input runs out and misses a cut inside the 8-byte trailer
// when the data before it fills its buffer exactly, the reader calls a member
// whole only when inflate reached its end, CRC and length checked: anything
// else at the end of the file is a cut. Every byte inflate gave before a
// failure is delivered.
class GzipReader {
public:
    // The file is borrowed and read from where it stands.
    explicit GzipReader(std::FILE* file);
    ~GzipReader();
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Up to size bytes into out; fewer only at the end of the data or at a
    // failure, after which Ended is true.
    std::size_t Read(char* out, std::size_t size);
    bool Ended() const { return ended_; }
    GzipFailure Failure() const { return failure_; }
    // Whether the data is gzip rather than passed through; looks at the
    // first bytes when nothing has been read yet.
    bool Compressed();
    // The uncompressed bytes delivered so far.
    std::uint64_t Position() const { return position_; }
    // The uncompressed length of the whole data, learnt by inflating a copy
    // of the state from here on (through ISA-L where built, from the next
    // deflate block on), so that the reads go on where they were and nothing
    // before is inflated again: -1 when the rest is damaged, cut
    // short or cannot be read. A file that cannot seek (a pipe) keeps the
    // compressed bytes the count read in memory, for the reads to take.
    std::int64_t Length();
    // Back to where the file stood when the reader was made; false when it
    // cannot seek there.
    bool Rewind();

private:
    enum class Stage { Start, InMember, BetweenMembers, PassThrough, Done };

    // Compressed bytes: a buffer filled from the file, or from bytes kept by
    // a count on a file that cannot seek; when recording, what is read from
    // the file is kept too.
    struct Input {
        std::FILE* file = nullptr;
        std::vector<unsigned char> buffer;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::vector<unsigned char> kept;
        std::size_t keptAt = 0;
        std::vector<unsigned char>* record = nullptr;
        bool fileFailed = false;

        std::size_t Size() const { return end - begin; }
        const unsigned char* Data() const { return buffer.data() + begin; }
        // Reads more when the buffer is empty; false when nothing came.
        bool Fill();
        // At least count bytes buffered, unless the file ends first.
        bool Hold(std::size_t count);
    };

    // One inflating state: the reader's own, or a count's copy of it. The
    // reads stay on zlib, so that damage gives exactly the bytes zlib gives
    // before it; a count, which delivers nothing, goes on through the
    // fastest engine from the first block boundary it meets.
    struct Decoder {
        MemberInflater inflater{InflateEngine::Zlib};
        Stage stage = Stage::Start;
        bool fasterAtNextBlock = false;
        bool CopyFrom(const Decoder& other);
        // Switches to the fastest engine now if no member is under way, else
        // at the member's next block boundary.
        void UseFastestEngine();
        void SwitchAtBoundary(const Input& input);
    };

    // Decodes up to size bytes into out from the state and input given;
    // fewer only when the data ends (failure None) or fails.
    static std::size_t Decode(Decoder& decoder, Input& input, unsigned char* out, std::size_t size,
                              GzipFailure& failure);
    static bool StartMember(Decoder& decoder, GzipFailure& failure);
    static std::size_t Inflate(Decoder& decoder, Input& input, unsigned char* out, std::size_t size,
                               GzipFailure& failure);
    static std::size_t PassThrough(Input& input, unsigned char* out, std::size_t size);
    std::int64_t CountFromHere();

    // Where the file stood at first; -1 when it cannot tell (a pipe).
    std::int64_t startAt_;
    Input input_;
    Decoder decoder_;
    std::uint64_t position_ = 0;
    bool ended_ = false;
    GzipFailure failure_ = GzipFailure::None;
    // The length once learnt, else kUnknown.
    static constexpr std::int64_t kUnknown = -1;
    std::int64_t length_ = kUnknown;
};

}  // namespace kestrel::streams
