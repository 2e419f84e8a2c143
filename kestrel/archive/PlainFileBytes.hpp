#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>
#include <kestrel/platform/path.hpp>

#include <fl/filesystem/detail/positioned_file.hpp>

#include <cstdint>
#include <memory>

namespace kestrel::archive {

// The bytes of an archive that is a plain file, read in place by positioned
// reads of the one open file: cursors share the file and hold no more than
// the last read's shortfall, so any number of them read at once.
class PlainFileBytes final : public ArchiveBytes {
public:
    // Opens the file of path as the platform's file streams do; null when it
    // cannot be opened or is a folder, a FIFO, a socket or a character device.
    static std::unique_ptr<PlainFileBytes> Open(const kestrel::path& path);

    std::unique_ptr<ByteCursor> NewCursor() const override;
    // The file's size when it was opened; unknown when it could not be had.
    std::uint64_t Length() const override;
    bool Identify(fl::filesystem::file_identity& identity) const override { return file_.identify(identity); }

    // Reads as ByteCursor::ReadAt does; failed says why a read came short.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, bool* failed) const
    {
        return file_.read_at(buffer, size, offset, failed);
    }

private:
    PlainFileBytes() = default;

    fl::filesystem::detail::positioned_file file_;
};

}  // namespace kestrel::archive
