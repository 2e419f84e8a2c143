/*
 * Walks the records of a pax extended header and copies what they say into an EntryOverrides.
 * ApplyPaxRecords has NextRecord cut one record at a time off the front of the data, handles path
 * and size itself and hands other keywords to ApplySparseRecord. Keyword and value are views into
 * the caller's data, so texts to be kept are copied. Later records overwrite earlier ones, except
 * that sparse map numbers from offset and numbytes records accumulate in record order.
 */
#include <kestrel/archive/PaxRecords.hpp>
#include <kestrel/archive/TarField.hpp>

namespace kestrel::tar {

namespace {

constexpr std::string_view kPathKeyword = "path";
constexpr std::string_view kSizeKeyword = "size";
constexpr std::string_view kSparseNameKeyword = "GNU.sparse.name";
constexpr std::string_view kSparseRealSizeKeyword = "GNU.sparse.realsize";
constexpr std::string_view kSparseSizeKeyword = "GNU.sparse.size";
constexpr std::string_view kSparseMajorKeyword = "GNU.sparse.major";
constexpr std::string_view kSparseMinorKeyword = "GNU.sparse.minor";
constexpr std::string_view kSparseMapKeyword = "GNU.sparse.map";
constexpr std::string_view kSparseOffsetKeyword = "GNU.sparse.offset";
constexpr std::string_view kSparseNumBytesKeyword = "GNU.sparse.numbytes";
constexpr char kMapSeparator = ',';

// Splits one record off the front of data. Returns false, leaving data
// alone, when the record is malformed or runs past the data.
bool NextRecord(std::string_view& data, std::string_view& keyword, std::string_view& value)
{
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    const std::int64_t length = ParseDecimal(data.data(), space);
    // The rejected result is tested before the casts to unsigned. A length of at least space + 2
    // keeps the subtraction for body below from wrapping.
    if (length == kRejectedSize || static_cast<std::uint64_t>(length) > data.size()
        || static_cast<std::size_t>(length) <= space + 1) {
        return false;
    }
    const std::string_view record = data.substr(0, static_cast<std::size_t>(length));
    if (record.back() != '\n') {
        return false;
    }
    // For "12 path=a/b\n", space is 2 and the record has 12 bytes, so body is the 8 bytes
    // "path=a/b".
    const std::string_view body = record.substr(space + 1, record.size() - space - 2);
    // The first equals sign splits the body, so a value may itself contain more of them.
    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    keyword = body.substr(0, equals);
    value = body.substr(equals + 1);
    data.remove_prefix(record.size());
    return true;
}

void AddMapNumber(std::string_view text, SparseRecords& sparse)
{
    const std::int64_t number = ParseDecimal(text.data(), text.size());
    // Once set, the flag stays set through later good numbers. The rejected number is still
    // stored, so malformed must be checked before map is used.
    sparse.malformed = sparse.malformed || number == kRejectedSize;
    sparse.map.push_back(number);
    sparse.hasMap = true;
}

// GNU.sparse.map: offsets and lengths, all separated by commas.
void AddMapList(std::string_view list, SparseRecords& sparse)
{
    // A list replaces any numbers gathered so far; "0,512,1024,512" leaves four. An empty list
    // still sets hasMap, with no numbers.
    sparse.map.clear();
    sparse.hasMap = true;
    for (std::size_t comma; (comma = list.find(kMapSeparator)) != std::string_view::npos;) {
        AddMapNumber(list.substr(0, comma), sparse);
        list.remove_prefix(comma + 1);
    }
    // Text after the last comma is the final number; a trailing comma adds none.
    if (!list.empty()) {
        AddMapNumber(list, sparse);
    }
}

// The GNU sparse keywords; any other keyword is ignored.
void ApplySparseRecord(std::string_view keyword, std::string_view value, SparseRecords& sparse)
{
    if (keyword == kSparseNameKeyword) {
        sparse.name.assign(value);
        sparse.hasName = true;
    } else if (keyword == kSparseRealSizeKeyword || keyword == kSparseSizeKeyword) {
        sparse.realSize = ParseDecimal(value.data(), value.size());
        sparse.hasRealSize = true;
        sparse.malformed = sparse.malformed || sparse.realSize == kRejectedSize;
    } else if (keyword == kSparseMajorKeyword) {
        sparse.major.assign(value);
    } else if (keyword == kSparseMinorKeyword) {
        sparse.minor.assign(value);
    } else if (keyword == kSparseMapKeyword) {
        AddMapList(value, sparse);
    } else if (keyword == kSparseOffsetKeyword || keyword == kSparseNumBytesKeyword) {
        AddMapNumber(value, sparse);
    }
}

}  // namespace

void ApplyPaxRecords(std::string_view data, EntryOverrides& overrides)
{
    std::string_view keyword;
    std::string_view value;
    // Set before parsing, because Clear skips its work unless pending is set.
    overrides.pending = true;
    while (!data.empty() && NextRecord(data, keyword, value)) {
        if (keyword == kPathKeyword) {
            overrides.name.assign(value);
            overrides.hasName = true;
        } else if (keyword == kSizeKeyword) {
            const std::int64_t size = ParseDecimal(value.data(), value.size());
            // A rejected value leaves a size from an earlier record in force.
            if (size != kRejectedSize) {
                overrides.size = size;
                overrides.hasSize = true;
            }
        } else {
            ApplySparseRecord(keyword, value, overrides.sparse);
        }
    }
}

}  // namespace kestrel::tar
