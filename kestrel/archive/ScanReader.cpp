/*
 * Reads an archive forward through one cursor and one large buffer. position_ is the offset of the
 * next byte to give, and the held_ bytes at next_ are those from that offset on, so the three must
 * move together. Cursor reads go through ReadThrough, which also tracks how far the bytes reach.
 */
#include <kestrel/archive/ScanReader.hpp>

#include <algorithm>
#include <cstring>

namespace kestrel::tar {

ScanReader::ScanReader(const archive::ArchiveBytes& bytes, archive::ByteCursor& cursor)
    : bytes_(bytes), cursor_(cursor), buffer_(new char[kBufferSize])
{
    // The scan reads the whole archive in order: a remote one in one request.
    if (bytes.Length() != archive::ArchiveBytes::kUnknownLength) {
        cursor_.WillRead(0, bytes.Length());
    }
}

std::uint64_t ScanReader::Length() const
{
    const std::uint64_t known = bytes_.Length();
    return known != archive::ArchiveBytes::kUnknownLength ? known : reached_;
}

std::size_t ScanReader::ReadThrough(char* to, std::size_t n)
{
    const std::size_t got = cursor_.ReadAt(position_, to, n);
    position_ += got;
    if (!ended_) {
        // A read after a skip beyond the end gives nothing, and the position skipped to must not
        // count as reached.
        if (got > 0) {
            reached_ = std::max(reached_, position_);
        }
        ended_ = got < n;
    }
    return got;
}

bool ScanReader::Fill()
{
    if (!buffer_) {
        return false;
    }
    const std::uint64_t at = position_;
    const std::size_t got = ReadThrough(buffer_.get(), kBufferSize);
    // The bytes are only buffered, not yet given, so the position goes back.
    position_ = at;
    next_ = buffer_.get();
    held_ = got;
    return got > 0;
}

std::size_t ScanReader::Read(char* to, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        if (held_ > 0) {
            const std::size_t take = std::min(held_, n - done);
            std::memcpy(to + done, next_, take);
            next_ += take;
            held_ -= take;
            position_ += take;
            done += take;
        } else if (n - done >= kBufferSize) {
            // The buffer is empty here, so a large remainder goes straight to its target without a
            // second copy.
            const std::size_t wanted = n - done;
            const std::size_t got = ReadThrough(to + done, wanted);
            done += got;
            if (got < wanted) {
                break;
            }
        } else if (!Fill()) {
            break;
        }
    }
    return done;
}

const char* ScanReader::Take(std::size_t n, char* spare)
{
    if (held_ == 0 && n <= kBufferSize) {
        Fill();
    }
    if (held_ >= n) {
        const char* at = next_;
        next_ += n;
        held_ -= n;
        position_ += n;
        return at;
    }
    // A block crossing the buffer's end is pieced together in spare; if it comes short, the bytes
    // had are still passed over.
    return Read(spare, n) == n ? spare : nullptr;
}

void ScanReader::Release()
{
    buffer_.reset();
    next_ = nullptr;
    held_ = 0;
}

void ScanReader::Skip(std::uint64_t count)
{
    if (count <= held_) {
        next_ += count;
        held_ -= static_cast<std::size_t>(count);
    } else {
        held_ = 0;
    }
    // May run past the end; the cursor learns of it only at the next read.
    position_ += count;
}

}  // namespace kestrel::tar
