#pragma once

#include <kestrel/platform/path.hpp>

#include <zlib.h>

#include <cstdint>
#include <cstdio>

class MCTT_TarFile;

namespace kestrel::locate {

// What a stream attaches for a plain or gzip file.
struct FileSource {
    std::FILE* file = nullptr;
    // A gzip file opened to write.
    gzFile gzfile = nullptr;
    // A gzip file opened to read: the stream inflates the C file itself.
    bool gzipToRead = false;
};

// What a stream attaches for an archive member: the archive, borrowed from
// the archive table, and a descriptor of it.
struct MemberSource {
    MCTT_TarFile* archive = nullptr;
    std::int32_t descriptor = 0;
};

// Opens the file with the C fopen mode. A file whose extension is "gz"
// (case-sensitive) is marked gzipToRead when the mode reads ("r..."), and
// otherwise also gets a gzip handle, opened with the mode's first character
// over a duplicate of the C file's descriptor; the C file is kept beside it.
// Both are null when nothing opened: for a folder, a file that does not open,
// and a gzip file whose handle cannot be made (its C file is then closed).
FileSource OpenFile(const path& file, const char* mode);

// Opens the member an address names, with the mode as the archive takes it.
// The archive is null when the address holds no "#" or the archive cannot be
// opened or stored; the descriptor is 0 when the member does not open, and
// the archive's last error text then tells why.
MemberSource OpenMember(const path& address, const char* mode);

}  // namespace kestrel::locate
