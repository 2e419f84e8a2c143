#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/i18n/string_conversion.hpp>

#include <algorithm>
#include <cstring>
#include <ios>

namespace {

constexpr char kAlreadyOpen[] = "tar archive already open.";
constexpr char kOpenFailed[] = "fopen on tar archive failed.";
constexpr char kNotOpen[] = "tar archive not open.";
constexpr char kCannotWrite[] = "Cannot write into tar archive.";
constexpr char kNotFound[] = "library file not found in tar archive.";
constexpr char kCloseFailed[] = "library file could not be closed (perhaps it's alreay closed?).";
constexpr char kSeekNotOpen[] = "tar file not open.";
constexpr char kSeekRange[] = "fseek out of range.";

// Each text must keep its terminating NUL inside the error buffer.
constexpr bool FitsErrorMsg(std::size_t size) { return size <= MCTT_TarFile::kErrorMsgSize; }
static_assert(FitsErrorMsg(sizeof(kAlreadyOpen)) && FitsErrorMsg(sizeof(kOpenFailed)) && FitsErrorMsg(sizeof(kNotOpen))
              && FitsErrorMsg(sizeof(kCannotWrite)) && FitsErrorMsg(sizeof(kNotFound))
              && FitsErrorMsg(sizeof(kCloseFailed)) && FitsErrorMsg(sizeof(kSeekNotOpen))
              && FitsErrorMsg(sizeof(kSeekRange)));

constexpr bool kPathFlag = true;
constexpr std::int32_t kNoDesc = -1;

void ToForwardSlashes(kestrel::ustring& text) { std::replace(text.begin(), text.end(), u'\\', u'/'); }

bool StartsWith(const kestrel::ustring& text, const kestrel::ustring& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

MCTT_TarFile::MCTT_TarFile() = default;

MCTT_TarFile::~MCTT_TarFile()
{
    if (archiveStream.is_open()) {
        archiveStream.close();
    }
}

bool MCTT_TarFile::IsOpen() const { return archiveStream.is_open(); }

std::int32_t MCTT_TarFile::Open(const kestrel::path& path)
{
    if (IsOpen()) {
        SetErrorMsg(kAlreadyOpen);
        return -1;
    }
    // The platform's stream refuses folders and files without an end.
    archiveStream.open(path, std::ios_base::in | std::ios_base::binary);
    if (!IsOpen() || archiveStream.rdstate() != std::ios_base::goodbit) {
        if (IsOpen()) {
            archiveStream.close();
        }
        SetErrorMsg(kOpenFailed);
        return -1;
    }
    archivePath = path;
    ScanTarFile();
    return 0;
}

std::int32_t MCTT_TarFile::Close()
{
    // Closing a stream that holds no file only sets its failure flag; Close
    // has nothing to report either way.
    archiveStream.close();
    memberIndex.clear();
    currentDesc = kNoDesc;
    archivePath = kestrel::ustring();
    return 0;
}

const char* MCTT_TarFile::GetLastError() { return errorMsg[0] != '\0' ? errorMsg : nullptr; }

// The strncpy contract with a count of the buffer's size: at most that many
// bytes of the message, the rest of the buffer filled with NULs.
void MCTT_TarFile::SetErrorMsg(const char* message)
{
    const std::size_t length = strnlen(message, kErrorMsgSize);
    std::memcpy(errorMsg, message, length);
    std::memset(errorMsg + length, 0, kErrorMsgSize - length);
}

void MCTT_TarFile::ScanTarFile()
{
    memberIndex.clear();
    currentDesc = kNoDesc;
    archiveStream.clear();
    archiveStream.seekg(0);
    if (archiveStream.good()) {
        kestrel::tar::TarScanner scanner(archiveStream);
        kestrel::tar::TarMember member;
        kestrel::ustring key;
        while (scanner.Next(member)) {
            // The zero blocks that end an archive read as entries without a name.
            if (member.name[0] == '\0') {
                continue;
            }
            PathConvert(key, member.name);
            memberIndex.insert_or_assign(std::move(key), Extent{member.start, member.end});
        }
    }
    archiveStream.clear();
}

void MCTT_TarFile::PathConvert(kestrel::ustring& key, const char* name)
{
    // Each step hands its text on, so the key is the one string made per header.
    kestrel::path converted(fl::i18n::to_ustring(name), kPathFlag);
    key = fl::filesystem::detail::make_generic_form(std::move(converted).string());
}

bool MCTT_TarFile::XFindLibFile(const kestrel::ustring& key, std::uint64_t* start, std::uint64_t* end)
{
    const auto found = memberIndex.find(key);
    if (found == memberIndex.end()) {
        return false;
    }
    *start = found->second.first;
    *end = found->second.second;
    return true;
}

// Also accepts the archive's own path string, one character (not examined)
// and the member name.
bool MCTT_TarFile::FindLibFile(kestrel::ustring name, std::uint64_t* start, std::uint64_t* end)
{
    ToForwardSlashes(name);
    if (XFindLibFile(name, start, end)) {
        return true;
    }
    const kestrel::ustring& archiveText = archivePath.string();
    if (name.size() > archiveText.size() && StartsWith(name, archiveText)) {
        return XFindLibFile(name.substr(archiveText.size() + 1), start, end);
    }
    return false;
}

std::int32_t MCTT_TarFile::ListTarDir(const kestrel::ustring& folder, std::set<kestrel::ustring>& names)
{
    const kestrel::path folderPath(folder, kPathFlag);
    // The generic form has forward slashes only.
    kestrel::ustring prefix = fl::filesystem::detail::make_generic_form(folderPath.string());
    names.clear();
    if (prefix.empty() || prefix.back() != u'/') {
        prefix += u'/';
    }
    if (!IsOpen()) {
        return -1;
    }
    // Keys that begin with the prefix are contiguous in key order.
    for (auto entry = memberIndex.upper_bound(prefix);
         entry != memberIndex.end() && StartsWith(entry->first, prefix); ++entry) {
        const kestrel::ustring& key = entry->first;
        const std::size_t slash = key.find(u'/', prefix.size());
        names.insert(key.substr(prefix.size(), slash == kestrel::ustring::npos ? kestrel::ustring::npos : slash - prefix.size()));
    }
    return names.empty() ? -1 : static_cast<std::int32_t>(names.size());
}

std::int32_t MCTT_TarFile::lfopen(const kestrel::ustring& name, const char* mode)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return 0;
    }
    if (mode[0] == 'w' || mode[0] == 'a') {
        SetErrorMsg(kCannotWrite);
        return 0;
    }
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (!FindLibFile(name, &start, &end)) {
        SetErrorMsg(kNotFound);
        return 0;
    }
    return descTable.OpenFileEntry(start, end);
}

std::int32_t MCTT_TarFile::lfclose(std::int32_t id)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return -1;
    }
    if (id == currentDesc) {
        currentDesc = kNoDesc;
    }
    if (descTable.CloseFileEntry(id) != 0) {
        SetErrorMsg(kCloseFailed);
        return -1;
    }
    return 0;
}

// Positions the archive stream at absolute offset, from a cleared error state.
void MCTT_TarFile::SeekArchive(std::uint64_t offset)
{
    archiveStream.clear();
    archiveStream.seekg(static_cast<std::streamoff>(offset));
}

void MCTT_TarFile::PrepareForRead(std::int32_t id)
{
    archiveStream.clear();
    if (descTable.FileExists(id) && id != currentDesc) {
        SeekArchive(descTable.GetFileStart(id) + descTable.GetFilePos(id));
        currentDesc = id;
    }
}

std::uint64_t MCTT_TarFile::lfread(void* buffer, std::uint64_t size, std::uint64_t count, std::int32_t id)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return 0;
    }
    PrepareForRead(id);
    const std::uint64_t remaining = descTable.GetFileLength(id) - descTable.GetFilePos(id);
    if (remaining == 0) {
        return 0;
    }
    if (size == 0) {
        // Items of no size never exceed what remains: all count as read.
        return count;
    }
    count = std::min(count, remaining / size);
    const std::uint64_t wanted = size * count;
    archiveStream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(wanted));
    const auto got = static_cast<std::uint64_t>(archiveStream.gcount());
    descTable.AdjustFilePos(id, got);
    if (got < wanted) {
        // The file ends inside the member; the next read positions afresh.
        currentDesc = kNoDesc;
    }
    return got / size;
}

std::int32_t MCTT_TarFile::lfseek(std::int32_t id, std::uint64_t offset, std::int32_t whence)
{
    if (!IsOpen()) {
        SetErrorMsg(kSeekNotOpen);
        return 1;
    }
    if (!descTable.FileExists(id)) {
        return 1;
    }
    const std::uint64_t start = descTable.GetFileStart(id);
    const std::uint64_t pos = descTable.GetFilePos(id);
    const std::uint64_t length = descTable.GetFileLength(id);
    std::uint64_t target = offset;
    if (whence == kSeekFromCurrent) {
        target = offset + pos;
    } else if (whence == kSeekBackFromEnd) {
        target = length - offset;
    }
    if (target >= length) {
        SetErrorMsg(kSeekRange);
        return 1;
    }
    descTable.SetFilePos(id, target);
    if (id == currentDesc) {
        SeekArchive(start + target);
    }
    return 0;
}

std::uint64_t MCTT_TarFile::lftell(std::int32_t id)
{
    if (!IsOpen()) {
        return 0;
    }
    return descTable.GetFilePos(id);
}

std::int32_t MCTT_TarFile::lfeof(std::int32_t id)
{
    if (!IsOpen()) {
        return -1;
    }
    return descTable.GetFilePos(id) >= descTable.GetFileLength(id) ? 1 : 0;
}

std::int32_t MCTT_TarFile::lfgetc(std::int32_t id)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return kEndOfMember;
    }
    if (lfeof(id) != 0) {
        return kEndOfMember;
    }
    PrepareForRead(id);
    descTable.AdjustFilePos(id, 1);
    const std::streambuf::int_type byte = archiveStream.rdbuf()->sbumpc();
    if (std::streambuf::traits_type::eq_int_type(byte, std::streambuf::traits_type::eof())) {
        currentDesc = kNoDesc;
        return kEndOfMember;
    }
    return std::streambuf::traits_type::to_int_type(std::streambuf::traits_type::to_char_type(byte));
}

std::int32_t MCTT_TarFile::lgetc(std::int32_t id) { return lfgetc(id); }

// Reads one line of the member from the archive stream: at most limit - 1
// bytes are stored, limit being at most one more than the remaining bytes of
// the member, so the read never passes the member's end. Reading stops after
// a line feed, which is consumed but not stored; a NUL follows the stored
// bytes when limit is at least 1. Returns the bytes taken from the stream;
// complete says whether they make a line: they ended in a line feed, reached
// the member's end, or the file ended after at least one byte. A line that
// fills the buffer is complete only when a line feed comes right after it.
std::uint64_t MCTT_TarFile::ReadLine(char* buffer, std::uint64_t limit, std::uint64_t remaining, bool& complete)
{
    using Traits = std::streambuf::traits_type;
    complete = false;
    if (limit == 0) {
        return 0;
    }
    std::streambuf& source = *archiveStream.rdbuf();
    std::uint64_t count = 0;
    std::uint64_t taken = 0;
    while (count + 1 < limit) {
        const Traits::int_type next = source.sbumpc();
        if (Traits::eq_int_type(next, Traits::eof())) {
            currentDesc = kNoDesc;
            complete = count > 0;
            break;
        }
        ++taken;
        if (Traits::to_char_type(next) == '\n') {
            complete = true;
            break;
        }
        buffer[count++] = Traits::to_char_type(next);
    }
    buffer[count] = '\0';
    if (count + 1 < limit) {
        return taken;
    }
    if (taken == remaining) {
        complete = true;
    } else if (Traits::eq_int_type(source.sgetc(), Traits::to_int_type('\n'))) {
        source.sbumpc();
        ++taken;
        complete = true;
    }
    return taken;
}

char* MCTT_TarFile::lfgets(char* buffer, std::uint64_t size, std::int32_t id)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return nullptr;
    }
    PrepareForRead(id);
    const std::uint64_t pos = descTable.GetFilePos(id);
    const std::uint64_t length = descTable.GetFileLength(id);
    if (pos >= length) {
        return nullptr;
    }
    const std::uint64_t remaining = length - pos;
    bool complete = false;
    const std::uint64_t limit = std::min(remaining + 1, size);
    descTable.AdjustFilePos(id, ReadLine(buffer, limit, remaining, complete));
    return complete ? buffer : nullptr;
}

std::int32_t MCTT_TarFile::lgetlength(std::int32_t id)
{
    if (!IsOpen() || !descTable.FileExists(id)) {
        return -1;
    }
    return static_cast<std::int32_t>(descTable.GetFileLength(id));
}

void MCTT_TarFile::lclearerr() { archiveStream.clear(); }

std::int16_t MCTT_TarFile::NumFilesOpen() { return descTable.NumOpenFiles(); }
