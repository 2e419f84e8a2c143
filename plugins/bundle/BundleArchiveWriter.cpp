/*
 * Builds a small zip archive in memory from one manifest. The constructor packs the time stamp
 * once; write then deflates the manifest and appends the local entries, the directory entries and
 * the end record, in that order. The order matters because each later part describes the earlier
 * ones: appendLocal notes the offset that appendCentral writes, and the end record takes the
 * directory's size from the archive's length. A failing step leaves its message in error_ and
 * write stops there.
 */
#include "BundleArchiveWriter.hpp"

#include "ZipRecords.hpp"

#include <zlib.h>

#include <charconv>
#include <cstring>

namespace plugins::bundle {

namespace {

constexpr std::uint16_t kVersionMadeBy = 0;
constexpr std::uint16_t kFlags = 0;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionStored = 0;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint32_t kAttributesFile = 0;
constexpr std::uint32_t kAttributesDirectory = 0x10;
// Negative window bits make zlib emit a bare deflate stream without its own header and checksum,
// as a zip entry needs; the CRC goes into the records instead.
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDeflateMemLevel = 8;

// The zip time stamp counts years from 1980, seconds in twos.
constexpr int kDosEpochYear = 1980;
constexpr int kDosYearShift = 9;
constexpr int kDosMonthShift = 5;
constexpr int kDosHourShift = 11;
constexpr int kDosMinuteShift = 5;
constexpr int kDosSecondsPerUnit = 2;
// The year has seven bits above the month and day, so 1980 + 127 = 2107 is the last that fits.
constexpr int kDosLastYear = kDosEpochYear + 127;
// Month 1 and day 1, since both count from one and a zero date would name no day.
constexpr int kDosFirstDay = (1 << kDosMonthShift) | 1;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;

struct CivilDate {
    std::int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};

// The proleptic Gregorian date of a day counted from 1970-01-01, by whole
// 400-year eras of 146 097 days (the well-known days-to-civil algorithm).
// Years are counted from March, so that the leap day ends each one; the
// month and day of a day of such a year come from the months' lengths
// falling in a five-month pattern of 153 days.
CivilDate civilFromDays(std::int64_t days)
{
    constexpr std::int64_t kDaysFromYearZero = 719468;  // 0000-03-01 to 1970-01-01
    constexpr std::int64_t kYearsPerEra = 400;
    constexpr std::int64_t kDaysPerEra = 146097;
    constexpr std::int64_t kDaysPerYear = 365;
    constexpr std::int64_t kDaysPerFourYears = 4 * kDaysPerYear;
    constexpr std::int64_t kDaysPerCentury = 36524;
    constexpr std::int64_t kYearsPerLeapYear = 4;
    constexpr std::int64_t kYearsPerCentury = 100;
    constexpr std::int64_t kMonthPatternDays = 153;
    constexpr std::int64_t kMonthPatternMonths = 5;
    constexpr std::int64_t kShiftedJanuary = 10;  // counted from March as 0
    constexpr std::int64_t kMonthsPerYear = 12;
    constexpr int kMarch = 3;
    constexpr int kFebruary = 2;
    days += kDaysFromYearZero;
    // Division truncates towards zero, so negative days are first moved down to get the floor: day
    // -1 falls in era -1 and dayOfEra stays within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - (kDaysPerEra - 1)) / kDaysPerEra;
    const std::int64_t dayOfEra = days - era * kDaysPerEra;
    // Takes out the leap days so that dividing by 365 gives the year. For 1970-01-01 dayOfEra is
    // 135080, and (135080 - 92 + 3 - 0) / 365 = 369; dayOfYear is then 306, shiftedMonth 10 and
    // day 1.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / kDaysPerFourYears + dayOfEra / kDaysPerCentury - dayOfEra / (kDaysPerEra - 1)) /
        kDaysPerYear;
    const std::int64_t dayOfYear =
        dayOfEra - (kDaysPerYear * yearOfEra + yearOfEra / kYearsPerLeapYear - yearOfEra / kYearsPerCentury);
    const std::int64_t shiftedMonth = (kMonthPatternMonths * dayOfYear + 2) / kMonthPatternDays;  // 0 is March
    const int day = static_cast<int>(dayOfYear - (kMonthPatternDays * shiftedMonth + 2) / kMonthPatternMonths + 1);
    const int month = static_cast<int>(shiftedMonth < kShiftedJanuary ? shiftedMonth + kMarch
                                                                      : shiftedMonth + kMarch - kMonthsPerYear);
    // January and February close a year that began the March before, so they belong to the next
    // civil year: 369 + 4 * 400 + 1 = 1970.
    return {yearOfEra + era * kYearsPerEra + (month <= kFebruary ? 1 : 0), month, day};
}

// The stamp is the UTC time, computed here rather than by the C library, so
// that the archive's bytes depend on nothing but the time given: not on the
// build machine's time zone, nor on a platform's time functions.
void toDosTime(std::time_t modified, std::uint16_t& time, std::uint16_t& date)
{
    const std::int64_t seconds = static_cast<std::int64_t>(modified);
    // Rounds down as well, so that one second before 1970 is day -1 with secondOfDay 86399 and not
    // a negative time of day.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - (kSecondsPerDay - 1)) / kSecondsPerDay;
    const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
    const CivilDate civil = civilFromDays(days);
    // Checked before packing, because a year outside the range would not fit its seven bits.
    if (civil.year < kDosEpochYear || civil.year > kDosLastYear) {
        time = 0;
        date = kDosFirstDay;
        return;
    }
    const int hour = static_cast<int>(secondOfDay / kSecondsPerHour);
    const int minute = static_cast<int>(secondOfDay % kSecondsPerHour / kSecondsPerMinute);
    const int second = static_cast<int>(secondOfDay % kSecondsPerMinute);
    // 13:45:59 packs as 13 << 11 | 45 << 5 | 29 = 28093; the odd second is lost.
    time = static_cast<std::uint16_t>((hour << kDosHourShift) | (minute << kDosMinuteShift) |
                                      (second / kDosSecondsPerUnit));
    // 2024-03-15 packs as 44 << 9 | 3 << 5 | 15 = 22639.
    date = static_cast<std::uint16_t>(((civil.year - kDosEpochYear) << kDosYearShift) |
                                      (civil.month << kDosMonthShift) | civil.day);
}

const std::string kManifestName = "manifest.json";

std::uint32_t crcOf(const std::string& content)
{
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

}  // namespace

std::time_t BundleArchiveWriter::timestamp(const char* sourceDateEpoch, std::time_t now)
{
    if (sourceDateEpoch == nullptr || *sourceDateEpoch == '\0') {
        return now;
    }
    std::int64_t seconds = 0;
    const char* end = sourceDateEpoch + std::strlen(sourceDateEpoch);
    // Parsing stops at the first character that is no digit, so last must reach end: "12x" is
    // refused, as are leading spaces, a plus sign and a number too large for 64 bits. A minus sign
    // does parse, hence the test for negatives.
    const auto [last, error] = std::from_chars(sourceDateEpoch, end, seconds);
    if (error != std::errc() || last != end || seconds < 0) {
        return kInvalidTimestamp;
    }
    return static_cast<std::time_t>(seconds);
}

BundleArchiveWriter::BundleArchiveWriter(std::string symbolicName, std::string manifest, std::time_t modified)
    : symbolicName_(std::move(symbolicName)), manifest_(std::move(manifest))
{
    toDosTime(modified, dosTime_, dosDate_);
}

// Returns false so that a caller can report and leave in one statement. Nothing clears error_ on
// success, so it is meaningful only after a write that returned false.
bool BundleArchiveWriter::fail(const std::string& message)
{
    error_ = message;
    return false;
}

bool BundleArchiveWriter::deflate(const std::string& content, std::string& compressed)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return fail("cannot start deflate");
    }
    // deflateBound gives room for the worst case, which lets a single call with Z_FINISH complete
    // the stream.
    compressed.assign(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    // The cast is for zlib's non-const input pointer; deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int result = ::deflate(&stream, Z_FINISH);
    // Cuts the buffer to the bytes produced. The result is judged only after deflateEnd, so the
    // stream is released on failure too.
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END || fail("deflate failed");
}

bool BundleArchiveWriter::write(std::string& archive)
{
    // Offsets are taken from the archive's length, so it must start empty. After a failure it may
    // hold the entries appended so far.
    archive.clear();
    const std::string folder = symbolicName_ + "/";
    std::string compressed;
    if (!deflate(manifest_, compressed)) {
        return false;
    }
    Entry entries[] = {
        {folder + kManifestName, kVersionDeflate, kMethodDeflated, crcOf(manifest_), compressed, manifest_.size(),
         kAttributesFile, 0},
        {folder, kVersionStored, kMethodStored, 0, {}, 0, kAttributesDirectory, 0},
    };
    // With symbolic name "b" and 100 compressed bytes, the manifest entry takes 30 + 15 + 100 =
    // 145 bytes, so the folder's offset is 145; its own 32 bytes put the directory at 177.
    for (Entry& entry : entries) {
        if (!appendLocal(archive, entry)) {
            return false;
        }
    }
    const std::uint64_t directoryOffset = archive.size();
    for (const Entry& entry : entries) {
        if (!appendCentral(archive, entry)) {
            return false;
        }
    }
    return appendEndRecord(archive, directoryOffset, std::size(entries));
}

// The offsets come from fields, so one routine fills both record layouts and their values cannot
// differ. On false some fields are already written, and the caller must drop the record.
bool BundleArchiveWriter::putEntryFields(std::string& record, const zip::EntryFields& fields,
                                         const Entry& entry) const
{
    return zip::putField(record, fields.versionNeeded, entry.versionNeeded) &&
           zip::putField(record, fields.flags, kFlags) && zip::putField(record, fields.method, entry.method) &&
           zip::putField(record, fields.time, dosTime_) && zip::putField(record, fields.date, dosDate_) &&
           zip::putField(record, fields.crc32, entry.crc32) &&
           zip::putField(record, fields.compressedSize, entry.data.size()) &&
           zip::putField(record, fields.size, entry.size) &&
           zip::putField(record, fields.nameLength, entry.name.size()) && zip::putField(record, fields.extraLength, 0);
}

bool BundleArchiveWriter::appendLocal(std::string& archive, Entry& entry)
{
    namespace f = zip::local;
    // Must be noted before anything is appended, as it is where this entry's header begins.
    entry.localHeaderOffset = archive.size();
    // Made at full size, because putField writes only into bytes that exist.
    std::string record(f::kSize, '\0');
    const bool ok = zip::putField(record, f::kSignatureField, f::kSignature) &&
                    putEntryFields(record, f::kEntryFields, entry);
    if (!ok) {
        return fail(entry.name + ": too large for a zip entry");
    }
    // Appended only once every field has fitted, so a refused entry adds nothing.
    archive += record;
    archive += entry.name;
    archive += entry.data;
    return true;
}

// Needs the offset that appendLocal stored in entry, and repeats the name but not the data.
bool BundleArchiveWriter::appendCentral(std::string& archive, const Entry& entry)
{
    namespace f = zip::central;
    std::string record(f::kSize, '\0');
    const bool ok = zip::putField(record, f::kSignatureField, f::kSignature) &&
                    zip::putField(record, f::kVersionMadeBy, kVersionMadeBy) &&
                    putEntryFields(record, f::kEntryFields, entry) && zip::putField(record, f::kCommentLength, 0) &&
                    zip::putField(record, f::kDiskStart, 0) && zip::putField(record, f::kInternalAttributes, 0) &&
                    zip::putField(record, f::kExternalAttributes, entry.externalAttributes) &&
                    zip::putField(record, f::kLocalHeaderOffset, entry.localHeaderOffset);
    if (!ok) {
        return fail(entry.name + ": lies beyond what a zip directory can address");
    }
    archive += record;
    archive += entry.name;
    return true;
}

// Must follow the last directory entry directly: the directory's size is all that lies after
// directoryOffset, measured before this record is added.
bool BundleArchiveWriter::appendEndRecord(std::string& archive, std::uint64_t directoryOffset,
                                          std::uint64_t entryCount)
{
    namespace f = zip::end_record;
    std::string record(f::kSize, '\0');
    const bool ok = zip::putField(record, f::kSignatureField, f::kSignature) &&
                    zip::putField(record, f::kDiskNumber, 0) && zip::putField(record, f::kDirectoryDisk, 0) &&
                    zip::putField(record, f::kEntriesOnDisk, entryCount) &&
                    zip::putField(record, f::kEntries, entryCount) &&
                    zip::putField(record, f::kDirectorySize, archive.size() - directoryOffset) &&
                    zip::putField(record, f::kDirectoryOffset, directoryOffset) &&
                    zip::putField(record, f::kCommentLength, 0);
    if (!ok) {
        return fail("the archive is too large for its end record");
    }
    archive += record;
    return true;
}

}  // namespace plugins::bundle
