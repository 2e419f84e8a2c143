#pragma once

#include <kestrel/export.hpp>
#include <kestrel/archive/MCLT_LibFileTable.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>

#include <fl/filesystem/basic_ifstream.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

// One tar archive read in place. Open indexes every regular member by name in
// a single forward pass over the header blocks; members are then read through
// numbered descriptors that all share the one archive stream, which is moved
// only when reading switches descriptors. Failures are reported by results
// and by one error text, read with GetLastError, that stays until the next
// failure. One thread at a time.
class KESTREL_EXPORT MCTT_TarFile {
public:
    static constexpr std::size_t kErrorMsgSize = 64;
    // Whence values of lfseek.
    static constexpr std::int32_t kSeekFromStart = 0;
    static constexpr std::int32_t kSeekFromCurrent = 1;
    static constexpr std::int32_t kSeekBackFromEnd = 2;
    // What lfgetc gives when no byte comes.
    static constexpr std::int32_t kEndOfMember = -1;

    MCTT_TarFile();
    ~MCTT_TarFile();
    MCTT_TarFile(const MCTT_TarFile&) = delete;
    MCTT_TarFile& operator=(const MCTT_TarFile&) = delete;

    // Opens the archive file and builds the index: 0, or -1 when the archive
    // is already open or the file cannot be opened (a folder included). Any
    // readable file opens; one that is no tar archive gives whatever its
    // blocks make.
    //
    // Besides regular entries under their 99-byte names, the index takes GNU
    // long names, pax "path" and "size" records and ustar name prefixes into
    // the entry that follows them. The data of every entry type except links,
    // devices, folders and FIFOs is passed over by its size. The scan ends,
    // keeping what it indexed, at the end of the file, at a short block or at
    // a size that does not parse. A member of 2 GiB or more (octal, base-256
    // or pax size) is passed over and left out, since lengths are 32-bit.
    std::int32_t Open(const kestrel::path& path);
    // Closes the file and empties the index; always 0. Open descriptors stay
    // open in the table, and reads through them report a closed archive.
    std::int32_t Close();
    // The last error text, or null when no operation has failed yet.
    const char* GetLastError();
    // Fills names with the names directly inside folder (member names, and
    // the names of subfolders that hold members); the count, or -1 when the
    // archive is closed or nothing is there.
    std::int32_t ListTarDir(const kestrel::ustring& folder, std::set<kestrel::ustring>& names);

    // A new descriptor on the named member (backslashes are taken as forward
    // slashes; the archive's own path, one separator and the member name also
    // serve), or 0. Modes beginning with 'w' or 'a' are refused.
    std::int32_t lfopen(const kestrel::ustring& name, const char* mode);
    // 0, or -1 when the archive is closed or the descriptor is not open.
    std::int32_t lfclose(std::int32_t id);
    // Reads whole items of size bytes, at most count, and returns how many;
    // a final partial item is left unread. Items of size 0 read nothing and
    // all count (count is returned) unless the member is at its end. When the
    // archive file ends inside the member, only the items really read are
    // counted, and the position moves by the bytes really read.
    std::uint64_t lfread(void* buffer, std::uint64_t size, std::uint64_t count, std::int32_t id);
    // Whence 0 from the start, 1 from the current position, 2 back from the
    // end; any other value counts from the start. 0, or 1 when the archive is
    // closed, the descriptor is not open (no error text is set for it) or the
    // target is at or beyond the member's length (so the end itself is
    // refused, and every target in an empty member).
    std::int32_t lfseek(std::int32_t id, std::uint64_t offset, std::int32_t whence);
    // The position; 0 when the archive is closed, all-ones for a descriptor that is not open.
    std::uint64_t lftell(std::int32_t id);
    // 1 at the end (or for a descriptor that is not open), 0 before it, -1 when the archive is closed.
    std::int32_t lfeof(std::int32_t id);
    // The next byte, 0 to 255, or -1 at the end, for a descriptor that is not
    // open and when the archive is closed. The position moves by one even
    // when the archive file ends inside the member and no byte comes.
    std::int32_t lfgetc(std::int32_t id);
    std::int32_t lgetc(std::int32_t id);
    // Reads one line into buffer, at most size - 1 bytes and a NUL; the line
    // feed is consumed, not stored. Returns buffer, or null at the end of the
    // member, on a closed archive or descriptor, and when the line does not
    // fit: then the part that fit is stored and the next call goes on with
    // the rest. A last line without a line feed is returned as a line.
    char* lfgets(char* buffer, std::uint64_t size, std::int32_t id);
    // The member's length, or -1 when the archive or the descriptor is not open.
    std::int32_t lgetlength(std::int32_t id);
    // Clears the archive stream's error state, for every descriptor at once.
    void lclearerr();
    std::int16_t NumFilesOpen();

private:
    using Extent = std::pair<std::uint64_t, std::uint64_t>;

    bool IsOpen() const;
    void SetErrorMsg(const char* message);
    void ScanTarFile();
    void PathConvert(kestrel::ustring& key, const char* name);
    bool XFindLibFile(const kestrel::ustring& key, std::uint64_t* start, std::uint64_t* end);
    bool FindLibFile(kestrel::ustring name, std::uint64_t* start, std::uint64_t* end);
    void PrepareForRead(std::int32_t id);
    void SeekArchive(std::uint64_t offset);
    std::uint64_t ReadLine(char* buffer, std::uint64_t limit, std::uint64_t remaining, bool& complete);

    fl::filesystem::basic_ifstream<char> archiveStream;
    std::int32_t currentDesc = -1;
    std::map<kestrel::ustring, Extent> memberIndex;
    kestrel::path archivePath;
    char errorMsg[kErrorMsgSize] = {};
    MCLT_LibFileTable descTable;
};
