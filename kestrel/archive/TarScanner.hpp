#pragma once

#include <kestrel/archive/PaxRecords.hpp>
#include <kestrel/archive/TarHeader.hpp>

#include <cstdint>
#include <istream>
#include <string>

namespace kestrel::tar {

// A regular member found by the scan. name stays valid until the next call
// of TarScanner::Next.
struct TarMember {
    const char* name = nullptr;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The single forward pass over an archive: reads the 512-byte header blocks,
// takes GNU long names and pax records into the entry they precede, and moves
// over member data without reading it. The stream must stand at offset 0 with
// a clear error state; afterwards its position and state are unspecified.
class TarScanner {
public:
    explicit TarScanner(std::istream& in) : in_(in) {}
    TarScanner(const TarScanner&) = delete;
    TarScanner& operator=(const TarScanner&) = delete;

    // Moves to the next regular member whose length fits 32 signed bits and
    // gives it in member. Returns false when the scan is over: at the end of
    // the file, at a short block, at a size field that does not parse, or
    // when a position would leave the range of file offsets.
    bool Next(TarMember& member);

private:
    bool ReadHeader();
    bool SkipSparseExtensions();
    bool ReadMetadata(char type);
    bool ReadData(std::uint64_t size, std::string& out);
    bool SkipData(std::uint64_t size);
    bool SkipBytes(std::uint64_t count);
    bool EntrySize(std::int64_t& size) const;
    const char* MemberName();

    std::istream& in_;
    // Archive offset of the next unread byte; kept here because asking the
    // stream costs a system call.
    std::uint64_t position_ = 0;
    TarHeader header_;
    EntryOverrides overrides_;
    std::string metadata_;
    std::string currentName_;
};

}  // namespace kestrel::tar
