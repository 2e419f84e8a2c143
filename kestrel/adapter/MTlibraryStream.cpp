/*
 * Forwards reads, rewinds, opens and closes to one shared MCTT_iostream, after checking that it
 * exists, and keeps their outcomes in status_. The stream object is made once, at construction;
 * open and close only change what it has open.
 */
#include <kestrel/adapter/MTlibraryStream.hpp>

#include <kestrel/streams/MCTT_iostream.hpp>

#include <new>

// A DLL built by GCC exports a class's constants only where they are defined
// out of line, and programs that use one by reference import it.
#if defined(_WIN32)
constexpr int32_t MTlibraryStream::kSuccess;
constexpr int32_t MTlibraryStream::kFailure;
constexpr int32_t MTlibraryStream::kNoStream;
#endif

namespace {

constexpr std::size_t kByteElement = 1;

// The last owner of a stream closes it before destroying it.
void closeAndDestroy(MCTT_iostream* stream)
{
    if (stream != nullptr) {
        stream->io_fclose();
        delete stream;
    }
}

std::shared_ptr<MCTT_iostream> newStream()
{
    MCTT_iostream* stream = new (std::nothrow) MCTT_iostream();
    if (stream == nullptr) {
        return nullptr;
    }
    // If the shared count cannot be allocated, shared_ptr runs the deleter before throwing, so the
    // stream does not leak.
    return std::shared_ptr<MCTT_iostream>(stream, closeAndDestroy);
}

}  // namespace

MTlibraryStream::MTlibraryStream() : status_(kSuccess), stream_(newStream())
{
    // During construction the virtual call reaches this class's status, not a derived override.
    if (!stream_) {
        status(kNoStream);
    }
}

MTlibraryStream::~MTlibraryStream() = default;

int32_t MTlibraryStream::read(void* buffer, uint64_t length, uint64_t& delivered)
{
    if (!stream_) {
        // delivered keeps its old value here, so callers must check the status first.
        return status(kNoStream);
    }
    delivered = stream_->io_fread(buffer, kByteElement, static_cast<std::size_t>(length));
    // The error flag decides, not the count: 40 bytes delivered of 100 asked is still kSuccess
    // without an error.
    return status(stream_->io_ferror() ? kFailure : kSuccess);
}

int32_t MTlibraryStream::write(const void* /*data*/, uint64_t /*length*/, uint64_t& /*written*/)
{
    return status(kFailure);
}

int32_t MTlibraryStream::flush() { return status(stream_ ? kSuccess : kNoStream); }

// True without a stream, so a loop reading until eom ends.
bool MTlibraryStream::eom() const { return !stream_ || stream_->io_feof(); }

int32_t MTlibraryStream::copy(Mut::MTstream* /*target*/) { return status(kFailure); }

int32_t MTlibraryStream::status(int32_t value) { return status_ = value; }

int32_t MTlibraryStream::status() { return status_; }

int32_t MTlibraryStream::rewind()
{
    if (!stream_) {
        return status(kNoStream);
    }
    stream_->io_rewind();
    return status(kSuccess);
}

int32_t MTlibraryStream::open(const kestrel::path& file)
{
    if (!stream_) {
        return status(kNoStream);
    }
    return status(stream_->io_fopen(file, MCTT_iostream::kReadBinaryMode) == MCTT_iostream::kOpened ? kSuccess : kFailure);
}

int32_t MTlibraryStream::close()
{
    if (!stream_) {
        return status(kNoStream);
    }
    return status(stream_->io_fclose() == 0 ? kSuccess : kFailure);
}

uint64_t MTlibraryStream::length()
{
    if (!stream_) {
        return 0;
    }
    // Widening through int64_t turns -1 into 0xFFFFFFFFFFFFFFFF, which callers must rule out
    // before using the result as a size.
    return static_cast<uint64_t>(static_cast<int64_t>(stream_->io_flength()));
}
