/*
 * Offers stdio-like calls on the members of one tar archive, whose bytes, index and descriptor
 * readers are held by a TarFileState. Open makes that state on first use and Close keeps the
 * object, so calls on descriptors test IsOpen, not just the pointer. Names are looked up in the
 * state's index; lfopen turns the extent it finds into an id, and the read, seek and line calls
 * use that id to reach a MemberReader, which keeps the position. Failures come back as each call's
 * own result value, and many also set a text under errorKey.
 */
#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/archive/ArchiveKeys.hpp>
#include <kestrel/archive/ErrorTexts.hpp>
#include <kestrel/archive/IndexCache.hpp>
#include <kestrel/archive/MemberReader.hpp>
#include <kestrel/archive/TarFileState.hpp>

#include <fl/filesystem/detail/path_forms.hpp>

#include <algorithm>

// A DLL built by GCC exports a class's constants only where they are defined
// out of line, and programs that use one by reference import it.
#if defined(_WIN32)
constexpr std::size_t MCTT_TarFile::kErrorMsgSize;
constexpr std::int32_t MCTT_TarFile::kSeekFromStart;
constexpr std::int32_t MCTT_TarFile::kSeekFromCurrent;
constexpr std::int32_t MCTT_TarFile::kSeekBackFromEnd;
constexpr std::int32_t MCTT_TarFile::kEndOfMember;
#endif

using kestrel::tar::MemberReader;
using kestrel::tar::ToForwardSlashes;
using Traits = MemberReader::Traits;

namespace {

constexpr char kAlreadyOpen[] = "tar archive already open.";
constexpr char kOpenFailed[] = "fopen on tar archive failed.";
constexpr char kNotOpen[] = "tar archive not open.";
constexpr char kCannotWrite[] = "Cannot write into tar archive.";
constexpr char kNotFound[] = "library file not found in tar archive.";
constexpr char kCloseFailed[] = "library file could not be closed (perhaps it's alreay closed?).";
constexpr char kSeekNotOpen[] = "tar file not open.";
constexpr char kSeekRange[] = "fseek out of range.";
// The header quotes this text in its description of lfopen, so the two must change together.
constexpr char kNoSlot[] = "too many open library files.";

// Each text must keep its terminating NUL inside the error buffer.
constexpr bool FitsErrorMsg(std::size_t size) { return size <= MCTT_TarFile::kErrorMsgSize; }
// sizeof counts the NUL, so 63 characters is the longest text that passes. A new text is checked
// only once it is added to this list.
static_assert(FitsErrorMsg(sizeof(kAlreadyOpen)) && FitsErrorMsg(sizeof(kOpenFailed)) && FitsErrorMsg(sizeof(kNotOpen))
              && FitsErrorMsg(sizeof(kCannotWrite)) && FitsErrorMsg(sizeof(kNotFound))
              && FitsErrorMsg(sizeof(kCloseFailed)) && FitsErrorMsg(sizeof(kSeekNotOpen))
              && FitsErrorMsg(sizeof(kSeekRange)) && FitsErrorMsg(sizeof(kNoSlot)));

constexpr bool kPathFlag = true;
// What the descriptor table's queries give for a descriptor that is not open.
constexpr std::uint64_t kNoValue = MCLT_LibFileTable::kNoValue;

}  // namespace

// The key is drawn once per object, and neither Open nor Close changes it, so a thread's last
// error text can still be read after the archive is closed.
MCTT_TarFile::MCTT_TarFile() : errorKey(kestrel::tar::NewErrorKey()) {}

// Defined here because deleting the state needs the full TarFileState type, which the public
// header only declares.
MCTT_TarFile::~MCTT_TarFile() = default;

bool MCTT_TarFile::IsOpen() const { return impl && impl->IsOpen(); }

std::int32_t MCTT_TarFile::Open(const kestrel::path& path)
{
    // A refused Open leaves the archive that is already open untouched.
    if (IsOpen()) {
        SetErrorMsg(kAlreadyOpen);
        return -1;
    }
    if (!impl) {
        impl = std::make_unique<kestrel::tar::TarFileState>();
    }
    // The platform's file refuses folders and files without an end; a
    // remote archive says why it cannot be had.
    kestrel::archive::ArchiveOpenFailure failure;
    if (!impl->Open(path, &failure)) {
        // The state's own reason goes first; the general text stands in when it gave none.
        SetErrorMsg(failure.text != nullptr ? failure.text : kOpenFailed);
        return -1;
    }
    return 0;
}

void MCTT_TarFile::SetIndexFolder(const kestrel::path& folder) { kestrel::tar::IndexCache::SetFolder(folder); }

std::int32_t MCTT_TarFile::Close()
{
    if (impl) {
        impl->Close();
    }
    return 0;
}

MCTT_ScanEnd MCTT_TarFile::GetScanEnd() const
{
    // Before the first Open there is no state to ask, so the answer is made here.
    return impl ? impl->Index().ScanEnd() : MCTT_ScanEnd{MCTT_ScanEndKind::NotScanned, 0};
}

const char* MCTT_TarFile::GetLastError() { return kestrel::tar::ErrorText(errorKey); }

void MCTT_TarFile::SetErrorMsg(const char* message) { kestrel::tar::SetErrorText(errorKey, message); }

std::int32_t MCTT_TarFile::ListTarDir(const kestrel::ustring& folder, std::set<kestrel::ustring>& names)
{
    const kestrel::path folderPath(folder, kPathFlag);
    kestrel::ustring generic = fl::filesystem::detail::make_generic_form(folderPath.string());
    ToForwardSlashes(generic);
    // Cleared before the open test, so a failed call never leaves names from an earlier listing.
    names.clear();
    if (!IsOpen()) {
        return -1;
    }
    impl->Index().List(kestrel::tar::NormalisedKey(generic), names);
    // An empty listing is reported as -1, so 0 is never returned.
    return names.empty() ? -1 : static_cast<std::int32_t>(names.size());
}

std::int64_t MCTT_TarFile::FindListedMember(const kestrel::ustring& name, kestrel::ustring* key)
{
    if (!IsOpen()) {
        return -1;
    }
    kestrel::ustring generic = fl::filesystem::detail::make_generic_form(kestrel::path(name, kPathFlag).string());
    ToForwardSlashes(generic);
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (!impl->Index().FindListed(kestrel::tar::NormalisedKey(generic), &start, &end, key)) {
        return -1;
    }
    // An empty member gives 0, so callers must test for a negative result, not for zero.
    return static_cast<std::int64_t>(end - start);
}

MCTT_EntryKind MCTT_TarFile::GetEntryKind(const kestrel::ustring& name) const
{
    if (!IsOpen()) {
        return MCTT_EntryKind::Absent;
    }
    kestrel::ustring key = name;
    ToForwardSlashes(key);
    // The name is first tried as a key of its own; only when that finds nothing is it read as the
    // archive's path followed by a member name.
    const MCTT_EntryKind kind = impl->Index().KindOfKey(key);
    if (kind != MCTT_EntryKind::Absent) {
        return kind;
    }
    // The key has forward slashes, so the archive's path is compared so too.
    const kestrel::ustring& archiveText = impl->ArchiveText();
    // The key must be strictly longer than the archive's path, which keeps the substr start within
    // the string. With the archive "/a/b.tar" (8 characters), "/a/b.tar/usr/x" is cut at 9 and
    // gives "usr/x", while "/a/b.tar/" gives the empty name.
    if (key.size() > archiveText.size() && kestrel::tar::StartsWith(key, archiveText)) {
        return impl->Index().KindOfKey(key.substr(archiveText.size() + 1));
    }
    return kind;
}

std::int32_t MCTT_TarFile::lfopen(const kestrel::ustring& name, const char* mode)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return 0;
    }
    // Only the first character counts, and mode is read without a null test, so it must point to a
    // string.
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
    const std::int32_t id = impl->OpenDescriptor(start, end);
    // Ids start at 1, so the 0 that means no free slot is also this method's failure value.
    if (id == 0) {
        SetErrorMsg(kNoSlot);
    }
    return id;
}

std::int32_t MCTT_TarFile::lfclose(std::int32_t id)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return -1;
    }
    if (!impl->CloseDescriptor(id)) {
        SetErrorMsg(kCloseFailed);
        return -1;
    }
    return 0;
}

std::uint64_t MCTT_TarFile::lfread(void* buffer, std::uint64_t size, std::uint64_t count, std::int32_t id)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return 0;
    }
    MemberReader* reader = impl->Reader(id);
    // A descriptor that is not open counts as having nothing left, so it reads 0 items and sets no
    // error text.
    const std::uint64_t remaining = reader != nullptr ? reader->Length() - reader->Position() : 0;
    if (remaining == 0) {
        return 0;
    }
    // This test must come before the division by size below.
    if (size == 0) {
        // Items of no size never exceed what remains: all count as read.
        return count;
    }
    // With 10 bytes left, size 4 and count 5, count becomes 2 and the last 2 bytes stay unread.
    // Dividing first also keeps size * count from overflowing, as the product is at most
    // remaining.
    count = std::min(count, remaining / size);
    // When the archive's bytes end inside the member, only the whole items
    // really read count.
    const std::uint64_t wanted = size * count;
    const std::uint64_t got = reader->Read(static_cast<char*>(buffer), wanted);
    if (got < wanted) {
        // Bytes that cannot be had say why where they know (a remote archive).
        if (const char* why = reader->ShortfallText(); why != nullptr) {
            SetErrorMsg(why);
        }
    }
    // If only 6 of 8 wanted bytes came in items of 4, the result is 1, though the position has
    // moved by 6.
    return got / size;
}

std::int32_t MCTT_TarFile::lfseek(std::int32_t id, std::uint64_t offset, std::int32_t whence)
{
    if (!IsOpen()) {
        SetErrorMsg(kSeekNotOpen);
        return 1;
    }
    MemberReader* reader = impl->Reader(id);
    if (reader == nullptr) {
        return 1;
    }
    const std::uint64_t pos = reader->Position();
    const std::uint64_t length = reader->Length();
    std::uint64_t target = offset;
    if (whence == kSeekFromCurrent) {
        // The unsigned sum wraps, so a two's-complement negative offset moves back: position 100
        // with an offset of 2^64 - 10 gives 90.
        target = offset + pos;
    } else if (whence == kSeekBackFromEnd) {
        // In a member of 100 bytes, offset 10 gives 90. Offset 0 gives 100, the end itself, and
        // offset 101 wraps to a huge value; the test below refuses both.
        target = length - offset;
    }
    // This one comparison also catches moves to before the start, since they wrap to values far
    // beyond the length. The position is unchanged after a refusal.
    if (target >= length) {
        SetErrorMsg(kSeekRange);
        return 1;
    }
    reader->SetPosition(target);
    return 0;
}

std::uint64_t MCTT_TarFile::lftell(std::int32_t id)
{
    if (!IsOpen()) {
        return 0;
    }
    const MemberReader* reader = impl->Reader(id);
    return reader != nullptr ? reader->Position() : kNoValue;
}

std::int32_t MCTT_TarFile::lfeof(std::int32_t id)
{
    if (!IsOpen()) {
        return -1;
    }
    const MemberReader* reader = impl->Reader(id);
    // The whole "or" expression is the condition, so a descriptor that is not open reads as ended
    // and a loop that runs until lfeof stops.
    return reader == nullptr || reader->Position() >= reader->Length() ? 1 : 0;
}

std::int32_t MCTT_TarFile::lfgetc(std::int32_t id)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return kEndOfMember;
    }
    MemberReader* reader = impl->Reader(id);
    if (reader == nullptr || reader->Position() >= reader->Length()) {
        return kEndOfMember;
    }
    const Traits::int_type byte = reader->Bump();
    // The end mark must be tested before the value is narrowed to a character, after which it
    // would look like an ordinary byte.
    if (Traits::eq_int_type(byte, Traits::eof())) {
        // Bytes that cannot be had say why where they know (a remote archive).
        if (const char* why = reader->ShortfallText(); why != nullptr) {
            SetErrorMsg(why);
        }
        return kEndOfMember;
    }
    // The result is never negative for a real byte: 0xFF comes back as 255, distinct from
    // kEndOfMember.
    return Traits::to_int_type(Traits::to_char_type(byte));
}

std::int32_t MCTT_TarFile::lgetc(std::int32_t id) { return lfgetc(id); }

char* MCTT_TarFile::lfgets(char* buffer, std::uint64_t size, std::int32_t id)
{
    if (!IsOpen()) {
        SetErrorMsg(kNotOpen);
        return nullptr;
    }
    MemberReader* reader = impl->Reader(id);
    if (reader == nullptr || reader->Position() >= reader->Length()) {
        return nullptr;
    }
    const std::uint64_t remaining = reader->Length() - reader->Position();
    bool complete = false;
    // The limit includes the NUL, hence the 1 added to remaining: with 3 bytes left and a buffer
    // of 100 the limit is 4, enough for a last line without a line feed.
    reader->ReadLine(buffer, std::min(remaining + 1, size), complete);
    // Both a line too long for the buffer and bytes that ran short end here; a text is set only
    // when the reader has one to give.
    if (!complete) {
        // Bytes that cannot be had say why where they know (a remote archive).
        if (const char* why = reader->ShortfallText(); why != nullptr) {
            SetErrorMsg(why);
        }
    }
    return complete ? buffer : nullptr;
}

std::int32_t MCTT_TarFile::lgetlength(std::int32_t id)
{
    if (!IsOpen()) {
        return -1;
    }
    const MemberReader* reader = impl->Reader(id);
    // The length fits 32 bits because the scan leaves out members of 2 GiB or more.
    return reader != nullptr ? static_cast<std::int32_t>(reader->Length()) : -1;
}

void MCTT_TarFile::lclearerr() {}

// The state survives Close, so descriptors left open are still counted then. No entry is ever
// opened in descTable here, so before the first Open the answer is 0.
std::int16_t MCTT_TarFile::NumFilesOpen() { return impl ? impl->NumOpen() : descTable.NumOpenFiles(); }
