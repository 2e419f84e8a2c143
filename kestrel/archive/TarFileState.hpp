#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>
#include <kestrel/archive/OpenArchiveBytes.hpp>
#include <kestrel/archive/ArchiveIndex.hpp>
#include <kestrel/archive/DescriptorSlots.hpp>
#include <kestrel/archive/MemberReaders.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>

#include <cstdint>
#include <memory>

namespace kestrel::tar {

// What an MCTT_TarFile holds once opened: the archive's bytes, its index
// and its descriptors with their readers. This state is made by the first
// Open and kept through Close, since descriptors stay open across it.
//
// Between Open and Close the bytes, the index and the path do not change, so
// lookups and listings read them from any thread without a lock. The one
// shared state that changes is the set of open descriptors, taken and given
// back by an atomic operation each (DescriptorSlots), without a lock. Each
// reader is used by the one thread that reads its descriptor.
class TarFileState {
public:
    TarFileState();
    ~TarFileState();
    TarFileState(const TarFileState&) = delete;
    TarFileState& operator=(const TarFileState&) = delete;

    // Opens the archive's bytes and indexes them; false, leaving the state
    // closed, when the file cannot be opened. An archive on a web server also
    // fails when its scan cannot fetch its bytes (a partial index would stay
    // in the archive table for good; the next open asks again). failure, when
    // given, receives a text of the cause where one is known.
    bool Open(const kestrel::path& path, archive::ArchiveOpenFailure* failure = nullptr);
    // Drops the bytes, the index and the path; readers of open descriptors
    // keep their positions and read the bytes of the next Open.
    void Close();
    bool IsOpen() const { return bytes_ != nullptr; }

    const ArchiveIndex& Index() const { return index_; }
    const kestrel::path& ArchivePath() const { return archivePath_; }
    // The archive's path with forward slashes, the form names are compared
    // with it in; formed once, since every name not found is.
    const kestrel::ustring& ArchiveText() const { return archiveText_; }
    // The extent of the member name stands for (see MCTT_TarFile::lfopen).
    bool FindLibFile(kestrel::ustring name, std::uint64_t* start, std::uint64_t* end) const;

    // A new descriptor on the member [start, end), or 0 when no slot can be had.
    std::int32_t OpenDescriptor(std::uint64_t start, std::uint64_t end);
    // False when id was not open.
    bool CloseDescriptor(std::int32_t id);
    std::int16_t NumOpen();
    // The reader of id while it is open, else null.
    MemberReader* Reader(std::int32_t id) const { return readers_.Find(id); }

private:
    void Index(const kestrel::path& path, const archive::ArchiveBytes& bytes, archive::ByteCursor& cursor);
    bool IndexRemote(const kestrel::path& path, const archive::ArchiveBytes& bytes, archive::ByteCursor& cursor);
    void Scan(const archive::ArchiveBytes& bytes, archive::ByteCursor& cursor);
    void IndexCompressed(const kestrel::path& path, std::unique_ptr<archive::ArchiveBytes>& bytes);

    std::unique_ptr<archive::ArchiveBytes> bytes_;
    ArchiveIndex index_;
    kestrel::path archivePath_;
    kestrel::ustring archiveText_;
    DescriptorSlots slots_;
    MemberReaders readers_;
};

// The text of a path with forward slashes, as names are compared.
kestrel::ustring ForwardText(const kestrel::path& path);

}  // namespace kestrel::tar
