#include <kestrel/archive/ArchiveIndex.hpp>
#include <kestrel/archive/IndexCache.hpp>
#include <kestrel/archive/SavedIndex.hpp>

#include <fl/filesystem/file_operations.hpp>
#include <fl/filesystem/fopen.hpp>
#include <fl/filesystem/mapped_file.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace kestrel::tar {

namespace {

constexpr char kVariable[] = "KESTREL_INDEX_CACHE";
constexpr char16_t kOff[] = u"off";
constexpr char16_t kSuffix[] = u".kidx";
// Temporary files carry this after the name of the file they become.
constexpr char16_t kTemporary[] = u".tmp";
constexpr std::uint32_t kLocalFileKind = 1;
constexpr std::uint32_t kRemoteFileKind = 2;
constexpr bool kPathFlag = true;
constexpr unsigned kHexDigits = 16;

// What the host chose, and the folder limit; process-wide.
struct Settings {
    std::mutex mutex;
    bool chosen = false;
    kestrel::path folder;
    std::uint64_t limit = IndexCache::kDefaultLimit;
    std::size_t checksumThreadBytes = IndexCache::kChecksumThreadBytes;
};

Settings& TheSettings()
{
    static Settings settings;
    return settings;
}

// The folder to use now, or none.
std::optional<kestrel::path> CurrentFolder()
{
    Settings& settings = TheSettings();
    {
        const std::lock_guard<std::mutex> lock(settings.mutex);
        if (settings.chosen) {
            return settings.folder.string().empty() ? std::nullopt : std::optional<kestrel::path>(settings.folder);
        }
    }
    std::u16string text;
    if (!fl::filesystem::environment_text(kVariable, text) || text.empty() || text == kOff) {
        return std::nullopt;
    }
    return kestrel::path(text, kPathFlag);
}

std::uint64_t CurrentLimit()
{
    Settings& settings = TheSettings();
    const std::lock_guard<std::mutex> lock(settings.mutex);
    return settings.limit;
}

void AppendWord(std::string& bytes, std::uint64_t value)
{
    char word[sizeof(value)];
    std::memcpy(word, &value, sizeof(value));
    bytes.append(word, sizeof(value));
}

std::u16string Hex(std::uint64_t value)
{
    std::u16string text(kHexDigits, u'0');
    for (unsigned digit = kHexDigits; digit-- > 0; value >>= 4) {
        text[digit] = u"0123456789abcdef"[value & 0xF];
    }
    return text;
}

// The saved file of an archive: named by a checksum of the archive's
// absolute path, so that each archive has one file that its rebuilds replace.
kestrel::path FileFor(const kestrel::path& folder, const kestrel::path& archive)
{
    const std::u16string absolute = fl::filesystem::absolute_path(archive).string();
    const std::uint64_t name = IndexChecksum(absolute.data(), absolute.size() * sizeof(char16_t));
    return kestrel::path(folder.string() + u'/' + Hex(name) + kSuffix, kPathFlag);
}

// The saved file of a remote archive, named by a checksum of its address as
// written (a URL has no absolute form to take).
kestrel::path FileForAddress(const kestrel::path& folder, const kestrel::path& address)
{
    const std::u16string& text = address.string();
    const std::uint64_t name = IndexChecksum(text.data(), text.size() * sizeof(char16_t));
    return kestrel::path(folder.string() + u'/' + Hex(name) + kSuffix, kPathFlag);
}

void AppendText(std::string& bytes, const std::string& text)
{
    AppendWord(bytes, text.size());
    bytes += text;
}

bool IsCacheFile(const std::u16string& path)
{
    const std::u16string_view suffix(kSuffix);
    return path.size() >= suffix.size() && (path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0
                                            || path.find(std::u16string(suffix) + kTemporary) != std::u16string::npos);
}

// The checksum of the size bytes at offset; none when they cannot be read whole.
std::optional<std::uint64_t> EndChecksum(const ArchiveReadAt& readAt, std::uint64_t offset, std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    if (size != 0 && readAt(offset, bytes.data(), size) != size) {
        return std::nullopt;
    }
    return IndexChecksum(bytes.data(), size);
}

// The saved length of a compressed archive's tar stream, when the seek points
// agree with it (its decompressed size, or at least their last point when the
// size was never reached); all-ones, which no archive length matches,
// otherwise.
std::uint64_t StreamLength(const archive::SeekIndex& points, const SavedIndexParts& parts)
{
    const bool agrees = parts.archiveLength != archive::SeekIndex::kUnknownSize && !points.points.empty()
                        && (points.uncompressedSize == archive::SeekIndex::kUnknownSize
                            ? parts.archiveLength >= points.points.back().uncompressedOffset
                            : parts.archiveLength == points.uncompressedSize);
    return agrees ? parts.archiveLength : ~std::uint64_t{0};
}

// The checksum of a large mapped file on a thread of its own; no future for a
// smaller file (a thread would cost about what it saves, and more on a busy
// machine) or when no thread can be had: the caller then checks it itself.
std::future<bool> StartChecksum(const fl::filesystem::mapped_file& image)
{
    std::size_t threadBytes = 0;
    {
        Settings& settings = TheSettings();
        const std::lock_guard<std::mutex> lock(settings.mutex);
        threadBytes = settings.checksumThreadBytes;
    }
    if (image.size() < threadBytes) {
        return {};
    }
    try {
        return std::async(std::launch::async, [&image] { return SavedChecksumHolds(image.data(), image.size()); });
    } catch (const std::system_error&) {
        return {};
    }
}

bool WriteWhole(const kestrel::path& path, const std::string& bytes)
{
    std::FILE* file = fl::filesystem::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

void IndexCache::SetFolder(const kestrel::path& folder)
{
    Settings& settings = TheSettings();
    const std::lock_guard<std::mutex> lock(settings.mutex);
    settings.chosen = true;
    settings.folder = folder;
}

void IndexCache::ResetFolder()
{
    Settings& settings = TheSettings();
    const std::lock_guard<std::mutex> lock(settings.mutex);
    settings.chosen = false;
    settings.folder = kestrel::path();
}

void IndexCache::SetChecksumThreadBytes(std::size_t bytes)
{
    Settings& settings = TheSettings();
    const std::lock_guard<std::mutex> lock(settings.mutex);
    settings.checksumThreadBytes = bytes;
}

void IndexCache::SetLimit(std::uint64_t bytes)
{
    Settings& settings = TheSettings();
    const std::lock_guard<std::mutex> lock(settings.mutex);
    settings.limit = bytes;
}

std::string IndexCache::LocalIdentity(const fl::filesystem::file_identity& file, std::uint64_t head, std::uint64_t tail)
{
    std::string identity;
    AppendWord(identity, kLocalFileKind);
    AppendWord(identity, file.device);
    AppendWord(identity, file.file_number);
    AppendWord(identity, file.size);
    AppendWord(identity, static_cast<std::uint64_t>(file.modified_ns));
    AppendWord(identity, head);
    AppendWord(identity, tail);
    return identity;
}

IndexCache::IndexCache(const kestrel::path& archive, const fl::filesystem::file_identity& file, std::uint64_t length,
                       const ArchiveReadAt& readAt)
{
    try {
        const std::optional<kestrel::path> folder = CurrentFolder();
        if (!folder) {
            return;
        }
        const std::size_t endBytes = static_cast<std::size_t>(std::min<std::uint64_t>(kEndBytes, length));
        const std::optional<std::uint64_t> head = EndChecksum(readAt, 0, endBytes);
        const std::optional<std::uint64_t> tail = EndChecksum(readAt, length - endBytes, endBytes);
        if (!head || !tail) {
            return;
        }
        folder_ = *folder;
        file_ = FileFor(folder_, archive);
        length_ = length;
        fileIdentity_ = file;
        identity_ = LocalIdentity(file, *head, *tail);
        enabled_ = true;
    } catch (const std::bad_alloc&) {
        enabled_ = false;
    }
}

std::string IndexCache::RemoteIdentity(const std::string& url, const std::string& etag,
                                       const std::string& lastModified, std::uint64_t length)
{
    std::string identity;
    AppendWord(identity, kRemoteFileKind);
    AppendWord(identity, length);
    AppendText(identity, url);
    AppendText(identity, etag);
    AppendText(identity, lastModified);
    return identity;
}

IndexCache::IndexCache(const kestrel::path& address, const std::string& url, const std::string& etag,
                       const std::string& lastModified, std::uint64_t length)
{
    try {
        const std::optional<kestrel::path> folder = CurrentFolder();
        if (!folder) {
            return;
        }
        folder_ = *folder;
        file_ = FileForAddress(folder_, address);
        length_ = length;
        identity_ = RemoteIdentity(url, etag, lastModified, length);
        enabled_ = true;
    } catch (const std::bad_alloc&) {
        enabled_ = false;
    }
}

bool IndexCache::Load(ArchiveIndex& index, archive::SeekIndex* seekPoints) const
{
    if (!enabled_) {
        return false;
    }
    try {
        auto image = std::make_shared<fl::filesystem::mapped_file>();
        if (!image->open(file_)) {
            return false;
        }
        // The checksum reads every byte, as the checks of what the sections
        // say read most of them: for a large file the two run side by side,
        // and only their agreement loads the index.
        std::future<bool> checksum = StartChecksum(*image);
        SavedIndexParts parts;
        const bool loaded =
            DecodeSavedIndex(image->data(), image->size(), parts, false) && parts.identity == identity_
            && (seekPoints == nullptr || DecodeSeekPoints(parts.seekPoints, *seekPoints))
            && index.Load(image, parts, seekPoints != nullptr ? StreamLength(*seekPoints, parts) : length_);
        const bool whole = checksum.valid() ? checksum.get() : SavedChecksumHolds(image->data(), image->size());
        if (!loaded || !whole) {
            index.Clear();
            return false;
        }
        fl::filesystem::touch_file(file_);
        return true;
    } catch (const std::bad_alloc&) {
        index.Clear();
        return false;
    }
}

void IndexCache::Store(const ArchiveIndex& index, const fl::filesystem::file_identity& current) const
{
    if (enabled_ && current == fileIdentity_) {
        Write(index, nullptr, length_);
    }
}

void IndexCache::Store(const ArchiveIndex& index, const fl::filesystem::file_identity& current,
                       const archive::SeekIndex& seekPoints, std::uint64_t streamLength) const
{
    if (enabled_ && current == fileIdentity_) {
        Write(index, &seekPoints, streamLength);
    }
}

void IndexCache::StoreRemote(const ArchiveIndex& index, bool unchanged) const
{
    if (enabled_ && unchanged) {
        Write(index, nullptr, length_);
    }
}

void IndexCache::StoreRemote(const ArchiveIndex& index, bool unchanged, const archive::SeekIndex& seekPoints,
                             std::uint64_t streamLength) const
{
    if (enabled_ && unchanged) {
        Write(index, &seekPoints, streamLength);
    }
}

void IndexCache::Write(const ArchiveIndex& index, const archive::SeekIndex* seekPoints,
                       std::uint64_t streamLength) const
{
    try {
        const std::string points = seekPoints != nullptr ? EncodeSeekPoints(*seekPoints) : std::string();
        const std::string bytes = index.Save(identity_, points, streamLength);
        if (!fl::filesystem::create_private_directories(folder_)) {
            return;
        }
        // Unique among the processes and threads writing at once.
        static std::atomic<std::uint64_t> writes{0};
        const kestrel::path temporary(file_.string() + kTemporary + Hex(fl::filesystem::process_number())
                                          + Hex(writes.fetch_add(1)),
                                      kPathFlag);
        if (!WriteWhole(temporary, bytes) || !fl::filesystem::replace_file(temporary, file_)) {
            fl::filesystem::remove_file(temporary);
            return;
        }
        Evict();
    } catch (const std::bad_alloc&) {
        // Working on without saving.
    }
}

// Removes the least recently used files (by modification time, which a use
// renews) until the folder's saved indexes and temporary files fit the limit.
void IndexCache::Evict() const
{
    std::vector<fl::filesystem::folder_file> files = fl::filesystem::list_folder_files(folder_);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const fl::filesystem::folder_file& file) { return !IsCacheFile(file.path.string()); }),
                files.end());
    std::uint64_t total = 0;
    for (const auto& file : files) {
        total += file.size;
    }
    const std::uint64_t limit = CurrentLimit();
    if (total <= limit) {
        return;
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.modified_ns < b.modified_ns; });
    for (const auto& file : files) {
        if (total <= limit) {
            break;
        }
        if (fl::filesystem::remove_file(file.path)) {
            total -= file.size;
        }
    }
}

}  // namespace kestrel::tar
