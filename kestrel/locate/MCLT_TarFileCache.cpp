#include <kestrel/locate/MCLT_TarFileCache.hpp>

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <new>
#include <utility>

namespace {

constexpr int kStored = 0;
constexpr int kNoRoom = 1;
constexpr uint16_t kInUse = 1;

std::unique_ptr<MCTT_TarFile> openArchive(const kestrel::path& archivePath)
{
    std::unique_ptr<MCTT_TarFile> archive(new (std::nothrow) MCTT_TarFile());
    if (!archive || archive->Open(archivePath) < 0) {
        return nullptr;
    }
    return archive;
}

// Made when the library loads and destroyed, with every archive, when it unloads.
MCLT_TarFileCache gTable;

}  // namespace

MCLT_TarFileCache::MCLT_TarFileCache() : MCLT_TarFileCache(openArchive) {}

MCLT_TarFileCache::MCLT_TarFileCache(Opener opener)
    : opener_(std::move(opener)),
      entries_(new (std::nothrow) MCLT_TarFileCacheEntry[kCapacityStep]),
      capacity_(entries_ ? kCapacityStep : 0),
      published_(entries_.get())
{
}

MCLT_TarFileCache::~MCLT_TarFileCache()
{
    for (int32_t i = 0; i < count_; ++i) {
        delete entries_[i].archive;
        entries_[i].archive = nullptr;
    }
}

MCLT_TarFileCache& MCLT_TarFileCache::instance() { return gTable; }

int32_t MCLT_TarFileCache::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

int32_t MCLT_TarFileCache::capacity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

// The count is read first: the entries array published before it holds at
// least that many written entries.
MCTT_TarFile* MCLT_TarFileCache::find(const kestrel::path& archivePath) const
{
    const int32_t count = publishedCount_.load(std::memory_order_acquire);
    const MCLT_TarFileCacheEntry* entries = published_.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i].archivePath.string() == archivePath.string()) {
            return entries[i].archive;
        }
    }
    return nullptr;
}

MCTT_TarFile* MCLT_TarFileCache::GetTarFile(const kestrel::path& archivePath)
{
    if (MCTT_TarFile* known = find(archivePath)) {
        return known;
    }
    std::unique_ptr<MCTT_TarFile> archive = opener_(archivePath);
    if (!archive) {
        return nullptr;
    }
    // Declared after the archive, the lock is released before a losing copy
    // is destroyed.
    std::lock_guard<std::mutex> lock(mutex_);
    if (MCTT_TarFile* known = find(archivePath)) {
        return known;
    }
    if (addLocked(archive.get(), archivePath) != kStored) {
        return nullptr;
    }
    return archive.release();
}

// Does not look for an entry with the same path; when the result is 1, the archive stays with the
// caller.
int MCLT_TarFileCache::AddTarFile(MCTT_TarFile* archive, const kestrel::path& archivePath)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return addLocked(archive, archivePath);
}

// Copies every entry into an array larger by one step; the archives are
// shared by both copies and stay open, and the old array stays for lookups
// reading it. False, with the table unchanged, when an allocation fails.
bool MCLT_TarFileCache::growLocked()
{
    const int32_t grown = capacity_ + kCapacityStep;
    std::unique_ptr<MCLT_TarFileCacheEntry[]> larger(new (std::nothrow) MCLT_TarFileCacheEntry[grown]);
    if (!larger) {
        return false;
    }
    // Exhaustion leaves the table as it was, as the interface says.
    try {
        outgrown_.reserve(outgrown_.size() + 1);
        for (int32_t i = 0; i < count_; ++i) {
            larger[i] = entries_[i];
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    outgrown_.push_back(std::move(entries_));
    entries_ = std::move(larger);
    capacity_ = grown;
    published_.store(entries_.get(), std::memory_order_release);
    return true;
}

int MCLT_TarFileCache::addLocked(MCTT_TarFile* archive, const kestrel::path& archivePath)
{
    if (count_ >= capacity_ && !growLocked()) {
        return kNoRoom;
    }
    int32_t slot = 0;
    while (slot < capacity_ && entries_[slot].inUse != 0) {
        ++slot;
    }
    entries_[slot].archive = archive;
    entries_[slot].archivePath = archivePath;
    entries_[slot].inUse = kInUse;
    ++count_;
    publishedCount_.store(count_, std::memory_order_release);
    return kStored;
}
