#include <kestrel/archive/TarFileState.hpp>
#include <kestrel/archive/ArchiveKeys.hpp>
#include <kestrel/archive/IndexCache.hpp>
#include <kestrel/archive/MemberBytes.hpp>
#include <kestrel/archive/SparseMap.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include <algorithm>
#include <cstring>
#include <ios>

namespace kestrel::tar {

kestrel::ustring ForwardText(const kestrel::path& path)
{
    kestrel::ustring text = path.string();
    ToForwardSlashes(text);
    return text;
}

void TarFileState::Scan()
{
    currentDesc = kNoDesc;
    archiveStream.clear();
    archiveStream.seekg(0, std::ios_base::end);
    const std::streamoff fileSize = archiveStream.tellg();
    archiveStream.seekg(0);
    fl::filesystem::file_identity before;
    if (archiveStream.good() && fileSize >= 0 && archiveStream.rdbuf()->identify(before)) {
        const auto length = static_cast<std::uint64_t>(fileSize);
        const IndexCache cache(archivePath, before, length, [this](std::uint64_t offset, void* to, std::size_t size) {
            archiveStream.clear();
            archiveStream.seekg(static_cast<std::streamoff>(offset));
            archiveStream.read(static_cast<char*>(to), static_cast<std::streamsize>(size));
            return static_cast<std::size_t>(archiveStream.gcount());
        });
        if (cache.Load(index)) {
            archiveStream.clear();
            return;
        }
        archiveStream.clear();
        archiveStream.seekg(0);
        {
            const ScanBuffer scanBuffer(*archiveStream.rdbuf());
            TarScanner scanner(archiveStream, length);
            index.Build(scanner);
        }
        // Saved only when the file is still the one scanned.
        fl::filesystem::file_identity after;
        if (cache.Enabled() && archiveStream.rdbuf()->identify(after)) {
            cache.Store(index, after);
        }
    } else {
        index.MarkUnreadable();
    }
    archiveStream.clear();
}

// Also accepts the archive's own path string, one character (not examined)
// and the member name.
bool TarFileState::FindLibFile(kestrel::ustring name, std::uint64_t* start, std::uint64_t* end) const
{
    ToForwardSlashes(name);
    if (index.FindMember(name, start, end)) {
        return true;
    }
    // The name's separators are forward slashes by now, so the archive's path
    // is compared in the same form (its native form has backslashes on Windows).
    const kestrel::ustring archiveText = ForwardText(archivePath);
    if (name.size() > archiveText.size() && StartsWith(name, archiveText)) {
        return index.FindMember(name.substr(archiveText.size() + 1), start, end);
    }
    return false;
}

// Positions the archive stream at absolute offset, from a cleared error state.
void TarFileState::SeekArchive(std::uint64_t offset)
{
    archiveStream.clear();
    archiveStream.seekg(static_cast<std::streamoff>(offset));
}

const SparseMap* TarFileState::SparseOf(std::int32_t id) const
{
    return sparseDescs ? sparseDescs->Find(id) : nullptr;
}

// The archive offset of the stored byte at, or next after, position pos of
// descriptor id: the stream stands there while id is currentDesc. In a member
// with holes only the data regions are stored, back to back.
std::uint64_t TarFileState::StoredOffset(std::int32_t id, std::uint64_t pos) const
{
    const SparseMap* sparse = SparseOf(id);
    return descTable.GetFileStart(id) + (sparse != nullptr ? sparse->StoredBefore(pos) : pos);
}

void TarFileState::PrepareForRead(std::int32_t id)
{
    archiveStream.clear();
    if (descTable.FileExists(id) && id != currentDesc) {
        // Reads of the stream then take only the member's bytes, however few
        // there are: a small member costs no read of a whole buffer.
        const std::uint64_t storedEnd = StoredOffset(id, descTable.GetFileLength(id));
        archiveStream.rdbuf()->set_read_end(static_cast<std::streamoff>(storedEnd));
        SeekArchive(StoredOffset(id, descTable.GetFilePos(id)));
        currentDesc = id;
    }
}

// Reads wanted bytes of a member with holes from the position of id, which
// is currentDesc: data regions from the stream, holes as zeros. Returns the
// bytes given; fewer only when the file ends inside the stored data.
std::uint64_t TarFileState::ReadSparse(const SparseMap& map, char* buffer, std::uint64_t wanted,
                                             std::int32_t id)
{
    std::uint64_t done = 0;
    while (done < wanted) {
        const SparseMap::Span span = map.Find(descTable.GetFilePos(id));
        const std::uint64_t part = std::min(span.length, wanted - done);
        std::uint64_t got = part;
        if (span.isData) {
            archiveStream.read(buffer + done, static_cast<std::streamsize>(part));
            got = static_cast<std::uint64_t>(archiveStream.gcount());
        } else {
            std::memset(buffer + done, 0, part);
        }
        descTable.AdjustFilePos(id, got);
        done += got;
        // A span of no bytes below the member's length would never end the loop.
        if (got < part || part == 0) {
            break;
        }
    }
    return done;
}

// Reads one line of the member from the archive stream: at most limit - 1
// bytes are stored, limit being at most one more than the remaining bytes of
// the member, so the read never passes the member's end. Reading stops after
// a line feed, which is consumed but not stored; a NUL follows the stored
// bytes when limit is at least 1. Returns the bytes taken from the stream;
// complete says whether they make a line: they ended in a line feed, reached
// the member's end, or the file ended after at least one byte. A line that
// fills the buffer is complete only when a line feed comes right after it.
template <class Source>
std::uint64_t TarFileState::ReadLine(Source& source, char* buffer, std::uint64_t limit,
                                           std::uint64_t remaining, bool& complete)
{
    complete = false;
    if (limit == 0) {
        return 0;
    }
    std::uint64_t count = 0;
    std::uint64_t taken = 0;
    while (count + 1 < limit) {
        const Traits::int_type next = source.Bump();
        if (Traits::eq_int_type(next, Traits::eof())) {
            currentDesc = kNoDesc;
            complete = count > 0;
            break;
        }
        ++taken;
        if (Traits::to_char_type(next) == '\n') {
            complete = true;
            break;
        }
        buffer[count++] = Traits::to_char_type(next);
    }
    buffer[count] = '\0';
    if (count + 1 < limit) {
        return taken;
    }
    if (taken == remaining) {
        complete = true;
    } else if (Traits::eq_int_type(source.Peek(), Traits::to_int_type('\n'))) {
        source.Bump();
        ++taken;
        complete = true;
    }
    return taken;
}

template std::uint64_t TarFileState::ReadLine<StoredBytes>(StoredBytes&, char*, std::uint64_t, std::uint64_t, bool&);
template std::uint64_t TarFileState::ReadLine<SparseBytes>(SparseBytes&, char*, std::uint64_t, std::uint64_t, bool&);

}  // namespace kestrel::tar
