/*
 * Gives out a file's bytes through cursors that keep no position of their own: each read passes
 * its offset on to the one PlainFileBytes they share, and a cursor remembers only how its last
 * read ended.
 */
#include <kestrel/archive/PlainFileBytes.hpp>

#include <new>

namespace kestrel::archive {

namespace {

class PlainFileCursor final : public ByteCursor {
public:
    explicit PlainFileCursor(const PlainFileBytes& bytes) : bytes_(bytes) {}

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        bool failed = false;
        const std::size_t got = bytes_.ReadAt(offset, buffer, size, &failed);
        // The count is tested first, so a full read is None whatever failed says; 100 bytes of 512
        // asked are Damaged if failed was set, else End.
        shortfall_ = got == size ? ByteShortfall::None : failed ? ByteShortfall::Damaged : ByteShortfall::End;
        return got;
    }
    ByteShortfall Shortfall() const override { return shortfall_; }

private:
    // Not owned: the PlainFileBytes must outlive its cursors.
    const PlainFileBytes& bytes_;
    ByteShortfall shortfall_ = ByteShortfall::None;
};

}  // namespace

std::unique_ptr<PlainFileBytes> PlainFileBytes::Open(const kestrel::path& path)
{
    std::unique_ptr<PlainFileBytes> bytes(new PlainFileBytes());
    if (!bytes->file_.open(path)) {
        return nullptr;
    }
    return bytes;
}

std::unique_ptr<ByteCursor> PlainFileBytes::NewCursor() const
{
    // Exhaustion is answered by the null result, as the interface says.
    try {
        return std::make_unique<PlainFileCursor>(*this);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::uint64_t PlainFileBytes::Length() const
{
    const std::int64_t size = file_.size();
    // Tested before the cast, which would turn -1 into 2^64 - 1.
    return size < 0 ? kUnknownLength : static_cast<std::uint64_t>(size);
}

}  // namespace kestrel::archive
