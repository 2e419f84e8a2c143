#include <kestrel/archive/MemberReader.hpp>
#include <kestrel/archive/SparseMap.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kestrel::tar {

MemberReader::MemberReader() = default;
MemberReader::~MemberReader() = default;

void MemberReader::Start(const archive::ArchiveBytes& bytes, std::uint64_t start, std::uint64_t length,
                         std::shared_ptr<const SparseMap> sparse)
{
    if (bytes_ != &bytes) {
        Attach(&bytes);
    }
    start_ = start;
    length_ = length;
    pos_ = 0;
    sparse_ = std::move(sparse);
    storedEnd_ = start + (sparse_ ? sparse_->StoredBefore(length) : length);
    announce_ = true;
    Forget();
}

void MemberReader::Finish() { sparse_.reset(); }

void MemberReader::Attach(const archive::ArchiveBytes* bytes)
{
    cursor_.reset();
    bytes_ = bytes;
    Forget();
}

archive::ByteCursor* MemberReader::Cursor()
{
    if (!cursor_ && bytes_ != nullptr) {
        cursor_ = bytes_->NewCursor();
    }
    return cursor_.get();
}

archive::ByteCursor* MemberReader::CursorAt(std::uint64_t offset)
{
    archive::ByteCursor* cursor = Cursor();
    if (cursor != nullptr && announce_ && offset < storedEnd_) {
        cursor->WillRead(offset, storedEnd_ - offset);
        announce_ = false;
    }
    return cursor;
}

bool MemberReader::Fill(std::uint64_t offset)
{
    archive::ByteCursor* cursor = CursorAt(offset);
    if (cursor == nullptr || offset >= storedEnd_) {
        return false;
    }
    if (!buffer_) {
        // Exhaustion is no failure of the read: the spare array serves.
        try {
            buffer_.reset(new char[kBufferSize]);
        } catch (const std::bad_alloc&) {
        }
    }
    char* const into = buffer_ ? buffer_.get() : spare_;
    const std::size_t room = buffer_ ? kBufferSize : sizeof spare_;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, storedEnd_ - offset));
    bufferStart_ = offset;
    held_ = cursor->ReadAt(offset, into, wanted);
    return held_ > 0;
}

std::size_t MemberReader::ReadStored(std::uint64_t offset, char* to, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t at = offset + done;
        if (at >= bufferStart_ && at - bufferStart_ < held_) {
            const auto skip = static_cast<std::size_t>(at - bufferStart_);
            const std::size_t take = std::min(held_ - skip, n - done);
            std::memcpy(to + done, (buffer_ ? buffer_.get() : spare_) + skip, take);
            done += take;
        } else if (n - done >= kBufferSize || at + (n - done) >= storedEnd_) {
            // A read of the buffer's size, or of the member's last bytes,
            // goes straight to the caller's memory: one read either way, and
            // no copy through a buffer that another thread's descriptor may
            // have used last.
            archive::ByteCursor* cursor = CursorAt(at);
            const std::size_t got = cursor != nullptr ? cursor->ReadAt(at, to + done, n - done) : 0;
            done += got;
            break;
        } else if (!Fill(at)) {
            break;
        }
    }
    return done;
}

MemberReader::Traits::int_type MemberReader::StoredByte(std::uint64_t offset)
{
    if (!(offset >= bufferStart_ && offset - bufferStart_ < held_) && !Fill(offset)) {
        return Traits::eof();
    }
    const char* data = buffer_ ? buffer_.get() : spare_;
    return Traits::to_int_type(data[offset - bufferStart_]);
}

MemberReader::Traits::int_type MemberReader::ByteAt(std::uint64_t pos)
{
    if (!sparse_) {
        return StoredByte(start_ + pos);
    }
    const SparseMap::Span span = sparse_->Find(pos);
    return span.isData ? StoredByte(start_ + span.stored) : Traits::to_int_type('\0');
}

std::uint64_t MemberReader::Read(char* to, std::uint64_t n)
{
    if (!sparse_) {
        const std::size_t got = ReadStored(start_ + pos_, to, static_cast<std::size_t>(n));
        pos_ += got;
        return got;
    }
    std::uint64_t done = 0;
    while (done < n) {
        const SparseMap::Span span = sparse_->Find(pos_);
        const std::uint64_t part = std::min(span.length, n - done);
        std::uint64_t got = part;
        if (span.isData) {
            got = ReadStored(start_ + span.stored, to + done, static_cast<std::size_t>(part));
        } else {
            std::memset(to + done, 0, static_cast<std::size_t>(part));
        }
        pos_ += got;
        done += got;
        // A span of no bytes below the member's length would never end the loop.
        if (got < part || part == 0) {
            break;
        }
    }
    return done;
}

MemberReader::Traits::int_type MemberReader::Bump() { return ByteAt(pos_++); }

// At most limit - 1 bytes are stored and a NUL follows them when limit is at
// least 1. Reading stops after a line feed, which is taken but not stored.
// The bytes make a line when they end in a line feed, reach the member's end,
// or the archive's bytes end after at least one; a line that fills the
// buffer is whole only when a line feed comes right after it, which is then
// taken too.
void MemberReader::ReadLine(char* buffer, std::uint64_t limit, bool& complete)
{
    complete = false;
    if (limit == 0) {
        return;
    }
    const std::uint64_t remaining = length_ - pos_;
    std::uint64_t count = 0;
    std::uint64_t taken = 0;
    while (count + 1 < limit) {
        const Traits::int_type next = ByteAt(pos_ + taken);
        if (Traits::eq_int_type(next, Traits::eof())) {
            complete = count > 0;
            break;
        }
        ++taken;
        if (Traits::to_char_type(next) == '\n') {
            complete = true;
            break;
        }
        buffer[count++] = Traits::to_char_type(next);
    }
    buffer[count] = '\0';
    if (count + 1 >= limit) {
        if (taken == remaining) {
            complete = true;
        } else if (Traits::eq_int_type(ByteAt(pos_ + taken), Traits::to_int_type('\n'))) {
            ++taken;
            complete = true;
        }
    }
    pos_ += taken;
}

}  // namespace kestrel::tar
