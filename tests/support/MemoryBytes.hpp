/*
 * Serves a string held in memory through the archive byte interface: the cursors all read the one
 * string and each keeps only the outcome of its own last read.
 */
#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace kestrel::testing {

// The bytes of a string as an archive's bytes: a file read whole into memory.
class MemoryBytes final : public kestrel::archive::ArchiveBytes {
public:
    explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}

    std::unique_ptr<kestrel::archive::ByteCursor> NewCursor() const override
    {
        return std::make_unique<Cursor>(bytes_);
    }

private:
    class Cursor final : public kestrel::archive::ByteCursor {
    public:
        explicit Cursor(const std::string& bytes) : bytes_(bytes) {}
        std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override
        {
            // Clamping the offset first keeps the subtraction below from wrapping: of 10 bytes,
            // offset 8 with size 4 gives 2, and offset 50 gives 0.
            const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
            const std::size_t got = std::min(size, bytes_.size() - from);
            std::memcpy(buffer, bytes_.data() + from, got);
            // A read that stops exactly at the last byte still counts as None.
            shortfall_ = got < size ? kestrel::archive::ByteShortfall::End : kestrel::archive::ByteShortfall::None;
            return got;
        }
        kestrel::archive::ByteShortfall Shortfall() const override { return shortfall_; }

    private:
        // Refers to the owner's string, so a cursor must not outlive its MemoryBytes.
        const std::string& bytes_;
        kestrel::archive::ByteShortfall shortfall_ = kestrel::archive::ByteShortfall::None;
    };

    std::string bytes_;
};

}  // namespace kestrel::testing
