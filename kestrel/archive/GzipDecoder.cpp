#include <kestrel/archive/GzipDecoder.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrel::archive {

namespace {

// zlib's windowBits: 15 with 16 added for the gzip wrapper, negated for raw deflate.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kRawWindowBits = -15;
// Bits of inflate's data_type after a Z_BLOCK stop.
constexpr int kUnusedBitsMask = 7;
constexpr int kLastBlockFlag = 64;
constexpr int kBlockBoundaryFlag = 128;
constexpr int kBitsPerByte = 8;
// The gzip trailer: CRC-32 and length, four bytes each.
constexpr std::size_t kTrailerSize = 8;
// Windows are deflated once, when the index is made, and inflated at every
// restart; level 6 makes them about a third smaller than level 1 for a few
// per cent more time in the scan.
constexpr int kWindowLevel = 6;
constexpr int kWindowMemLevel = 8;

// zlib counts in unsigned int; larger requests are served in parts.
uInt ZlibSize(std::size_t size) { return static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX)); }

#if defined(KESTREL_ISAL)
// KESTREL_ISAL=0 in the environment keeps every read on zlib, so that the
// tests reach that path too on builds with ISA-L.
bool IsalWanted()
{
    const char* choice = std::getenv("KESTREL_ISAL");
    return choice == nullptr || std::strcmp(choice, "0") != 0;
}
#endif

}  // namespace

GzipDecoder::GzipDecoder(const ArchiveBytes& file, std::vector<SeekPoint>* points) : StreamDecoder(points), input_(file)
{
}

GzipDecoder::~GzipDecoder()
{
    if (inflating_) {
        inflateEnd(&inflater_);
    }
    if (deflating_) {
        deflateEnd(&deflater_);
    }
}

bool GzipDecoder::StartInflate(int windowBits)
{
    raw_ = windowBits < 0;
    if (inflating_) {
        return inflateReset2(&inflater_, windowBits) == Z_OK;
    }
    inflater_ = z_stream{};
    inflating_ = inflateInit2(&inflater_, windowBits) == Z_OK;
    return inflating_;
}

// The point's first bits lie in the byte before it; the input goes on at the point.
bool GzipDecoder::TakeBitsByte(const SeekPoint& point, unsigned char& byte)
{
    byte = 0;
    if (point.bits == 0) {
        input_.SeekTo(point.compressedOffset);
        return true;
    }
    input_.SeekTo(point.compressedOffset - 1);
    return input_.Take(&byte, 1);
}

// Inflates the point's window into window_; length is what it holds.
bool GzipDecoder::InflateWindow(const SeekPoint& point, unsigned& length)
{
    try {
        window_.resize(SeekIndex::kMaxWindow);
    } catch (const std::bad_alloc&) {
        return false;
    }
    z_stream window{};
    if (inflateInit2(&window, kRawWindowBits) != Z_OK) {
        return false;
    }
    window.next_in = const_cast<Bytef*>(point.window.data());
    window.avail_in = ZlibSize(point.window.size());
    window.next_out = window_.data();
    window.avail_out = ZlibSize(window_.size());
    const int result = inflate(&window, Z_FINISH);
    length = ZlibSize(window_.size()) - window.avail_out;
    inflateEnd(&window);
    return result == Z_STREAM_END;
}

// Raw deflate from a point inside a member: ISA-L when the build has it and
// no index is being made, zlib otherwise.
bool GzipDecoder::StartRaw(const SeekPoint& point)
{
    unsigned length = 0;
    unsigned char byte = 0;
    if (!InflateWindow(point, length) || !TakeBitsByte(point, byte)) {
        return false;
    }
#if defined(KESTREL_ISAL)
    if (!Recording() && !zlibOnly_ && IsalWanted()) {
        if (isal_ == nullptr) {
            isal_.reset(new (std::nothrow) IsalInflater);
        }
        if (isal_ != nullptr && isal_->Ready() && isal_->Start(point.bits, byte, window_.data(), length)) {
            isalActive_ = raw_ = true;
            return true;
        }
    }
#endif
    if (!StartInflate(kRawWindowBits)) {
        return false;
    }
    if (point.bits > 0 && inflatePrime(&inflater_, point.bits, byte >> (kBitsPerByte - point.bits)) != Z_OK) {
        return false;
    }
    return inflateSetDictionary(&inflater_, window_.data(), length) == Z_OK;
}

bool GzipDecoder::Restart(const SeekPoint& point)
{
    stage_ = Stage::Failed;
    isalActive_ = false;
    if (!input_.Ready()) {
        return false;
    }
    position_ = memberStart_ = point.uncompressedOffset;
    if (point.window.empty()) {
        input_.SeekTo(point.compressedOffset);
        if (!StartInflate(kGzipWindowBits)) {
            return false;
        }
    } else if (!StartRaw(point)) {
        return false;
    }
    stage_ = Stage::InMember;
    return true;
}

bool GzipDecoder::FallBack()
{
#if defined(KESTREL_ISAL)
    if (isal_ != nullptr && !zlibOnly_) {
        zlibOnly_ = true;
        return true;
    }
#endif
    return false;
}

std::size_t GzipDecoder::Fail(DecodeStatus& status, std::uint64_t damageStart, std::size_t done)
{
    stage_ = Stage::Failed;
    status = DecodeStatus::Damaged;
    SetDamageStart(damageStart);
    return done;
}

// Raw deflate ends at the member's last block; the trailer's check is for
// the whole member, so it is passed over.
bool GzipDecoder::SkipTrailer()
{
    unsigned char trailer[kTrailerSize];
    return input_.Take(trailer, sizeof trailer);
}

bool GzipDecoder::DeflateWindow(const unsigned char* window, unsigned length, std::vector<unsigned char>& out)
{
    if (!deflating_) {
        deflater_ = z_stream{};
        deflating_ = deflateInit2(&deflater_, kWindowLevel, Z_DEFLATED, kRawWindowBits, kWindowMemLevel,
                                  Z_DEFAULT_STRATEGY) == Z_OK;
        if (!deflating_) {
            return false;
        }
    } else if (deflateReset(&deflater_) != Z_OK) {
        return false;
    }
    out.resize(deflateBound(&deflater_, length));
    deflater_.next_in = const_cast<Bytef*>(window);
    deflater_.avail_in = length;
    deflater_.next_out = out.data();
    deflater_.avail_out = ZlibSize(out.size());
    if (deflate(&deflater_, Z_FINISH) != Z_STREAM_END) {
        return false;
    }
    out.resize(out.size() - deflater_.avail_out);
    return true;
}

// At a block boundary inside a member, a span after the last point: the
// window inflate holds now is the dictionary a restart here needs.
void GzipDecoder::RecordWindowPoint()
{
    window_.resize(SeekIndex::kMaxWindow);
    uInt length = 0;
    if (inflateGetDictionary(&inflater_, window_.data(), &length) != Z_OK || length == 0) {
        return;
    }
    SeekPoint point;
    point.compressedOffset = input_.Offset();
    point.uncompressedOffset = position_;
    point.bits = static_cast<std::uint8_t>(inflater_.data_type & kUnusedBitsMask);
    if (DeflateWindow(window_.data(), length, point.window)) {
        Record(std::move(point));
    }
}

// One step of raw deflate through ISA-L; false when decoding stopped (status
// and the stage say why). At the deflate stream's end the bytes ISA-L read
// past it are given back and the member's trailer passed over.
bool GzipDecoder::DecodeIsal(unsigned char* out, std::size_t size, std::size_t& done, DecodeStatus& status)
{
#if defined(KESTREL_ISAL)
    const bool more = input_.Fill();
    const unsigned char* in = input_.Data();
    std::size_t inSize = input_.Size();
    unsigned char* next = out + done;
    std::size_t room = size - done;
    const IsalInflater::Result result = isal_->Inflate(in, inSize, next, room);
    input_.Consume(input_.Size() - inSize);
    const std::size_t produced = size - done - room;
    done += produced;
    position_ += produced;
    if (result == IsalInflater::Result::Error) {
        Fail(status, memberStart_, done);
        return false;
    }
    if (result == IsalInflater::Result::End) {
        input_.SeekTo(input_.Offset() - isal_->LeftOver());
        isalActive_ = false;
        if (!SkipTrailer()) {
            Fail(status, position_, done);
            return false;
        }
        stage_ = Stage::BetweenMembers;
        return true;
    }
    if (!more && produced == 0) {
        Fail(status, position_, done);
        return false;
    }
    return true;
#else
    static_cast<void>(out);
    static_cast<void>(size);
    Fail(status, position_, done);
    return false;
#endif
}

std::size_t GzipDecoder::Decode(unsigned char* out, std::size_t size, DecodeStatus& status)
{
    status = DecodeStatus::Ok;
    std::size_t done = 0;
    while (done < size) {
        if (stage_ == Stage::Failed) {
            return Fail(status, position_, done);
        }
        if (stage_ == Stage::BetweenMembers) {
            if (!input_.Fill()) {
                if (input_.Failed()) {
                    return Fail(status, position_, done);
                }
                status = DecodeStatus::End;
                return done;
            }
            if (!StartInflate(kGzipWindowBits)) {
                return Fail(status, position_, done);
            }
            memberStart_ = position_;
            SeekPoint start;
            start.compressedOffset = input_.Offset();
            start.uncompressedOffset = position_;
            Record(std::move(start));
            stage_ = Stage::InMember;
        }
        if (isalActive_) {
            if (!DecodeIsal(out, size, done, status)) {
                return done;
            }
            continue;
        }
        // With no input left, inflate may still hold output of what it read
        // (the rest of a match, the bits it holds): it is asked for that first.
        const bool more = input_.Fill();
        inflater_.next_in = const_cast<Bytef*>(input_.Data());
        inflater_.avail_in = ZlibSize(input_.Size());
        inflater_.next_out = out + done;
        inflater_.avail_out = ZlibSize(size - done);
        const uInt inBefore = inflater_.avail_in;
        const uInt outBefore = inflater_.avail_out;
        const int result = inflate(&inflater_, Recording() ? Z_BLOCK : Z_NO_FLUSH);
        input_.Consume(inBefore - inflater_.avail_in);
        const uInt produced = outBefore - inflater_.avail_out;
        done += produced;
        position_ += produced;
        if (!more && result != Z_STREAM_END && (produced == 0 || result != Z_OK)) {
            // Cut short inside a member: what came before the cut is exact.
            return Fail(status, position_, done);
        }
        if (result == Z_STREAM_END) {
            if (raw_ && !SkipTrailer()) {
                return Fail(status, position_, done);
            }
            stage_ = Stage::BetweenMembers;
        } else if (result != Z_OK) {
            // A format error or a failing CRC or length: the member is not
            // vouched for from its start.
            return Fail(status, memberStart_, done);
        } else if (Recording() && (inflater_.data_type & kBlockBoundaryFlag) != 0 &&
                   (inflater_.data_type & kLastBlockFlag) == 0 &&
                   position_ - LastRecorded() >= SeekIndex::kGzipSpan) {
            RecordWindowPoint();
        }
    }
    return done;
}

}  // namespace kestrel::archive
