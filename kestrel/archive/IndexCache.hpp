#pragma once

#include <kestrel/archive/SeekIndex.hpp>
#include <kestrel/platform/path.hpp>

#include <fl/filesystem/file_identity.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel::tar {

class ArchiveIndex;

// Reads up to size bytes of the archive at offset; the count.
using ArchiveReadAt = std::function<std::size_t(std::uint64_t offset, void* buffer, std::size_t size)>;

// The saved indexes of archives, one file per archive in one folder, used
// only when the host names the folder: MCTT_TarFile::SetIndexFolder, or else
// the environment variable KESTREL_INDEX_CACHE (empty or "off" for none).
// Without either nothing is read or written.
//
// A saved index is used only while its identity equals the archive's: for a
// local file the device and file number, the size, the modification time to
// the nanosecond and a checksum of the first and of the last 64 KiB. Each
// file is written under a temporary name and renamed into place, so a reader
// never sees half of one; a file used is touched, and after each write the
// least recently used files go until the folder holds at most Limit() bytes.
// Every failure of the folder (missing, unwritable, full) only means working
// without saving: nothing is reported.
class IndexCache {
public:
    // The bytes the folder may hold together; files past it are removed,
    // the least recently used first.
    static constexpr std::uint64_t kDefaultLimit = std::uint64_t{1} << 30;
    // The archive bytes whose checksums join the identity, at each end.
    static constexpr std::size_t kEndBytes = std::size_t{64} * 1024;

    // The folder for every archive opened from now on, process-wide; an
    // empty path switches saving off. Once called, the environment variable
    // is no longer read.
    static void SetFolder(const kestrel::path& folder);
    // Back to the environment variable (for tests).
    static void ResetFolder();
    static void SetLimit(std::uint64_t bytes);
    // Saved files of at least this many bytes have their checksum taken on a
    // thread beside the other checks (tests set 0 to take every file so).
    static constexpr std::size_t kChecksumThreadBytes = std::size_t{16} << 20;
    static void SetChecksumThreadBytes(std::size_t bytes);

    // Readies the cache for one local archive file, of length bytes, whose
    // open file is identified by file: empty (Enabled() false) when no folder
    // is named or the identity cannot be had.
    IndexCache(const kestrel::path& archive, const fl::filesystem::file_identity& file, std::uint64_t length,
               const ArchiveReadAt& readAt);

    // Readies the cache for an archive on a web server, of length bytes: its
    // saved index is found by the address and used only while the server
    // gives the same URL, ETag, Last-Modified and length, so that no byte of
    // the archive is read to check it (a server that gives neither ETag nor
    // Last-Modified is known by its length alone). Empty when no folder is
    // named.
    IndexCache(const kestrel::path& address, const std::string& url, const std::string& etag,
               const std::string& lastModified, std::uint64_t length);

    bool Enabled() const { return enabled_; }
    // Fills index from the saved file when there is one of the same identity
    // that passes every check; false otherwise (the index is then empty).
    // With seekPoints (a compressed archive, whose identity and length are
    // the compressed file's), the saved seek points are given there and a
    // file without usable ones is refused; the tar stream's length is then
    // the saved one, which must agree with the points' decompressed size.
    bool Load(ArchiveIndex& index, archive::SeekIndex* seekPoints = nullptr) const;
    // Saves index, unless the archive's identity has changed since this cache
    // was readied (current is the open file's identity now).
    void Store(const ArchiveIndex& index, const fl::filesystem::file_identity& current) const;
    // The same for a compressed archive: its seek points, and the length of
    // the tar stream the scan decompressed, are saved beside the index.
    void Store(const ArchiveIndex& index, const fl::filesystem::file_identity& current,
               const archive::SeekIndex& seekPoints, std::uint64_t streamLength) const;
    // Saves the index of a remote archive, unless unchanged is false (the
    // server's copy changed while it was scanned).
    void StoreRemote(const ArchiveIndex& index, bool unchanged) const;
    // The same for a compressed archive on a web server, with its seek
    // points and the length of its tar stream.
    void StoreRemote(const ArchiveIndex& index, bool unchanged, const archive::SeekIndex& seekPoints,
                     std::uint64_t streamLength) const;

    // The identity bytes of a local file (a section of its own in the saved
    // form, SavedIndex.hpp): u32 kind 1, u32 0, then u64 device, file number,
    // size, modification time in ns, and the checksums of the first and the
    // last kEndBytes (or fewer) bytes.
    static std::string LocalIdentity(const fl::filesystem::file_identity& file, std::uint64_t head, std::uint64_t tail);

    // The identity bytes of a remote archive: u32 kind 2, u32 0, u64 length,
    // then the URL, the ETag and the Last-Modified text, each as a u64 byte
    // count and its bytes.
    static std::string RemoteIdentity(const std::string& url, const std::string& etag,
                                      const std::string& lastModified, std::uint64_t length);

private:
    void Write(const ArchiveIndex& index, const archive::SeekIndex* seekPoints, std::uint64_t streamLength) const;
    void Evict() const;

    bool enabled_ = false;
    kestrel::path folder_;
    kestrel::path file_;
    std::uint64_t length_ = 0;
    fl::filesystem::file_identity fileIdentity_;
    std::string identity_;
};

}  // namespace kestrel::tar
