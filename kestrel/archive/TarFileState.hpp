#pragma once

#include <kestrel/archive/ArchiveIndex.hpp>
#include <kestrel/archive/MCLT_LibFileTable.hpp>
#include <kestrel/archive/SparseDescTable.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>

#include <fl/filesystem/basic_ifstream.hpp>

#include <cstdint>
#include <memory>

namespace kestrel::tar {

class SparseMap;

// What an MCTT_TarFile holds once opened: the archive file, its index and
// the state of member reading. The descriptor table is the archive's own and
// lives as long as it does; this state is made by the first Open.
class TarFileState {
public:
    static constexpr std::int32_t kNoDesc = -1;

    explicit TarFileState(MCLT_LibFileTable& table) : descTable(table) {}

    void Scan();
    bool FindLibFile(kestrel::ustring name, std::uint64_t* start, std::uint64_t* end) const;
    void PrepareForRead(std::int32_t id);
    void SeekArchive(std::uint64_t offset);
    const SparseMap* SparseOf(std::int32_t id) const;
    std::uint64_t StoredOffset(std::int32_t id, std::uint64_t pos) const;
    std::uint64_t ReadSparse(const SparseMap& map, char* buffer, std::uint64_t wanted, std::int32_t id);
    template <class Source>
    std::uint64_t ReadLine(Source& source, char* buffer, std::uint64_t limit, std::uint64_t remaining, bool& complete);

    MCLT_LibFileTable& descTable;
    fl::filesystem::basic_ifstream<char> archiveStream;
    std::int32_t currentDesc = kNoDesc;
    ArchiveIndex index;
    kestrel::path archivePath;
    // Made when the first descriptor on a sparse member opens.
    std::unique_ptr<SparseDescTable> sparseDescs;
};

// The text of a path with forward slashes, as names are compared.
kestrel::ustring ForwardText(const kestrel::path& path);

}  // namespace kestrel::tar
