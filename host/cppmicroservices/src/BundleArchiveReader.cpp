/*
 * Reads a zip archive that sits at the end of another file, or in a byte string, without needing
 * to know where the archive begins. Opening finds the end record by searching backwards, derives
 * the archive's start from it and fills the entry list from the central directory. find() then
 * looks up an entry by name, and read() fetches, unpacks and verifies its content. All access to
 * the bytes goes through readAt(), which checks bounds, and failures are reported as false with
 * the reason kept in error_.
 */
#include "BundleArchiveReader.hpp"

#include "ZipLayout.hpp"

#include <zlib.h>

#include <algorithm>

namespace cppmicroservices::loader {

namespace {

// zlib's window-bits value for a raw deflate stream, as zip stores it.
constexpr int kRawDeflateWindowBits = -15;

}  // namespace

// Returns false so that callers can write "return fail(...)". The message is prefixed with the
// file name, and a later failure replaces it.
bool BundleArchiveReader::fail(const std::string& message)
{
    error_ = file_ + ": " + message;
    return false;
}

bool BundleArchiveReader::open(const std::string& file)
{
    file_ = file;
    entries_.clear();
    in_.open(file, std::ios::binary);
    if (!in_) {
        return fail("cannot open the file");
    }
    // The size is needed before anything else: readAt() checks each request against it, and the
    // search for the end record starts from it.
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    if (end < 0) {
        return fail("cannot find the file's size");
    }
    fileSize_ = static_cast<std::uint64_t>(end);
    return readDirectory();
}

// Takes over the bytes and switches readAt() to them; name serves only as the prefix of error
// messages.
bool BundleArchiveReader::openBytes(const std::string& name, std::string bytes)
{
    file_ = name;
    entries_.clear();
    bytes_ = std::move(bytes);
    inMemory_ = true;
    fileSize_ = bytes_.size();
    return readDirectory();
}

bool BundleArchiveReader::readDirectory()
{
    std::uint64_t endRecordOffset = 0;
    return locateEndRecord(endRecordOffset) && readCentralDirectory(endRecordOffset);
}

bool BundleArchiveReader::readAt(std::uint64_t offset, std::uint64_t length, std::string& bytes)
{
    // Compares by subtraction because offset + length could wrap around for huge values taken from
    // the archive. With 100 bytes, offset 90 and length 20, the test is 20 > 10 and the read is
    // refused.
    if (offset > fileSize_ || length > fileSize_ - offset) {
        return fail("a record reaches past the end of the file");
    }
    if (inMemory_) {
        bytes.assign(bytes_, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        return true;
    }
    bytes.assign(static_cast<std::size_t>(length), '\0');
    // An earlier read may have left the stream in a failed state, in which seeking and reading
    // would do nothing.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(bytes.data(), static_cast<std::streamsize>(length));
    if (!in_) {
        return fail("read error");
    }
    return true;
}

// Takes the last signature whose comment length ends exactly at the end of
// the file, so that signature bytes inside a comment are not mistaken for it.
bool BundleArchiveReader::locateEndRecord(std::uint64_t& endRecordOffset)
{
    // The end record is followed only by its comment, so it must start within this many bytes of
    // the end. A smaller file is searched whole.
    const std::uint64_t window =
        std::min<std::uint64_t>(fileSize_, zip::end_record::kSize + zip::end_record::kMaxCommentLength);
    const std::uint64_t windowStart = fileSize_ - window;
    std::string tail;
    if (window < zip::end_record::kSize || !readAt(windowStart, window, tail)) {
        return fail("no zip archive at the end of the file");
    }
    // The condition tests pos and then decrements it, so the body runs from tail.size() - kSize
    // down to 0 without the unsigned index wrapping. Each such position leaves room for a full
    // record, which is why the results of readField() need no check here.
    for (std::size_t pos = tail.size() - zip::end_record::kSize + 1; pos-- > 0;) {
        std::uint64_t signature = 0;
        std::uint64_t commentLength = 0;
        zip::readField(tail, pos, zip::end_record::kSignatureField, signature);
        zip::readField(tail, pos, zip::end_record::kCommentLength, commentLength);
        if (signature == zip::end_record::kSignature &&
            pos + zip::end_record::kSize + commentLength == tail.size()) {
            endRecordOffset = windowStart + pos;
            return true;
        }
    }
    return fail("no zip archive at the end of the file");
}

bool BundleArchiveReader::readCentralDirectory(std::uint64_t endRecordOffset)
{
    std::string record;
    if (!readAt(endRecordOffset, zip::end_record::kSize, record)) {
        return false;
    }
    std::uint64_t disk = 0, directoryDisk = 0, entriesOnDisk = 0, entryCount = 0, size = 0, offset = 0;
    zip::readField(record, 0, zip::end_record::kDiskNumber, disk);
    zip::readField(record, 0, zip::end_record::kDirectoryDisk, directoryDisk);
    zip::readField(record, 0, zip::end_record::kEntriesOnDisk, entriesOnDisk);
    zip::readField(record, 0, zip::end_record::kEntries, entryCount);
    zip::readField(record, 0, zip::end_record::kDirectorySize, size);
    zip::readField(record, 0, zip::end_record::kDirectoryOffset, offset);
    if (disk != 0 || directoryDisk != 0 || entriesOnDisk != entryCount) {
        return fail("multi-disk archives are not supported");
    }
    // Guarantees that the subtraction for archiveStart_ below cannot go negative.
    if (offset > endRecordOffset || size > endRecordOffset - offset) {
        return fail("the central directory lies outside the file");
    }
    // Offsets in the archive count from its own start, but the archive may follow other data. With
    // the end record at 5420, a directory of 120 bytes and a recorded offset of 300, the archive
    // starts at 5420 - 120 - 300 = 5000. If the offsets already count from the start of the file,
    // the recorded offset is 5300 and the result is 0.
    archiveStart_ = endRecordOffset - size - offset;
    std::string directory;
    if (!readAt(endRecordOffset - size, size, directory)) {
        return false;
    }
    std::size_t pos = 0;
    // parseCentralEntry() moves pos past each record. A count higher than the directory really
    // holds ends in its "damaged central directory" failure.
    for (std::uint64_t i = 0; i < entryCount; ++i) {
        ArchiveEntry entry;
        if (!parseCentralEntry(directory, pos, entry)) {
            return false;
        }
        entries_.push_back(std::move(entry));
    }
    return true;
}

bool BundleArchiveReader::parseCentralEntry(const std::string& directory, std::size_t& pos, ArchiveEntry& entry)
{
    std::uint64_t signature = 0, flags = 0, method = 0, crc = 0, compressed = 0, size = 0;
    std::uint64_t nameLength = 0, extraLength = 0, commentLength = 0, localOffset = 0;
    const bool complete = zip::readField(directory, pos, zip::central::kSignatureField, signature) &&
                          zip::readField(directory, pos, zip::central::kFlags, flags) &&
                          zip::readField(directory, pos, zip::central::kMethod, method) &&
                          zip::readField(directory, pos, zip::central::kCrc32, crc) &&
                          zip::readField(directory, pos, zip::central::kCompressedSize, compressed) &&
                          zip::readField(directory, pos, zip::central::kSize32, size) &&
                          zip::readField(directory, pos, zip::central::kNameLength, nameLength) &&
                          zip::readField(directory, pos, zip::central::kExtraLength, extraLength) &&
                          zip::readField(directory, pos, zip::central::kCommentLength, commentLength) &&
                          zip::readField(directory, pos, zip::central::kLocalHeaderOffset, localOffset);
    if (!complete || signature != zip::central::kSignature) {
        return fail("damaged central directory");
    }
    const std::size_t variable = static_cast<std::size_t>(nameLength + extraLength + commentLength);
    // The local header offset is the last fixed field, so complete implies that the fixed part
    // fits and this subtraction cannot wrap.
    if (variable > directory.size() - pos - zip::central::kSize) {
        return fail("damaged central directory");
    }
    if ((flags & zip::kFlagEncrypted) != 0) {
        return fail("encrypted entries are not supported");
    }
    entry.name = directory.substr(pos + zip::central::kSize, static_cast<std::size_t>(nameLength));
    entry.method = static_cast<std::uint16_t>(method);
    entry.crc32 = static_cast<std::uint32_t>(crc);
    entry.compressedSize = compressed;
    entry.size = size;
    entry.localHeaderOffset = localOffset;
    // The extra field and comment are not kept, but must be skipped to reach the next record.
    pos += zip::central::kSize + variable;
    return true;
}

// Exact, case-sensitive match; the first of duplicate names wins. The pointer refers into entries_
// and is invalid once another archive is opened.
const ArchiveEntry* BundleArchiveReader::find(const std::string& name) const
{
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&name](const ArchiveEntry& entry) { return entry.name == name; });
    return it == entries_.end() ? nullptr : &*it;
}

bool BundleArchiveReader::read(const ArchiveEntry& entry, std::string& content)
{
    // Checked before any buffer is allocated, since both sizes come straight from the archive.
    if (entry.size > kMaxEntrySize || entry.compressedSize > kMaxEntrySize) {
        return fail(entry.name + ": entry too large");
    }
    std::string header;
    if (!readAt(archiveStart_ + entry.localHeaderOffset, zip::local::kSize, header)) {
        return false;
    }
    std::uint64_t signature = 0, nameLength = 0, extraLength = 0;
    zip::readField(header, 0, zip::local::kSignatureField, signature);
    zip::readField(header, 0, zip::local::kNameLength, nameLength);
    zip::readField(header, 0, zip::local::kExtraLength, extraLength);
    if (signature != zip::local::kSignature) {
        return fail(entry.name + ": damaged local header");
    }
    // Name and extra lengths are taken from the local header because its extra field may differ in
    // length from the central one. The data sizes come from the central directory, as a local
    // header may leave them zero when a data descriptor follows the data.
    const std::uint64_t dataOffset =
        archiveStart_ + entry.localHeaderOffset + zip::local::kSize + nameLength + extraLength;
    std::string data;
    if (!readAt(dataOffset, entry.compressedSize, data)) {
        return false;
    }
    if (entry.method == zip::kMethodStored) {
        content = std::move(data);
    } else if (entry.method == zip::kMethodDeflated) {
        if (!inflateEntry(data, entry.size, content)) {
            return false;
        }
    } else {
        return fail(entry.name + ": unsupported compression method " + std::to_string(entry.method));
    }
    // Applies to stored and inflated entries alike. The content is already filled at this point,
    // so callers may use it only when read() returns true.
    if (content.size() != entry.size) {
        return fail(entry.name + ": size mismatch");
    }
    const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    if (crc != entry.crc32) {
        return fail(entry.name + ": CRC mismatch");
    }
    return true;
}

bool BundleArchiveReader::inflateEntry(const std::string& compressed, std::uint64_t size, std::string& content)
{
    z_stream stream{};
    if (inflateInit2(&stream, kRawDeflateWindowBits) != Z_OK) {
        return fail("cannot start inflating");
    }
    // One byte of spare room tells an entry longer than its size from an exact one.
    content.assign(static_cast<std::size_t>(size) + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(content.data());
    stream.avail_out = static_cast<uInt>(content.size());
    // A single call suffices because all input and the whole output buffer are supplied. For a
    // size of 10 the buffer has 11 bytes: 11 bytes of output end normally and read() reports the
    // size mismatch, while longer output fills the buffer without reaching Z_STREAM_END.
    const int result = ::inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    // Done before the result is examined, so that zlib's state is freed on failure too.
    inflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return fail("damaged deflate data");
    }
    // Cuts off the spare byte, and leaves a short entry short so that the size check in read()
    // notices it.
    content.resize(produced);
    return true;
}

}  // namespace cppmicroservices::loader
