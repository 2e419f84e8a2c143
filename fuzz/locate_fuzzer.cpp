// Address recognition and splitting, opening by path and folder listing on
// arbitrary path texts, against a small fixture folder made at start-up.
// Opening and listing take ".tar#" addresses and, where nothing of the whole
// name exists, addresses of compressed archives (".tar.gz#", ".tgz#" and the
// others), split at the "#" of their earliest such marker.
//
// Input: a flags byte, then the path text (UTF-8, or raw UTF-16 units low
// byte first). The text is put after the fixture folder's path, so that every
// path stays inside the scratch folder: texts holding ".." are skipped, and
// plain paths are opened only for reading, never for writing.

#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/string_conversion.hpp>

#include "FuzzInput.hpp"
#include "Require.hpp"
#include "TempDir.hpp"
#include "ToolRecords.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

namespace {

using kestrel::fuzz::FuzzInput;
using kestrel::fuzz::require;
using kestrel::ustring;

// Flags byte.
constexpr uint8_t kSeparator = 0x01;   // a slash between the fixture folder and the text
constexpr uint8_t kRawUnits = 0x02;    // the text is UTF-16 units, not UTF-8
constexpr unsigned kModeShift = 2;     // two bits: the open mode
constexpr uint8_t kSkipOpen = 0x10;
constexpr uint8_t kSkipList = 0x20;

// Writing modes reach only archive addresses, which refuse them; a plain path
// gets the reading mode instead.
const char* const kModes[] = {"rb", "r", "w", "a"};
constexpr const char* kPlainMode = "rb";

constexpr int kPlainPath = 1;
constexpr int kArchiveAddress = 2;
// Lines read from an opened stream; the fixture's files are shorter.
constexpr int kMaxLines = 64;
// Every archive path that opens stays open in the process-wide table for the
// process's life. Spellings of one file are endless ("a//b", "a/./b"), so past
// this many distinct ones a new spelling is split but not opened.
constexpr std::size_t kMaxDistinctArchives = 600;
constexpr const char16_t* kCompressedMarkers[] = {u".tar.gz#", u".tgz#", u".tar.zst#", u".tzst#", u".tar.xz#", u".txz#"};

const char kNotes[] = "first line\r\nsecond line\n\nlast line without a feed";

void writeGzip(const std::filesystem::path& file, const std::string& text)
{
    gzFile gz = gzopen(file.string().c_str(), "wb");
    require(gz != nullptr, "the fixture's gzip file opens");
    require(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size()),
            "the fixture's gzip file is written");
    require(gzclose(gz) == Z_OK, "the fixture's gzip file closes");
}

// The name the fixture's tar run is recorded under for the Windows build.
constexpr char kFixtureRecord[] = "FuzzReplay.locate";

// The fixture: a tar archive made by GNU tar (regular members, folders, a
// member named like a gzip file), its member tree unpacked beside it, a plain
// file and its gzip form, a text named like an archive and a folder named like
// one.
std::filesystem::path makeFixture(const kestrel::testing::TempDir& root)
{
    const std::filesystem::path fixture = root / "fixture";
    root.write("fixture/notes.txt", kNotes);
    writeGzip(fixture / "notes.txt.gz", kNotes);
    root.write("fixture/plain.tar", kNotes);
    std::filesystem::create_directories(fixture / "folder.tar");
    root.write("fixture/members/readme.txt", "read me\n");
    root.write("fixture/members/docs/a.txt", "a\nb\n");
    root.write("fixture/members/docs/sub/b.txt", "deep\n");
    writeGzip(fixture / "members/docs/data.gz", kNotes);
    const std::string command = "tar -cf " + kestrel::testing::shellQuote((fixture / "sample.tar").string()) +
                                " -C " + kestrel::testing::shellQuote((fixture / "members").string()) +
                                " readme.txt docs";
    std::string failure;
    const int status =
        kestrel::testing::tool_records::runRecorded(kFixtureRecord, command, {}, {fixture / "sample.tar"}, failure);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    require(status == 0, "GNU tar makes the fixture archive");
    return fixture;
}

const ustring& fixtureText()
{
#if defined(_WIN32)
    // The archive table keeps the fixture's archives open until the process
    // ends, and Windows removes no open file: removing their folder at exit
    // does not finish under Wine, so there the folder is left behind.
    static const kestrel::testing::TempDir& root = *new kestrel::testing::TempDir();
#else
    static const kestrel::testing::TempDir root;
#endif
    static const ustring text = fl::i18n::to_ustring(makeFixture(root).u8string().c_str());
    return text;
}

ustring unitsOf(const std::string& bytes)
{
    ustring units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    }
    return units;
}

// The file-system name a path text opens: UTF-8, cut at the first U+0000 as a
// C string is.
std::filesystem::path nameOf(const ustring& text)
{
    const std::string narrow = fl::i18n::to_utf8(text);
    return std::filesystem::path(narrow.substr(0, narrow.find('\0')));
}

// Whether the file system has an entry of that name; one that cannot be
// examined counts as there.
bool nameIsTaken(const ustring& text)
{
    std::error_code error;
    return std::filesystem::status(nameOf(text), error).type() != std::filesystem::file_type::not_found;
}

// Where opening and listing split the text into archive and member: at the
// first "#" of a ".tar#" address, else at the "#" of the earliest compressed
// marker when nothing of the whole name exists; npos for a plain path.
std::size_t openSplit(const ustring& text)
{
    if (text.find(u".tar#") != ustring::npos) {
        return text.find(u'#');
    }
    std::size_t split = ustring::npos;
    for (const char16_t* marker : kCompressedMarkers) {
        const ustring markerText(marker);
        const std::size_t at = text.find(markerText);
        if (at != ustring::npos) {
            split = std::min(split, at + markerText.size() - 1);
        }
    }
    return split != ustring::npos && !nameIsTaken(text) ? split : ustring::npos;
}

void checkSplit(MCTT_iostream& stream, const kestrel::path& address)
{
    const ustring& text = address.string();
    const kestrel::path untouched(u"untouched");
    kestrel::path archive = untouched;
    ustring member = u"untouched";
    const int result = stream.ScanTarURL(address, archive, member);
    const std::size_t split = text.find(u'#');
    if (split == ustring::npos) {
        require(result == -1, "ScanTarURL gives -1 without a #");
        require(member.empty(), "ScanTarURL empties the member without a #");
        require(archive == untouched, "ScanTarURL keeps the archive path without a #");
        return;
    }
    ustring expectedMember = text.substr(split + 1);
    if (!expectedMember.empty() && expectedMember.front() == u'\\') {
        expectedMember.erase(0, 1);
    }
    require(result == 0, "ScanTarURL gives 0 with a #");
    require(archive.string() == text.substr(0, split), "the archive part is the text before the first #");
    require(member == expectedMember, "the member part follows the first #, less one backslash");
}

// Whether an address may be opened: its archive part is not one more new
// spelling of an existing file past the table's budget.
bool mayOpen(const ustring& text, std::size_t split)
{
    static std::set<ustring> spellings;
    const ustring archive = text.substr(0, split);
    if (spellings.count(archive) != 0) {
        return true;
    }
    std::error_code ignored;
    if (!std::filesystem::exists(nameOf(archive), ignored)) {
        return true;
    }
    if (spellings.size() >= kMaxDistinctArchives) {
        return false;
    }
    spellings.insert(archive);
    return true;
}

void readOpened(MCTT_iostream& stream)
{
    for (int line = 0; line < kMaxLines && !stream.io_fgets().empty(); ++line) {
    }
    stream.io_flength();
    stream.io_rewind();
    stream.io_fgetc();
    require(stream.io_fclose() == 0, "io_fclose closes what io_fopen opened");
}

void checkOpen(const kestrel::path& file, std::size_t split, const char* mode)
{
    const bool address = split != ustring::npos;
    MCTT_iostream stream;
    const int opened = stream.io_fopen(file, mode);
    require(opened == 0 || opened == 1, "io_fopen gives 0 or 1");
    require((opened == 1) == stream.io_isopen(), "io_fopen gives 1 exactly when the stream is open");
    const ustring& text = file.string();
    std::error_code ignored;
    if (address) {
        require((opened == 1) == (stream.GetType() == MCTT_TYPE_LIBFILE), "an opened address reads a member");
        if (opened == 1) {
            require(mode[0] != 'w' && mode[0] != 'a', "a member opens only for reading");
            require(std::filesystem::is_regular_file(nameOf(text.substr(0, split)), ignored),
                    "a member opens only from an existing archive file");
        }
    } else {
        require(stream.GetType() == MCTT_TYPE_FILE, "a plain path makes a file stream");
        if (opened == 1) {
            require(!std::filesystem::is_directory(nameOf(text), ignored), "a folder does not open");
        }
    }
    if (opened == 1) {
        readOpened(stream);
    }
}

void checkList(const kestrel::path& folder, bool address)
{
    MCTT_iostream stream;
    std::set<ustring> names;
    const int32_t count = stream.io_listDir(folder, names);
    if (count == -1) {
        require(!address || names.empty(), "a failed archive listing leaves no names");
        return;
    }
    require(count == static_cast<int32_t>(names.size()), "io_listDir counts the names it gives");
    if (address) {
        require(count > 0, "an archive listing gives names or -1");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const uint8_t flags = in.byte();
    const std::string bytes = in.rest();
    const ustring tail = (flags & kRawUnits) != 0 ? unitsOf(bytes) : fl::i18n::to_ustring(bytes.c_str());
    if (tail.find(u"..") != ustring::npos) {
        return 0;
    }
    const ustring text = fixtureText() + ((flags & kSeparator) != 0 ? u"/" : u"") + tail;
    const kestrel::path file(text);

    MCTT_iostream stream;
    const int kind = stream.ScanURL(file);
    require(kind == (text.find(u".tar#") != ustring::npos ? kArchiveAddress : kPlainPath),
            "ScanURL finds exactly the marker .tar#");
    checkSplit(stream, file);

    const std::size_t split = openSplit(text);
    const bool address = split != ustring::npos;
    if (address && !mayOpen(text, split)) {
        return 0;
    }
    if ((flags & kSkipOpen) == 0) {
        const char* mode = kModes[(flags >> kModeShift) % std::size(kModes)];
        checkOpen(file, split, address ? mode : kPlainMode);
    }
    if ((flags & kSkipList) == 0) {
        checkList(file, address);
    }
    return 0;
}
