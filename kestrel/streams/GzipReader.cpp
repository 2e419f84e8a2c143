#include <kestrel/streams/GzipReader.hpp>

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrel::streams {

namespace {

constexpr unsigned char kMagic[] = {0x1F, 0x8B};
// Compressed bytes read from the file at a time, and the block a count
// inflates into.
constexpr std::size_t kInputSize = std::size_t{64} * 1024;
constexpr std::size_t kCountBlock = std::size_t{64} * 1024;

// 64-bit positions, which long is not on Windows.
std::int64_t tellFile(std::FILE* file)
{
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

bool seekFile(std::FILE* file, std::int64_t offset)
{
#if defined(_WIN32)
    return _fseeki64(file, offset, SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool startsMember(const unsigned char* bytes) { return bytes[0] == kMagic[0] && bytes[1] == kMagic[1]; }

}  // namespace

bool GzipReader::Decoder::CopyFrom(const Decoder& other)
{
    stage = other.stage;
    return inflater.CopyFrom(other.inflater);
}

void GzipReader::Decoder::UseFastestEngine()
{
    if (MemberInflater::Fastest() == InflateEngine::Zlib) {
        return;
    }
    if (stage == Stage::InMember) {
        inflater.StopAtBlocks();
        fasterAtNextBlock = true;
    } else {
        inflater.UseEngine(MemberInflater::Fastest());
    }
}

// The high bits of the byte zlib took last may still be unread; when that
// byte is no longer in the buffer, the next boundary serves.
void GzipReader::Decoder::SwitchAtBoundary(const Input& input)
{
    if (!fasterAtNextBlock || !inflater.AtBlockBoundary()) {
        return;
    }
    const unsigned char lastByte = input.begin > 0 ? input.buffer[input.begin - 1] : 0;
    if (input.begin > 0 || inflater.UnusedBits() == 0) {
        fasterAtNextBlock = !inflater.ContinueThroughIsal(lastByte);
    }
}

bool GzipReader::Input::Fill()
{
    if (Size() != 0) {
        return true;
    }
    begin = end = 0;
    return Hold(1);
}

// Takes bytes a count kept first, then the file's.
bool GzipReader::Input::Hold(std::size_t count)
{
    if (Size() >= count) {
        return true;
    }
    std::memmove(buffer.data(), buffer.data() + begin, Size());
    end = Size();
    begin = 0;
    while (end < count) {
        const std::size_t room = buffer.size() - end;
        std::size_t got = 0;
        if (keptAt < kept.size()) {
            got = std::min(room, kept.size() - keptAt);
            std::memcpy(buffer.data() + end, kept.data() + keptAt, got);
            keptAt += got;
        } else {
            got = std::fread(buffer.data() + end, 1, room, file);
            if (record != nullptr) {
                record->insert(record->end(), buffer.data() + end, buffer.data() + end + got);
            }
            if (got == 0) {
                fileFailed = std::ferror(file) != 0;
                break;
            }
        }
        end += got;
    }
    return Size() >= count;
}

GzipReader::GzipReader(std::FILE* file) : startAt_(tellFile(file))
{
    input_.file = file;
    input_.buffer.resize(kInputSize);
}

GzipReader::~GzipReader() = default;

bool GzipReader::StartMember(Decoder& decoder, GzipFailure& failure)
{
    if (!decoder.inflater.Start()) {
        failure = GzipFailure::NoMemory;
        return false;
    }
    decoder.stage = Stage::InMember;
    return true;
}

// A member ends only where inflate says so, its trailer checked; the input
// running out before that is a cut, wherever it falls.
std::size_t GzipReader::Inflate(Decoder& decoder, Input& input, unsigned char* out, std::size_t size,
                                GzipFailure& failure)
{
    std::size_t done = 0;
    while (done < size) {
        // At the end of the file inflate is still asked on: the bits it holds
        // may give more bytes, even the member's end.
        const bool more = input.Fill();
        const unsigned char* in = input.Data();
        std::size_t inSize = more ? input.Size() : 0;
        unsigned char* next = out + done;
        std::size_t room = size - done;
        const std::size_t inBefore = inSize;
        const std::size_t outBefore = room;
        const MemberInflater::Result result = decoder.inflater.Inflate(in, inSize, next, room);
        input.begin += inBefore - inSize;
        done += outBefore - room;
        if (result == MemberInflater::Result::End) {
            decoder.stage = Stage::BetweenMembers;
            return done;
        }
        if (result == MemberInflater::Result::NoMemory) {
            failure = GzipFailure::NoMemory;
            return done;
        }
        if (result == MemberInflater::Result::Damaged) {
            failure = GzipFailure::Damaged;
            return done;
        }
        decoder.SwitchAtBoundary(input);
        if (outBefore == room && inBefore == inSize) {
            // No input left: the file ended inside the member. With input and
            // room, inflate always moves on or says why not.
            if (more) {
                failure = GzipFailure::Damaged;
            } else {
                failure = input.fileFailed ? GzipFailure::ReadError : GzipFailure::CutShort;
            }
            return done;
        }
    }
    return done;
}

std::size_t GzipReader::PassThrough(Input& input, unsigned char* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size && input.Fill()) {
        const std::size_t part = std::min(size - done, input.Size());
        std::memcpy(out + done, input.Data(), part);
        input.begin += part;
        done += part;
    }
    return done;
}

std::size_t GzipReader::Decode(Decoder& decoder, Input& input, unsigned char* out, std::size_t size,
                               GzipFailure& failure)
{
    std::size_t done = 0;
    while (done < size && failure == GzipFailure::None) {
        switch (decoder.stage) {
        case Stage::Start:
            // One byte, or two that are not the magic ones, is data to pass through.
            if (!input.Hold(sizeof kMagic) && input.Size() == 0) {
                decoder.stage = Stage::Done;
            } else if (input.Size() >= sizeof kMagic && startsMember(input.Data())) {
                StartMember(decoder, failure);
            } else {
                decoder.stage = Stage::PassThrough;
            }
            break;
        case Stage::InMember:
            done += Inflate(decoder, input, out + done, size - done, failure);
            break;
        case Stage::BetweenMembers:
            // As gzread does, bytes after a member that do not start another
            // (zeros a tape block pads with, say) are passed over.
            if (input.Hold(sizeof kMagic) && startsMember(input.Data())) {
                StartMember(decoder, failure);
            } else {
                decoder.stage = Stage::Done;
            }
            break;
        case Stage::PassThrough: {
            const std::size_t got = PassThrough(input, out + done, size - done);
            done += got;
            if (got == 0) {
                decoder.stage = Stage::Done;
            }
            break;
        }
        case Stage::Done:
            return done;
        }
        // Data that ends because the file cannot be read is no clean end.
        if (decoder.stage == Stage::Done && input.fileFailed) {
            failure = GzipFailure::ReadError;
        }
    }
    return done;
}

std::size_t GzipReader::Read(char* out, std::size_t size)
{
    if (ended_) {
        return 0;
    }
    const std::size_t got = Decode(decoder_, input_, reinterpret_cast<unsigned char*>(out), size, failure_);
    position_ += got;
    if (got < size) {
        ended_ = true;
        if (failure_ == GzipFailure::None) {
            length_ = static_cast<std::int64_t>(position_);
        }
    }
    return got;
}

bool GzipReader::Compressed()
{
    if (decoder_.stage == Stage::Start && input_.Hold(sizeof kMagic)) {
        return startsMember(input_.Data());
    }
    return decoder_.stage == Stage::InMember || decoder_.stage == Stage::BetweenMembers ||
           (decoder_.stage == Stage::Done && decoder_.inflater.Live());
}

// A copy of the state inflates the rest into a scratch block, reading the file
// on from where the reader's own reads stand; then the file goes back there.
// A file that cannot seek hands what the count read to the reader instead.
std::int64_t GzipReader::CountFromHere()
{
    Decoder decoder;
    Input input;
    std::vector<unsigned char> scratch;
    std::vector<unsigned char> recorded;
    try {
        input = input_;
        scratch.resize(kCountBlock);
    } catch (const std::bad_alloc&) {
        return kUnknown;
    }
    if (!decoder.CopyFrom(decoder_)) {
        return kUnknown;
    }
    decoder.UseFastestEngine();
    const std::int64_t resumeAt = tellFile(input_.file);
    const bool seekable = resumeAt >= 0;
    if (!seekable) {
        input.record = &recorded;
    }
    GzipFailure failure = GzipFailure::None;
    std::uint64_t count = position_;
    for (std::size_t got = kCountBlock; got == kCountBlock;) {
        got = Decode(decoder, input, scratch.data(), kCountBlock, failure);
        count += got;
    }
    if (seekable) {
        std::clearerr(input_.file);
        if (!seekFile(input_.file, resumeAt)) {
            // The reads cannot go on where they were.
            failure_ = GzipFailure::ReadError;
            ended_ = true;
            return kUnknown;
        }
    } else {
        input_.kept.erase(input_.kept.begin(), input_.kept.begin() + static_cast<std::ptrdiff_t>(input_.keptAt));
        input_.keptAt = 0;
        input_.kept.insert(input_.kept.end(), recorded.begin(), recorded.end());
    }
    return failure == GzipFailure::None ? static_cast<std::int64_t>(count) : kUnknown;
}

std::int64_t GzipReader::Length()
{
    if (length_ != kUnknown) {
        return length_;
    }
    if (ended_) {
        return kUnknown;
    }
    length_ = CountFromHere();
    return length_;
}

bool GzipReader::Rewind()
{
    std::clearerr(input_.file);
    if (startAt_ < 0 || !seekFile(input_.file, startAt_)) {
        return false;
    }
    input_.begin = input_.end = 0;
    input_.kept.clear();
    input_.keptAt = 0;
    input_.fileFailed = false;
    decoder_.stage = Stage::Start;
    position_ = 0;
    ended_ = false;
    failure_ = GzipFailure::None;
    return true;
}

}  // namespace kestrel::streams
