#pragma once

#include <kestrel/archive/TarLayout.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace kestrel::tar {

// One 512-byte header block and the reading of its fields. Every read is
// bounded by the field's width, whatever bytes the block holds.
class TarHeader {
public:
    char* data() { return bytes_.data(); }

    char Typeflag() const { return bytes_[kTypeflagField.offset]; }
    bool IsRegular() const { return Typeflag() == kTypeRegular || Typeflag() == kTypeRegularOld; }
    // Links, devices, folders and FIFOs: their size is not used to skip data.
    bool IsDataless() const { return Typeflag() >= kTypeFirstDataless && Typeflag() <= kTypeLastDataless; }

    // The size field, or kRejectedSize.
    std::int64_t Size() const;

    // The name as an old-style header gives it: at most kPlainNameLength bytes,
    // NUL-terminated. Overwrites the byte after them, as the format rule says.
    const char* PlainName();

    // For a POSIX ustar header with a non-empty prefix field, sets joined to
    // prefix + "/" + name (the whole 100-byte name field) and returns true.
    bool JoinPrefix(std::string& joined) const;

private:
    const char* Field(const tar::Field& field) const { return bytes_.data() + field.offset; }
    bool HasUstarMagic() const;

    std::array<char, kBlockSize> bytes_{};
};

}  // namespace kestrel::tar
