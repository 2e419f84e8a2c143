#pragma once

#include <kestrel/archive/TarLayout.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::tar {

// The reading of the fields of one 512-byte header block, which it does not
// own: the scan reads headers where they lie in its buffer. Every read is
// bounded by the field's width, whatever bytes the block holds.
class TarHeader {
public:
    // Reads the kBlockSize bytes at block, which must stay as they are while
    // this header is read.
    explicit TarHeader(const char* block) : bytes_(block) {}

    const char* data() const { return bytes_; }

    char Typeflag() const { return bytes_[kTypeflagField.offset]; }
    // Regular files, and contiguous files, which are read as regular ones.
    bool IsRegular() const
    {
        return Typeflag() == kTypeRegular || Typeflag() == kTypeRegularOld || Typeflag() == kTypeContiguous;
    }
    // Links, devices, folders and FIFOs: their size is not used to skip data.
    bool IsDataless() const { return Typeflag() >= kTypeFirstDataless && Typeflag() <= kTypeLastDataless; }

    enum class Check { Zero, Sound, Damaged };
    // Zero for the all-zero blocks that end an archive; otherwise Sound when
    // the checksum field matches the sum of the block's bytes with the field
    // itself counted as spaces, the bytes taken as unsigned or, as some old
    // writers did, as signed. One pass over the block.
    Check Verify() const;

    // The size field, or kRejectedSize.
    std::int64_t Size() const;
    // A 12-byte number of the block at offset, read as the size field is.
    std::int64_t Number(std::size_t offset) const;

    // The name field: up to its first NUL, or all of its bytes.
    std::string_view Name() const;

    // For a POSIX ustar header with a non-empty prefix field, sets joined to
    // prefix + "/" + name and returns true.
    bool JoinPrefix(std::string& joined) const;

private:
    const char* Field(const tar::Field& field) const { return bytes_ + field.offset; }
    bool HasUstarMagic() const;
    std::uint32_t UnsignedSum() const;
    std::int64_t HighBytes(std::size_t offset, std::size_t count) const;

    const char* bytes_;
};

}  // namespace kestrel::tar
