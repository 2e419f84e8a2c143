#pragma once

#include <kestrel/archive/SparseMap.hpp>

#include <fl/filesystem/detail/positioned_filebuf.hpp>

#include <cstddef>
#include <cstdint>
#include <streambuf>

namespace kestrel::tar {

// The sources of a member's bytes for the byte and line reads: what stands at
// the archive stream's position, with the holes of a sparse member as zeros.

using Traits = std::streambuf::traits_type;

// The archive file's buffer while the scan runs. The scan reads on through
// the buffer wherever the next header lies inside it, so over archives of
// small members a large buffer makes far fewer system calls. Member reads,
// which stop at their member's end, need no more than the usual size.
class ScanBuffer {
public:
    static constexpr std::size_t kSize = std::size_t{256} * 1024;
    using File = fl::filesystem::detail::positioned_filebuf;

    explicit ScanBuffer(File& file) : file_(file) { file_.set_buffer_size(kSize); }
    ~ScanBuffer() { file_.set_buffer_size(File::kBufferSize); }
    ScanBuffer(const ScanBuffer&) = delete;
    ScanBuffer& operator=(const ScanBuffer&) = delete;

private:
    File& file_;
};

// The bytes of a plain member, straight from the archive stream.
class StoredBytes {
public:
    explicit StoredBytes(std::streambuf& source) : source_(source) {}
    Traits::int_type Bump() { return source_.sbumpc(); }
    Traits::int_type Peek() { return source_.sgetc(); }

private:
    std::streambuf& source_;
};

// The bytes of a member with holes from logical position pos on: its data
// regions from the archive stream, which stands at pos's stored byte, and its
// holes as zeros. Only positions below the member's length may be taken.
class SparseBytes {
public:
    SparseBytes(std::streambuf& source, const SparseMap& map, std::uint64_t pos)
        : source_(source), map_(map), pos_(pos)
    {
    }
    Traits::int_type Bump()
    {
        const bool data = InData();
        ++pos_;
        return data ? source_.sbumpc() : Traits::to_int_type('\0');
    }
    Traits::int_type Peek() { return InData() ? source_.sgetc() : Traits::to_int_type('\0'); }

private:
    bool InData() const { return map_.Find(pos_).isData; }

    std::streambuf& source_;
    const SparseMap& map_;
    std::uint64_t pos_;
};

}  // namespace kestrel::tar
