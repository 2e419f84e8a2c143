#pragma once

#include <kestrel/locate/MCLT_TarFileCacheEntry.hpp>
#include <kestrel/platform/path.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class MCTT_TarFile;

// The process-wide table of open archives. Each distinct archive-path text is
// opened once, on first use, and stays open, owned by the table, until the
// library unloads; streams and listings only borrow the archives.
//
// Entries are only ever added, so an archive already in the table is found
// without a lock: every io_fopen of a member looks its archive up, from any
// number of threads at once. Adding and growing take a mutex, so that hosts
// opening archives on several threads cannot corrupt the table. An entry is
// written before the count that shows it is published, and growing copies
// the entries into a larger array and keeps the old one until the table is
// destroyed, so a lookup that still reads the old array reads whole entries.
// An archive is opened and indexed outside the lock, so that opening one
// archive never waits for the indexing of another. The archives it hands
// out serve many threads at once (see MCTT_TarFile).
class MCLT_TarFileCache {
public:
    // Entries the table holds at load, and by how many it grows.
    static constexpr int32_t kCapacityStep = 256;

    // Makes and opens the archive at a path; null when it cannot.
    using Opener = std::function<std::unique_ptr<MCTT_TarFile>(const kestrel::path&)>;

    // Opens archives with MCTT_TarFile::Open.
    MCLT_TarFileCache();
    // Opens archives with the given opener (tests use it to hold an open back).
    explicit MCLT_TarFileCache(Opener opener);
    ~MCLT_TarFileCache();
    MCLT_TarFileCache(const MCLT_TarFileCache&) = delete;
    MCLT_TarFileCache& operator=(const MCLT_TarFileCache&) = delete;

    // The one table of the process.
    static MCLT_TarFileCache& instance();

    // The open archive for that path text, opened and added on first use; null
    // when it cannot be allocated, opened or stored. A failed open leaves no trace.
    // Threads that ask for a new path at once each open it; the first to
    // store its archive wins, and the others destroy theirs and return it.
    MCTT_TarFile* GetTarFile(const kestrel::path& archivePath);
    // Stores an archive just opened: 0, or 1 when no room could be made.
    int AddTarFile(MCTT_TarFile* archive, const kestrel::path& archivePath);

    int32_t count() const;
    int32_t capacity() const;

private:
    // The archive of that path among the published entries; any thread, no lock.
    MCTT_TarFile* find(const kestrel::path& archivePath) const;
    int addLocked(MCTT_TarFile* archive, const kestrel::path& archivePath);
    bool growLocked();

    Opener opener_;
    mutable std::mutex mutex_;
    std::unique_ptr<MCLT_TarFileCacheEntry[]> entries_;
    // Arrays that entries_ outgrew, kept for lookups that may still read them.
    std::vector<std::unique_ptr<MCLT_TarFileCacheEntry[]>> outgrown_;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    // What lookups read: the entries and how many of them are written.
    std::atomic<const MCLT_TarFileCacheEntry*> published_{nullptr};
    std::atomic<int32_t> publishedCount_{0};
};
