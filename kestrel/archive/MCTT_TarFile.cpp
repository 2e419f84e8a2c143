#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/archive/ArchiveKeys.hpp>
#include <kestrel/archive/IndexCache.hpp>
#include <kestrel/archive/MemberBytes.hpp>
#include <kestrel/archive/SparseDescTable.hpp>
#include <kestrel/archive/SparseMap.hpp>
#include <kestrel/archive/TarFileState.hpp>

#include <fl/filesystem/detail/path_forms.hpp>

#include <algorithm>
#include <cstring>
#include <ios>
#include <string_view>

// A DLL built by GCC exports a class's constants only where they are defined
// out of line, and programs that use one by reference import it.
#if defined(_WIN32)
constexpr std::size_t MCTT_TarFile::kErrorMsgSize;
constexpr std::int32_t MCTT_TarFile::kSeekFromStart;
constexpr std::int32_t MCTT_TarFile::kSeekFromCurrent;
constexpr std::int32_t MCTT_TarFile::kSeekBackFromEnd;
constexpr std::int32_t MCTT_TarFile::kEndOfMember;
#endif

using kestrel::tar::SparseBytes;
using kestrel::tar::StoredBytes;
using kestrel::tar::ToForwardSlashes;
using kestrel::tar::Traits;

namespace {

constexpr char kAlreadyOpen[] = "tar archive already open.";
constexpr char kOpenFailed[] = "fopen on tar archive failed.";
constexpr char kNotOpen[] = "tar archive not open.";
constexpr char kCannotWrite[] = "Cannot write into tar archive.";
constexpr char kNotFound[] = "library file not found in tar archive.";
constexpr char kCloseFailed[] = "library file could not be closed (perhaps it's alreay closed?).";
constexpr char kSeekNotOpen[] = "tar file not open.";
constexpr char kSeekRange[] = "fseek out of range.";
constexpr char kNoSlot[] = "too many open library files.";

// Each text must keep its terminating NUL inside the error buffer.
constexpr bool FitsErrorMsg(std::size_t size) { return size <= MCTT_TarFile::kErrorMsgSize; }
static_assert(FitsErrorMsg(sizeof(kAlreadyOpen)) && FitsErrorMsg(sizeof(kOpenFailed)) && FitsErrorMsg(sizeof(kNotOpen))
              && FitsErrorMsg(sizeof(kCannotWrite)) && FitsErrorMsg(sizeof(kNotFound))
              && FitsErrorMsg(sizeof(kCloseFailed)) && FitsErrorMsg(sizeof(kSeekNotOpen))
              && FitsErrorMsg(sizeof(kSeekRange)) && FitsErrorMsg(sizeof(kNoSlot)));

constexpr bool kPathFlag = true;
constexpr std::int32_t kNoDesc = kestrel::tar::TarFileState::kNoDesc;

}  // namespace

MCTT_TarFile::MCTT_TarFile() = default;

MCTT_TarFile::~MCTT_TarFile()
{
    if (IsOpen()) {
        impl->archiveStream.close();
    }
}

bool MCTT_TarFile::IsOpen() const { return impl && impl->archiveStream.is_open(); }

std::int32_t MCTT_TarFile::Open(const kestrel::path& path)
{
    const Guard guard(mutex);
    if (IsOpen()) {
        SetErrorMsg(kAlreadyOpen);
        return -1;
    }
    if (!impl) {
        impl = std::make_unique<kestrel::tar::TarFileState>(descTable);
    }
    // The platform's stream refuses folders and files without an end.
    impl->archiveStream.open(path, std::ios_base::in | std::ios_base::binary);
    if (!IsOpen() || impl->archiveStream.rdstate() != std::ios_base::goodbit) {
        if (IsOpen()) {
            impl->archiveStream.close();
        }
        SetErrorMsg(kOpenFailed);
        return -1;
    }
    impl->archivePath = path;
    impl->Scan();
    return 0;
}

void MCTT_TarFile::SetIndexFolder(const kestrel::path& folder) { kestrel::tar::IndexCache::SetFolder(folder); }

std::int32_t MCTT_TarFile::Close()
{
    const Guard guard(mutex);
    if (!impl) {
        return 0;
    }
    // Closing a stream that holds no file only sets its failure flag; Close
    // has nothing to report either way.
    impl->archiveStream.close();
    impl->index.Clear();
    impl->currentDesc = kNoDesc;
    impl->archivePath = kestrel::ustring();
    return 0;
}

MCTT_ScanEnd MCTT_TarFile::GetScanEnd() const
{
    const Guard guard(mutex);
    return impl ? impl->index.ScanEnd() : MCTT_ScanEnd{MCTT_ScanEndKind::NotScanned, 0};
}

const char* MCTT_TarFile::GetLastError()
{
    const Guard guard(mutex);
    return errorMsg[0] != '\0' ? errorMsg : nullptr;
}

// The strncpy contract with a count of the buffer's size: at most that many
// bytes of the message, the rest of the buffer filled with NULs.
void MCTT_TarFile::SetErrorMsg(const char* message)
{
    const std::size_t length = strnlen(message, kErrorMsgSize);
    std::memcpy(errorMsg, message, length);
    std::memset(errorMsg + length, 0, kErrorMsgSize - length);
}

std::int32_t MCTT_TarFile::ListTarDir(const kestrel::ustring& folder, std::set<kestrel::ustring>& names)
{
    const Guard guard(mutex);
    const kestrel::path folderPath(folder, kPathFlag);
    kestrel::ustring generic = fl::filesystem::detail::make_generic_form(folderPath.string());
    ToForwardSlashes(generic);
    names.clear();
    if (!IsOpen()) {
        return -1;
    }
    impl->index.List(kestrel::tar::NormalisedKey(generic), names);
    return names.empty() ? -1 : static_cast<std::int32_t>(names.size());
}

std::int64_t MCTT_TarFile::FindListedMember(const kestrel::ustring& name, kestrel::ustring* key)
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        return -1;
    }
    kestrel::ustring generic = fl::filesystem::detail::make_generic_form(kestrel::path(name, kPathFlag).string());
    ToForwardSlashes(generic);
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (!impl->index.FindListed(kestrel::tar::NormalisedKey(generic), &start, &end, key)) {
        return -1;
    }
    return static_cast<std::int64_t>(end - start);
}

MCTT_EntryKind MCTT_TarFile::GetEntryKind(const kestrel::ustring& name) const
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        return MCTT_EntryKind::Absent;
    }
    kestrel::ustring key = name;
    ToForwardSlashes(key);
    const MCTT_EntryKind kind = impl->index.KindOfKey(key);
    // The key has forward slashes, so the archive's path is compared so too.
    const kestrel::ustring archiveText = kestrel::tar::ForwardText(impl->archivePath);
    if (kind == MCTT_EntryKind::Absent && key.size() > archiveText.size() && kestrel::tar::StartsWith(key, archiveText)) {
        return impl->index.KindOfKey(key.substr(archiveText.size() + 1));
    }
    return kind;
}

std::int32_t MCTT_TarFile::lfopen(const kestrel::ustring& name, const char* mode)
{
    const Guard guard(mutex);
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
    if (!impl->FindLibFile(name, &start, &end)) {
        SetErrorMsg(kNotFound);
        return 0;
    }
    const std::int32_t id = descTable.OpenFileEntry(start, end);
    if (id == 0) {
        SetErrorMsg(kNoSlot);
        return 0;
    }
    if (auto sparse = impl->index.SparseMapAt(start)) {
        if (!impl->sparseDescs) {
            impl->sparseDescs = std::make_unique<kestrel::tar::SparseDescTable>();
        }
        impl->sparseDescs->Attach(id, std::move(sparse));
    }
    return id;
}

std::int32_t MCTT_TarFile::lfclose(std::int32_t id)
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return -1;
    }
    if (id == impl->currentDesc) {
        impl->currentDesc = kNoDesc;
    }
    if (descTable.CloseFileEntry(id) != 0) {
        SetErrorMsg(kCloseFailed);
        return -1;
    }
    if (impl->sparseDescs) {
        impl->sparseDescs->Detach(id);
    }
    return 0;
}

std::uint64_t MCTT_TarFile::lfread(void* buffer, std::uint64_t size, std::uint64_t count, std::int32_t id)
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return 0;
    }
    impl->PrepareForRead(id);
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
    std::uint64_t got = 0;
    if (const kestrel::tar::SparseMap* sparse = impl->SparseOf(id)) {
        got = impl->ReadSparse(*sparse, static_cast<char*>(buffer), wanted, id);
    } else {
        impl->archiveStream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(wanted));
        got = static_cast<std::uint64_t>(impl->archiveStream.gcount());
        descTable.AdjustFilePos(id, got);
    }
    if (got < wanted) {
        // The file ends inside the member; the next read positions afresh.
        impl->currentDesc = kNoDesc;
    }
    return got / size;
}

std::int32_t MCTT_TarFile::lfseek(std::int32_t id, std::uint64_t offset, std::int32_t whence)
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        SetErrorMsg(kSeekNotOpen);
        return 1;
    }
    if (!descTable.FileExists(id)) {
        return 1;
    }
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
    if (id == impl->currentDesc) {
        impl->SeekArchive(impl->StoredOffset(id, target));
    }
    return 0;
}

std::uint64_t MCTT_TarFile::lftell(std::int32_t id)
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        return 0;
    }
    return descTable.GetFilePos(id);
}

std::int32_t MCTT_TarFile::lfeof(std::int32_t id)
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        return -1;
    }
    return descTable.GetFilePos(id) >= descTable.GetFileLength(id) ? 1 : 0;
}

std::int32_t MCTT_TarFile::lfgetc(std::int32_t id)
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return kEndOfMember;
    }
    if (lfeof(id) != 0) {
        return kEndOfMember;
    }
    impl->PrepareForRead(id);
    const kestrel::tar::SparseMap* sparse = impl->SparseOf(id);
    const std::uint64_t pos = descTable.GetFilePos(id);
    descTable.AdjustFilePos(id, 1);
    std::streambuf& stream = *impl->archiveStream.rdbuf();
    const Traits::int_type byte = sparse != nullptr ? SparseBytes(stream, *sparse, pos).Bump() : stream.sbumpc();
    if (Traits::eq_int_type(byte, Traits::eof())) {
        impl->currentDesc = kNoDesc;
        return kEndOfMember;
    }
    return Traits::to_int_type(Traits::to_char_type(byte));
}

std::int32_t MCTT_TarFile::lgetc(std::int32_t id) { return lfgetc(id); }

char* MCTT_TarFile::lfgets(char* buffer, std::uint64_t size, std::int32_t id)
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return nullptr;
    }
    impl->PrepareForRead(id);
    const std::uint64_t pos = descTable.GetFilePos(id);
    const std::uint64_t length = descTable.GetFileLength(id);
    if (pos >= length) {
        return nullptr;
    }
    const std::uint64_t remaining = length - pos;
    bool complete = false;
    const std::uint64_t limit = std::min(remaining + 1, size);
    std::uint64_t taken = 0;
    if (const kestrel::tar::SparseMap* sparse = impl->SparseOf(id)) {
        SparseBytes source(*impl->archiveStream.rdbuf(), *sparse, pos);
        taken = impl->ReadLine(source, buffer, limit, remaining, complete);
    } else {
        StoredBytes source(*impl->archiveStream.rdbuf());
        taken = impl->ReadLine(source, buffer, limit, remaining, complete);
    }
    descTable.AdjustFilePos(id, taken);
    return complete ? buffer : nullptr;
}

std::int32_t MCTT_TarFile::lgetlength(std::int32_t id)
{
    const Guard guard(mutex);
    if (!IsOpen() || !descTable.FileExists(id)) {
        return -1;
    }
    return static_cast<std::int32_t>(descTable.GetFileLength(id));
}

void MCTT_TarFile::lclearerr()
{
    const Guard guard(mutex);
    if (impl) {
        impl->archiveStream.clear();
    }
}

std::int16_t MCTT_TarFile::NumFilesOpen()
{
    const Guard guard(mutex);
    return descTable.NumOpenFiles();
}
