#include <kestrel/archive/CompressedCursor.hpp>

#include <kestrel/archive/CompressedArchiveBytes.hpp>

#include <algorithm>
#include <new>

namespace kestrel::archive {

namespace {

// Bytes decoded at a time on the way to a read's offset.
constexpr std::size_t kDiscardSize = std::size_t{64} * 1024;

}  // namespace

CompressedCursor::CompressedCursor(const CompressedArchiveBytes& bytes, CompressedArchiveBytes* scan,
                                   std::unique_ptr<StreamDecoder> decoder)
    : bytes_(bytes), scan_(scan), decoder_(std::move(decoder))
{
}

// Decodes on from position_; on a short result, sets the shortfall, notes
// what the scan learns, and leaves the decoder to be restarted.
std::size_t CompressedCursor::Decode(unsigned char* out, std::size_t size)
{
    DecodeStatus status = DecodeStatus::Ok;
    const std::size_t got = decoder_->Decode(out, size, status);
    position_ += got;
    if (status == DecodeStatus::Ok) {
        return got;
    }
    ready_ = false;
    if (status == DecodeStatus::End) {
        shortfall_ = ByteShortfall::End;
        if (scan_ != nullptr) {
            scan_->NoteEnd(position_);
        }
    } else {
        shortfall_ = ByteShortfall::Damaged;
        if (scan_ != nullptr) {
            scan_->NoteDamage(decoder_->DamageStart());
        }
    }
    return got;
}

bool CompressedCursor::MoveTo(std::uint64_t offset)
{
    const SeekPoint& point = bytes_.PointAtOrBefore(offset);
    if (!ready_ || offset < position_ || point.uncompressedOffset > position_) {
        // The decoder may record into the list that holds point.
        const SeekPoint start = point;
        ready_ = decoder_->Restart(start);
        if (!ready_) {
            shortfall_ = ByteShortfall::Damaged;
            return false;
        }
        position_ = start.uncompressedOffset;
    }
    if (position_ < offset && discard_.size() < kDiscardSize) {
        try {
            discard_.resize(kDiscardSize);
        } catch (const std::bad_alloc&) {
            shortfall_ = ByteShortfall::Damaged;
            return false;
        }
    }
    while (position_ < offset) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(offset - position_, discard_.size()));
        if (Decode(discard_.data(), part) < part) {
            return false;
        }
    }
    return true;
}

std::size_t CompressedCursor::ReadFrom(std::uint64_t offset, unsigned char* out, std::size_t size)
{
    shortfall_ = ByteShortfall::None;
    return MoveTo(offset) ? Decode(out, size) : 0;
}

std::size_t CompressedCursor::ReadAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    shortfall_ = ByteShortfall::None;
    if (size == 0) {
        return 0;
    }
    const SeekIndex& index = bytes_.Index();
    if (offset >= index.damageOffset) {
        shortfall_ = ByteShortfall::Damaged;
        return 0;
    }
    if (index.uncompressedSize != SeekIndex::kUnknownSize && offset >= index.uncompressedSize) {
        shortfall_ = ByteShortfall::End;
        return 0;
    }
    // Bytes at or past the damage the scan found are not given, even where
    // this cursor could decode them.
    const bool clipped = index.damageOffset - offset < size;
    const std::size_t wanted = clipped ? static_cast<std::size_t>(index.damageOffset - offset) : size;
    std::size_t got = ReadFrom(offset, static_cast<unsigned char*>(buffer), wanted);
    if (shortfall_ == ByteShortfall::Damaged && offset + got < index.damageOffset && decoder_->FallBack()) {
        // The scan decoded further than this decoder did: the slower way
        // is taken from the point on.
        ready_ = false;
        got += ReadFrom(offset + got, static_cast<unsigned char*>(buffer) + got, wanted - got);
    }
    // The scan learns of a failing check at its unit's end, after some of
    // the unit's bytes may be in this very read: those are taken back.
    if (index.damageOffset - offset < got) {
        got = static_cast<std::size_t>(index.damageOffset - offset);
        shortfall_ = ByteShortfall::Damaged;
    } else if (got == wanted && clipped) {
        shortfall_ = ByteShortfall::Damaged;
    }
    return got;
}

}  // namespace kestrel::archive
