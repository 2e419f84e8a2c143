#pragma once

#include <kestrel/export.hpp>
#include <kestrel/archive/MCLT_LibFileTable.hpp>
#include <kestrel/archive/MCTT_TarKinds.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

namespace kestrel::tar {
class TarFileState;
}

// One tar archive read in place. Open indexes every regular member by name in
// a single forward pass over the header blocks; members are then read through
// numbered descriptors, each with its own position, buffer and positioned
// reads of the shared archive file. Failures are reported by results and by
// an error text, read with GetLastError, that stays until the next failure.
//
// Several threads may use one open archive at once, and in parallel: the
// index does not change between Open and Close, so lookups, listings and
// GetEntryKind take no lock, and descriptors read the file without moving
// each other. Opening and closing a descriptor take and give back its id by
// one atomic operation, without a lock. Each descriptor is read by one
// thread at a time, as the stream that holds it is. We chose that Open,
// Close and destruction must not race with any other use of the archive: an
// archive shared by threads is opened once before it is shared (the archive
// table does so) and closed by none of them, and a lock on every operation
// only to guard against a Close would take back the parallel reads.
class KESTREL_EXPORT MCTT_TarFile {
public:
    // Every error text, its NUL included, fits this many bytes.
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
    // Regular and contiguous files are indexed under their names (the name
    // field up to its first NUL or all 100 bytes); GNU long names, pax "path"
    // and "size" records and ustar name prefixes apply to the entry that
    // follows them, and are dropped at an all-zero block. A pax record whose
    // value is malformed is ignored, so the header's own field stands. GNU
    // sparse members (the old layout and pax 0.0, 0.1 and 1.0) are indexed
    // under their real names and lengths, and read with their holes as zero
    // bytes. A regular-typeflag entry whose name ends in "/" is an old-style
    // folder, not a member. The data of every entry type except links,
    // devices, folders and FIFOs is passed over by its size. Every header's
    // checksum is verified. The scan reads to the end of the file, through
    // end blocks, and stops early, keeping what it indexed, at a damaged
    // header or a cut; GetScanEnd says which. A member of 2 GiB or more is
    // passed over and left out, since lengths are 32-bit.
    //
    // A local file compressed by gzip, zstd or xz (known by its first bytes,
    // whatever its name) is read as the tar archive it decompresses to: the
    // scan decompresses it once and records seek points, from which every
    // descriptor later decodes on its own (see kestrel/archive/SeekIndex.hpp).
    // Offsets of GetScanEnd are then in the decompressed stream, and
    // compressed data that is damaged, cut or fails a check ends the scan as
    // Damaged. The Windows build reads gzip only.
    std::int32_t Open(const kestrel::path& path);
    // Closes the file and empties the index; always 0. Open descriptors stay
    // open in the table, and reads through them report a closed archive.
    // GetScanEnd then gives NotScanned.
    std::int32_t Close();
    // How the last scan ended and where; see MCTT_ScanEndKind.
    MCTT_ScanEnd GetScanEnd() const;
    // What name stands for, the name taken as lfopen takes it (backslashes
    // as forward slashes, or the archive's own path, one separator and the
    // name). An exact member key is a Member, and an exact key of another
    // entry (a trailing "/" ignored) has that entry's kind. Otherwise name is
    // a Folder when, in the normalised view that ListTarDir takes, it is the
    // top level ("", ".", "/", "./"), a folder entry, or a proper prefix of a
    // key at a component boundary: so "usr" is a Folder in an archive of
    // "./usr/bin/x", as it lists. Absent when the archive is not open.
    // Members are never found through the normalised view (see ListTarDir).
    MCTT_EntryKind GetEntryKind(const kestrel::ustring& name) const;
    // The text of the calling thread's last failure on this archive, or null
    // when none of its operations here has failed yet. Each thread has its
    // own: a failure on another thread neither replaces nor shows in it, so a
    // host that checks the text after a failed call reads that call's. The
    // text is a constant that stays valid for the program's life. A thread
    // keeps the texts of the last 64 archives it saw fail; an archive that
    // failed before those gives null on that thread again.
    const char* GetLastError();
    // Fills names with the names directly inside folder (member names, and
    // the names of subfolders that hold members); the count, or -1 when the
    // archive is closed or nothing is there.
    //
    // Listing works on a normalised view of each key, in which empty and "."
    // components are dropped: "./usr/bin/x", "usr//bin/x", "usr/./bin/x" and
    // "/usr/bin/x" all read as "usr/bin/x". folder is normalised the same way
    // after the path forms, so "", ".", "/" and "./" list the top level and
    // "a/./b" lists "a/b". A member is listed under folder when its view is
    // longer than folder's and begins with it and a slash (or folder is the
    // top level); the name is the first component of the rest. No listed name
    // is empty or ".", and listing each listed folder in turn reaches every
    // member of an archive made from "." (tar -C dir -cf x.tar .).
    //
    // The keys themselves stay as the archive wrote them, and lfopen finds
    // members by exact key only, as GNU tar extracts them: a member stored as
    // "./usr/bin/x" is listed as "x" in "usr" and opened as "./usr/bin/x".
    //
    // When every key is its own normalised view (most archives), listing is
    // one range of the sorted keys; otherwise it is a range of a second index
    // of the normalised views, made once by the scan.
    std::int32_t ListTarDir(const kestrel::ustring& folder, std::set<kestrel::ustring>& names);
    // The member a listing shows as name (normalised as ListTarDir normalises
    // a folder), for tools that open what a listing showed: its length, and
    // its key as the archive wrote it ("./usr//bin/x" for "usr/bin/x") when
    // key is not null; -1 when no member is listed so. The length is a lookup;
    // the key costs a pass over the keys when not every key is its own view.
    std::int64_t FindListedMember(const kestrel::ustring& name, kestrel::ustring* key);

    // A new descriptor on the named member (backslashes are taken as forward
    // slashes; the archive's own path, one separator and the member name also
    // serve), or 0. Modes beginning with 'w' or 'a' are refused. When no
    // descriptor slot is left the error text is "too many open library files.".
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
    // Does nothing: there is no shared stream whose error state could stand
    // in the way of a read, since every read states its own offset.
    void lclearerr();
    std::int16_t NumFilesOpen();

    // Where the indexes of archives opened from now on are saved and found
    // again, for every archive of the process: Open then reads an archive's
    // saved index instead of scanning it while the archive is unchanged (same
    // file, size, modification time to the nanosecond and bytes at both
    // ends), and saves the index it builds otherwise. An empty path switches
    // this off. Until it is called, the environment variable
    // KESTREL_INDEX_CACHE names the folder (empty or "off": none); with
    // neither, nothing is read or written. We chose one setting for the
    // process because archives are opened for the host by the archive table.
    // The folder is made with mode 0700 when missing, holds at most 1 GiB
    // (the least recently used indexes go first), and when it cannot be
    // written archives are only scanned. A saved index that fails any check
    // is ignored and replaced; results never differ from a scan's.
    static void SetIndexFolder(const kestrel::path& folder);

private:
    bool IsOpen() const;
    void SetErrorMsg(const char* message);

    // Names this archive's error texts (see GetLastError).
    std::uint64_t errorKey;
    // The open archive's bytes, index and descriptor readers, made by the first Open.
    std::unique_ptr<kestrel::tar::TarFileState> impl;
    // Answers NumFilesOpen before the first Open. The descriptors themselves
    // are the state's (impl): their ids follow this table's rules, but are
    // taken without a lock and their positions are kept by their readers, so
    // that threads opening and closing descriptors at once write no count
    // or slot record in common.
    MCLT_LibFileTable descTable;
};
