#include <kestrel/archive/TarFileState.hpp>
#include <kestrel/archive/CompressedArchiveBytes.hpp>
#include <kestrel/archive/ArchiveKeys.hpp>
#include <kestrel/archive/IndexCache.hpp>
#include <kestrel/archive/OpenArchiveBytes.hpp>
#include <kestrel/archive/ScanReader.hpp>
#include <kestrel/archive/SparseMap.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include <kestrel/remote/HttpResource.hpp>

#include <mutex>
#include <utility>

namespace kestrel::tar {

kestrel::ustring ForwardText(const kestrel::path& path)
{
    kestrel::ustring text = path.string();
    ToForwardSlashes(text);
    return text;
}

TarFileState::TarFileState() = default;

TarFileState::~TarFileState()
{
    // The readers' cursors read the bytes: they go first.
    readers_.ForEach([](MemberReader& reader) { reader.Attach(nullptr); });
}

bool TarFileState::Open(const kestrel::path& path, archive::ArchiveOpenFailure* failure)
{
    std::unique_ptr<archive::ArchiveBytes> bytes = archive::OpenArchiveBytes(path, failure);
    if (!bytes) {
        return false;
    }
    if (dynamic_cast<archive::CompressedArchiveBytes*>(bytes.get()) != nullptr) {
        IndexCompressed(path, bytes);
    } else {
        // The scan's cursor goes before the readers' are made.
        const std::unique_ptr<archive::ByteCursor> cursor = bytes->NewScanCursor();
        if (cursor && bytes->RemoteSource() != nullptr) {
            if (!IndexRemote(path, *bytes, *cursor)) {
                if (failure != nullptr) {
                    failure->text = cursor->ShortfallText();
                }
                index_.Clear();
                return false;
            }
        } else if (cursor) {
            Index(path, *bytes, *cursor);
        } else {
            index_.MarkUnreadable();
        }
    }
    // Entries the scan found at or past damaged compressed data are not to
    // be trusted, however the tar scan itself ended.
    if (bytes->DamageOffset() != archive::ArchiveBytes::kNoDamage) {
        index_.MarkDamaged(bytes->DamageOffset());
    }
    bytes_ = std::move(bytes);
    archivePath_ = path;
    archiveText_ = ForwardText(path);
    readers_.ForEach([this](MemberReader& reader) { reader.Attach(bytes_.get()); });
    return true;
}

// Takes the saved index of the archive's file when there is one of its
// identity, else scans the bytes and saves what the scan found, unless the
// file changed meanwhile.
void TarFileState::Index(const kestrel::path& path, const archive::ArchiveBytes& bytes, archive::ByteCursor& cursor)
{
    fl::filesystem::file_identity before;
    const std::uint64_t length = bytes.Length();
    const bool identified = length != archive::ArchiveBytes::kUnknownLength && bytes.Identify(before);
    const auto readAt = [&cursor](std::uint64_t offset, void* to, std::size_t size) {
        return cursor.ReadAt(offset, to, size);
    };
    const std::unique_ptr<IndexCache> cache =
        identified ? std::make_unique<IndexCache>(path, before, length, readAt) : nullptr;
    if (cache && cache->Load(index_)) {
        return;
    }
    Scan(bytes, cursor);
    fl::filesystem::file_identity after;
    if (cache && cache->Enabled() && bytes.Identify(after)) {
        cache->Store(index_, after);
    }
}

// A compressed archive's saved index is known by its compressed file and
// holds the seek points beside the members: taking it costs no decoding, and
// bytes then become archive bytes made from those points. Otherwise the scan
// records the points and they are saved with what it found.
void TarFileState::IndexCompressed(const kestrel::path& path, std::unique_ptr<archive::ArchiveBytes>& bytes)
{
    auto& compressed = static_cast<archive::CompressedArchiveBytes&>(*bytes);
    const std::shared_ptr<const archive::ArchiveBytes> file = compressed.File();
    const std::unique_ptr<archive::ByteCursor> fileCursor = file->NewCursor();
    fl::filesystem::file_identity before;
    const std::uint64_t length = file->Length();
    const bool identified = fileCursor && length != archive::ArchiveBytes::kUnknownLength && file->Identify(before);
    const auto readAt = [&fileCursor](std::uint64_t offset, void* to, std::size_t size) {
        return fileCursor->ReadAt(offset, to, size);
    };
    const remote::HttpResource* source = file->RemoteSource();
    std::unique_ptr<IndexCache> cache;
    if (source != nullptr) {
        // On a web server: known by the address and the server's identity.
        const remote::RemoteIdentity& identity = source->Identity();
        cache = std::make_unique<IndexCache>(path, source->Url(), identity.etag, identity.lastModified, length);
    } else if (identified) {
        cache = std::make_unique<IndexCache>(path, before, length, readAt);
    }
    archive::SeekIndex points;
    if (cache && cache->Load(index_, &points)) {
        std::unique_ptr<archive::CompressedArchiveBytes> loaded =
            archive::CompressedArchiveBytes::FromIndex(file, std::move(points));
        if (loaded) {
            bytes = std::move(loaded);
            return;
        }
        index_.Clear();
    }
    {
        const std::unique_ptr<archive::ByteCursor> cursor = compressed.NewScanCursor();
        if (!cursor) {
            index_.MarkUnreadable();
            return;
        }
        Scan(compressed, *cursor);
    }
    if (!cache || !cache->Enabled() || compressed.Length() == archive::ArchiveBytes::kUnknownLength) {
        return;
    }
    fl::filesystem::file_identity after;
    if (source != nullptr) {
        // Damage met there may be a transfer's failure: not saved.
        const bool whole = compressed.DamageOffset() == archive::ArchiveBytes::kNoDamage;
        cache->StoreRemote(index_, whole && !source->Changed(), compressed.Index(), compressed.Length());
    } else if (file->Identify(after)) {
        cache->Store(index_, after, compressed.Index(), compressed.Length());
    }
}

void TarFileState::Scan(const archive::ArchiveBytes& bytes, archive::ByteCursor& cursor)
{
    ScanReader reader(bytes, cursor);
    TarScanner scanner(reader);
    index_.Build(scanner);
}

// A remote archive's saved index is known by its address and the server's
// ETag, Last-Modified and length, so that taking it costs no request beyond
// the open's. False when the scan could not fetch the bytes it needed.
bool TarFileState::IndexRemote(const kestrel::path& path, const archive::ArchiveBytes& bytes,
                               archive::ByteCursor& cursor)
{
    const remote::HttpResource& source = *bytes.RemoteSource();
    const remote::RemoteIdentity& identity = source.Identity();
    const IndexCache cache(path, source.Url(), identity.etag, identity.lastModified, identity.length);
    if (cache.Load(index_)) {
        return true;
    }
    Scan(bytes, cursor);
    if (cursor.Shortfall() == archive::ByteShortfall::Damaged) {
        return false;
    }
    cache.StoreRemote(index_, !source.Changed());
    return true;
}

void TarFileState::Close()
{
    readers_.ForEach([](MemberReader& reader) { reader.Attach(nullptr); });
    bytes_.reset();
    index_.Clear();
    archivePath_ = kestrel::ustring();
    archiveText_.clear();
}

// Also accepts the archive's own path string, one character (not examined)
// and the member name.
bool TarFileState::FindLibFile(kestrel::ustring name, std::uint64_t* start, std::uint64_t* end) const
{
    ToForwardSlashes(name);
    if (index_.FindMember(name, start, end)) {
        return true;
    }
    // The name's separators are forward slashes by now, so the archive's path
    // is compared in the same form (its native form has backslashes on Windows).
    if (name.size() > archiveText_.size() && StartsWith(name, archiveText_)) {
        return index_.FindMember(name.substr(archiveText_.size() + 1), start, end);
    }
    return false;
}

// Only taking the slot runs under the lock; the reader of a slot taken is
// its opener's alone until Publish makes it found.
std::int32_t TarFileState::OpenDescriptor(std::uint64_t start, std::uint64_t end)
{
    ArchiveIndex::SparseMapPtr sparse = index_.SparseMapAt(start);
    const std::int32_t id = slots_.Take();
    if (id == 0) {
        return 0;
    }
    MemberReader* reader = readers_.Take(id);
    if (reader == nullptr) {
        slots_.Release(id);
        return 0;
    }
    reader->Start(*bytes_, start, end - start, std::move(sparse));
    readers_.Publish(id);
    return id;
}

// The reader is found no more before its id is given back, so that a thread
// that takes the id next finds nothing of this descriptor.
bool TarFileState::CloseDescriptor(std::int32_t id)
{
    if (!readers_.Release(id)) {
        return false;
    }
    slots_.Release(id);
    return true;
}

std::int16_t TarFileState::NumOpen() { return slots_.Count(); }

}  // namespace kestrel::tar
