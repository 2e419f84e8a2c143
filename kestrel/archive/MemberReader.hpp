#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>
#include <kestrel/archive/ByteCursor.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>

namespace kestrel::tar {

class SparseMap;

// What one descriptor reads: its member's extent and map, its position, and
// its own cursor and buffer on the archive's bytes, so that descriptors read
// in parallel and none moves another. Used by one thread at a time, as its
// descriptor is.
//
// The buffer holds stored bytes of this member only: a fill stops at the
// member's stored end, so a small member costs no read of a whole buffer, and
// a read of at least the buffer's size, or one that reaches the member's end,
// that finds nothing buffered goes straight to the caller's memory. Bytes once read stay valid, since the
// archive's bytes never change while it is open: a seek within them reads
// nothing again.
class MemberReader {
public:
    using Traits = std::streambuf::traits_type;
    static constexpr std::size_t kBufferSize = 8192;

    MemberReader();
    ~MemberReader();
    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    // Starts on the member whose stored bytes begin at archive offset start
    // and whose logical length is length (with sparse, its holes as zeros),
    // at position 0. bytes must outlive the reading or a later Attach.
    void Start(const archive::ArchiveBytes& bytes, std::uint64_t start, std::uint64_t length,
               std::shared_ptr<const SparseMap> sparse);
    // Ends the reading: drops the map; cursor and buffer are kept for the next Start.
    void Finish();
    // Reads go on from bytes, which replace those the cursor was made on
    // (null: none); the position and extent stay.
    void Attach(const archive::ArchiveBytes* bytes);

    std::uint64_t Start() const { return start_; }
    std::uint64_t Length() const { return length_; }
    std::uint64_t Position() const { return pos_; }
    // Why the last read fell short, where the cursor knows more than that
    // the bytes cannot be had (a remote archive's cause); else null.
    const char* ShortfallText() const { return cursor_ ? cursor_->ShortfallText() : nullptr; }
    void SetPosition(std::uint64_t pos) { pos_ = pos; }

    // Copies n bytes from the position on, n at most what remains, and moves
    // past the bytes given; fewer than n only where the archive's bytes end
    // or cannot be had.
    std::uint64_t Read(char* to, std::uint64_t n);
    // The byte at the position, or eof when it cannot be had; the position
    // moves by one either way. The position must lie below the length.
    Traits::int_type Bump();
    // Reads one line as MCTT_TarFile::lfgets does, limit being at most one
    // more than the bytes that remain (so never past the member's end), and
    // moves past the bytes taken; complete says whether they make a line.
    void ReadLine(char* buffer, std::uint64_t limit, bool& complete);

private:
    // The byte at logical position pos (below the length), holes as zero.
    Traits::int_type ByteAt(std::uint64_t pos);
    // The stored byte at archive offset, through the buffer.
    Traits::int_type StoredByte(std::uint64_t offset);
    // Copies n stored bytes at archive offset; the count.
    std::size_t ReadStored(std::uint64_t offset, char* to, std::size_t n);
    // Fills the buffer from archive offset on, up to the stored end; false when nothing came.
    bool Fill(std::uint64_t offset);
    archive::ByteCursor* Cursor();
    // The cursor for a read at archive offset; the first read after Start
    // announces the stored bytes from there to the member's end.
    archive::ByteCursor* CursorAt(std::uint64_t offset);
    void Forget() { held_ = 0; }

    const archive::ArchiveBytes* bytes_ = nullptr;
    std::unique_ptr<archive::ByteCursor> cursor_;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
    // One past the member's last stored byte.
    std::uint64_t storedEnd_ = 0;
    // Whether the member's bytes are still to be announced to the cursor.
    bool announce_ = false;
    std::uint64_t pos_ = 0;
    std::shared_ptr<const SparseMap> sparse_;
    // Made at the first buffered read; while it cannot be had, the spare
    // array serves, in smaller steps.
    std::unique_ptr<char[]> buffer_;
    char spare_[64];
    // The archive offset of the buffer's first byte, and how many it holds.
    std::uint64_t bufferStart_ = 0;
    std::size_t held_ = 0;
};

}  // namespace kestrel::tar
