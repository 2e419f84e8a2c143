#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/archive/SparseDescTable.hpp>
#include <kestrel/archive/SparseMap.hpp>
#include <kestrel/archive/TarScanner.hpp>

#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/i18n/string_conversion.hpp>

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
constexpr std::int32_t kNoDesc = -1;
constexpr char16_t kSlash = u'/';
constexpr char16_t kDot = u'.';

void ToForwardSlashes(kestrel::ustring& text) { std::replace(text.begin(), text.end(), u'\\', u'/'); }

bool StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The folder of a listing or a lookup without its trailing slashes; the
// root ("", "." and "/") becomes the empty text.
kestrel::ustring FolderKey(kestrel::ustring folder)
{
    while (!folder.empty() && folder.back() == kSlash) {
        folder.pop_back();
    }
    if (folder.size() == 1 && folder[0] == kDot) {
        folder.clear();
    }
    return folder;
}

// Empty and "." components say nothing about where a name lies.
bool IsPlainComponent(std::u16string_view component)
{
    return !component.empty() && !(component.size() == 1 && component[0] == kDot);
}

// Calls visit with each slash-separated component of key, in order, while it
// returns true; whether every call did.
template <class Visit>
bool EachComponent(std::u16string_view key, Visit visit)
{
    for (std::size_t begin = 0;;) {
        const std::size_t slash = key.find(kSlash, begin);
        const std::size_t end = slash == std::u16string_view::npos ? key.size() : slash;
        if (!visit(key.substr(begin, end - begin))) {
            return false;
        }
        if (slash == std::u16string_view::npos) {
            return true;
        }
        begin = slash + 1;
    }
}

// Whether key is its own normalised view: no empty or "." component (so no
// leading, doubled or trailing slash). The empty key is the top level.
bool IsNormalKey(std::u16string_view key)
{
    return key.empty() || EachComponent(key, IsPlainComponent);
}

// The view of a key or folder that listings take: its plain components
// joined by single slashes ("usr/bin/x" for "./usr//bin/./x", "etc/hosts"
// for "/etc/hosts", the empty text for "", ".", "/" and "./").
kestrel::ustring NormalisedKey(std::u16string_view key)
{
    kestrel::ustring normal;
    normal.reserve(key.size());
    EachComponent(key, [&normal](std::u16string_view component) {
        if (IsPlainComponent(component)) {
            if (!normal.empty()) {
                normal += kSlash;
            }
            normal += component;
        }
        return true;
    });
    return normal;
}

// The keys inside a folder of normalised view folder begin with this text.
kestrel::ustring ListingPrefix(const kestrel::ustring& folder) { return folder.empty() ? folder : folder + kSlash; }

// The unit right after the slash: every key below folder F sorts before F
// followed by it.
constexpr char16_t kAfterSlash = kSlash + 1;

using Traits = std::streambuf::traits_type;
using fl::filesystem::detail::positioned_filebuf;

// The archive file's buffer while the scan runs. The scan reads on through
// the buffer wherever the next header lies inside it, so over archives of
// small members a large buffer makes far fewer system calls. Member reads,
// which stop at their member's end, need no more than the usual size.
class ScanBuffer {
public:
    static constexpr std::size_t kSize = std::size_t{256} * 1024;

    explicit ScanBuffer(positioned_filebuf& file) : file_(file) { file_.set_buffer_size(kSize); }
    ~ScanBuffer() { file_.set_buffer_size(positioned_filebuf::kBufferSize); }
    ScanBuffer(const ScanBuffer&) = delete;
    ScanBuffer& operator=(const ScanBuffer&) = delete;

private:
    positioned_filebuf& file_;
};

// The bytes of a plain member, straight from the archive stream.
class StoredBytes {
public:
    explicit StoredBytes(std::streambuf& source) : source_(source) {}
    Traits::int_type Bump() { return source_.sbumpc(); }
    Traits::int_type Peek() { return source_.sgetc(); }

private:
    std::streambuf& source_;
};

// The bytes of a member with holes from logical position pos on: its data
// regions from the archive stream, which stands at pos's stored byte, and its
// holes as zeros. Only positions below the member's length may be taken.
class SparseBytes {
public:
    SparseBytes(std::streambuf& source, const kestrel::tar::SparseMap& map, std::uint64_t pos)
        : source_(source), map_(map), pos_(pos)
    {
    }
    Traits::int_type Bump()
    {
        const bool data = InData();
        ++pos_;
        return data ? source_.sbumpc() : Traits::to_int_type('\0');
    }
    Traits::int_type Peek() { return InData() ? source_.sgetc() : Traits::to_int_type('\0'); }

private:
    bool InData() const { return map_.Find(pos_).isData; }

    std::streambuf& source_;
    const kestrel::tar::SparseMap& map_;
    std::uint64_t pos_;
};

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
    const Guard guard(mutex);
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
    const Guard guard(mutex);
    // Closing a stream that holds no file only sets its failure flag; Close
    // has nothing to report either way.
    archiveStream.close();
    memberIndex.Clear();
    ClearNormalisedIndex();
    currentDesc = kNoDesc;
    archivePath = kestrel::ustring();
    sparseMaps.clear();
    scanEnd = MCTT_ScanEnd{MCTT_ScanEndKind::NotScanned, 0};
    return 0;
}

MCTT_ScanEnd MCTT_TarFile::GetScanEnd() const
{
    const Guard guard(mutex);
    return scanEnd;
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

void MCTT_TarFile::ClearNormalisedIndex()
{
    normalisedIndex.reset();
    irregularKeys = false;
}

void MCTT_TarFile::ScanTarFile()
{
    memberIndex.Clear();
    ClearNormalisedIndex();
    sparseMaps.clear();
    currentDesc = kNoDesc;
    archiveStream.clear();
    archiveStream.seekg(0, std::ios_base::end);
    const std::streamoff fileSize = archiveStream.tellg();
    archiveStream.seekg(0);
    scanEnd = MCTT_ScanEnd{MCTT_ScanEndKind::CutShort, 0};
    if (archiveStream.good() && fileSize >= 0) {
        const ScanBuffer scanBuffer(*archiveStream.rdbuf());
        kestrel::tar::TarScanner scanner(archiveStream, static_cast<std::uint64_t>(fileSize));
        kestrel::tar::TarEntry entry;
        kestrel::ustring key;
        while (scanner.Next(entry)) {
            // The scanner's names are whole std::string texts, so NUL-terminated.
            PathConvert(key, entry.name.data());
            if (entry.kind == MCTT_EntryKind::Member) {
                if (entry.sparse) {
                    sparseMaps.insert_or_assign(entry.start, std::move(entry.sparse));
                }
                irregularKeys = irregularKeys || !IsNormalKey(key);
                memberIndex.AddMember(key, entry.start, entry.end);
            } else {
                key = FolderKey(std::move(key));
                irregularKeys = irregularKeys || !IsNormalKey(key);
                memberIndex.AddOther(key, static_cast<std::uint32_t>(entry.kind));
            }
        }
        scanEnd = MCTT_ScanEnd{scanner.EndKind(), scanner.EndOffset()};
    }
    // The later of two entries of one name wins, whatever their kinds.
    memberIndex.Finish();
    if (irregularKeys) {
        BuildNormalisedIndex();
    }
    archiveStream.clear();
}

// Other entries go in first, so that where a member and another entry share
// a normalised view, the member is the one listed.
void MCTT_TarFile::BuildNormalisedIndex()
{
    normalisedIndex = std::make_unique<kestrel::detail::MemberIndex>();
    for (const bool members : {false, true}) {
        for (std::size_t at = 0; at < memberIndex.Size(); ++at) {
            if (memberIndex.IsMemberAt(at) != members) {
                continue;
            }
            const kestrel::ustring normal = NormalisedKey(memberIndex.KeyAt(at));
            const auto value = memberIndex.Find(memberIndex.KeyAt(at));
            if (members) {
                normalisedIndex->AddMember(normal, value->start, value->end);
            } else {
                normalisedIndex->AddOther(normal, value->kind);
            }
        }
    }
    normalisedIndex->Finish();
}

const kestrel::detail::MemberIndex& MCTT_TarFile::ListingIndex() const
{
    return normalisedIndex ? *normalisedIndex : memberIndex;
}

void MCTT_TarFile::PathConvert(kestrel::ustring& key, const char* name)
{
    // Each step hands its text on, so the key is the one string made per header.
    kestrel::path converted(fl::i18n::to_ustring(name), kPathFlag);
    key = fl::filesystem::detail::make_generic_form(std::move(converted).string());
}

bool MCTT_TarFile::XFindLibFile(const kestrel::ustring& key, std::uint64_t* start, std::uint64_t* end)
{
    const auto found = memberIndex.Find(key);
    if (!found || !found->isMember) {
        return false;
    }
    *start = found->start;
    *end = found->end;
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
    // The name's separators are forward slashes by now, so the archive's path
    // is compared in the same form (its native form has backslashes on Windows).
    kestrel::ustring archiveText = archivePath.string();
    ToForwardSlashes(archiveText);
    if (name.size() > archiveText.size() && StartsWith(name, archiveText)) {
        return XFindLibFile(name.substr(archiveText.size() + 1), start, end);
    }
    return false;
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
    const kestrel::ustring prefix = ListingPrefix(NormalisedKey(generic));
    const kestrel::detail::MemberIndex& index = ListingIndex();
    // Keys that begin with the prefix are contiguous in key order, and so are
    // those below each subfolder: once one member there names the subfolder,
    // the rest are stepped over.
    std::size_t at = index.LowerBound(prefix);
    while (at < index.Size() && StartsWith(index.KeyAt(at), prefix)) {
        // Views never hold empty components, so no name is empty but for a
        // view that is the top level itself, which is not listed.
        const std::u16string_view rest = index.KeyAt(at).substr(prefix.size());
        const std::size_t slash = rest.find(kSlash);
        if (!index.IsMemberAt(at) || slash == std::u16string_view::npos) {
            if (index.IsMemberAt(at) && !rest.empty()) {
                names.emplace(rest);
            }
            ++at;
        } else {
            const std::u16string_view child = rest.substr(0, slash);
            names.emplace(child);
            at = index.LowerBound(prefix + kestrel::ustring(child) + kAfterSlash);
        }
    }
    return names.empty() ? -1 : static_cast<std::int32_t>(names.size());
}

// Whether any member or other named entry lies below the folder of
// normalised view folder (not the top level), as the listing sees keys.
bool MCTT_TarFile::HoldsEntries(const kestrel::ustring& folder) const
{
    const kestrel::ustring prefix = ListingPrefix(folder);
    const kestrel::detail::MemberIndex& index = ListingIndex();
    const std::size_t at = index.LowerBound(prefix);
    return at < index.Size() && StartsWith(index.KeyAt(at), prefix);
}

// Whether the folder of normalised view folder was written as a folder
// entry: by that exact key, or by a key of the same normalised view.
bool MCTT_TarFile::IsFolderEntry(const kestrel::ustring& folder) const
{
    const auto other = ListingIndex().Find(folder);
    return other && !other->isMember && static_cast<MCTT_EntryKind>(other->kind) == MCTT_EntryKind::Folder;
}

MCTT_EntryKind MCTT_TarFile::KindOfKey(const kestrel::ustring& key) const
{
    const auto found = memberIndex.Find(key);
    if (found && found->isMember) {
        return MCTT_EntryKind::Member;
    }
    const kestrel::ustring folder = FolderKey(key);
    if (folder.empty()) {
        return MCTT_EntryKind::Folder;
    }
    const auto other = memberIndex.Find(folder);
    if (other && !other->isMember) {
        return static_cast<MCTT_EntryKind>(other->kind);
    }
    const kestrel::ustring normal = NormalisedKey(folder);
    if (normal.empty() || IsFolderEntry(normal) || HoldsEntries(normal)) {
        return MCTT_EntryKind::Folder;
    }
    return MCTT_EntryKind::Absent;
}

MCTT_EntryKind MCTT_TarFile::GetEntryKind(const kestrel::ustring& name) const
{
    const Guard guard(mutex);
    if (!IsOpen()) {
        return MCTT_EntryKind::Absent;
    }
    kestrel::ustring key = name;
    ToForwardSlashes(key);
    const MCTT_EntryKind kind = KindOfKey(key);
    // The key has forward slashes, so the archive's path is compared so too.
    kestrel::ustring archiveText = archivePath.string();
    ToForwardSlashes(archiveText);
    if (kind == MCTT_EntryKind::Absent && key.size() > archiveText.size() && StartsWith(key, archiveText)) {
        return KindOfKey(key.substr(archiveText.size() + 1));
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
    if (!FindLibFile(name, &start, &end)) {
        SetErrorMsg(kNotFound);
        return 0;
    }
    const std::int32_t id = descTable.OpenFileEntry(start, end);
    if (id == 0) {
        SetErrorMsg(kNoSlot);
        return 0;
    }
    if (!sparseMaps.empty()) {
        const auto sparse = sparseMaps.find(start);
        if (sparse != sparseMaps.end()) {
            if (!sparseDescs) {
                sparseDescs = std::make_unique<kestrel::tar::SparseDescTable>();
            }
            sparseDescs->Attach(id, sparse->second);
        }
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
    if (id == currentDesc) {
        currentDesc = kNoDesc;
    }
    if (descTable.CloseFileEntry(id) != 0) {
        SetErrorMsg(kCloseFailed);
        return -1;
    }
    if (sparseDescs) {
        sparseDescs->Detach(id);
    }
    return 0;
}

// Positions the archive stream at absolute offset, from a cleared error state.
void MCTT_TarFile::SeekArchive(std::uint64_t offset)
{
    archiveStream.clear();
    archiveStream.seekg(static_cast<std::streamoff>(offset));
}

const kestrel::tar::SparseMap* MCTT_TarFile::SparseOf(std::int32_t id) const
{
    return sparseDescs ? sparseDescs->Find(id) : nullptr;
}

// The archive offset of the stored byte at, or next after, position pos of
// descriptor id: the stream stands there while id is currentDesc. In a member
// with holes only the data regions are stored, back to back.
std::uint64_t MCTT_TarFile::StoredOffset(std::int32_t id, std::uint64_t pos) const
{
    const kestrel::tar::SparseMap* sparse = SparseOf(id);
    return descTable.GetFileStart(id) + (sparse != nullptr ? sparse->StoredBefore(pos) : pos);
}

void MCTT_TarFile::PrepareForRead(std::int32_t id)
{
    archiveStream.clear();
    if (descTable.FileExists(id) && id != currentDesc) {
        // Reads of the stream then take only the member's bytes, however few
        // there are: a small member costs no read of a whole buffer.
        const std::uint64_t storedEnd = StoredOffset(id, descTable.GetFileLength(id));
        archiveStream.rdbuf()->set_read_end(static_cast<std::streamoff>(storedEnd));
        SeekArchive(StoredOffset(id, descTable.GetFilePos(id)));
        currentDesc = id;
    }
}

// Reads wanted bytes of a member with holes from the position of id, which
// is currentDesc: data regions from the stream, holes as zeros. Returns the
// bytes given; fewer only when the file ends inside the stored data.
std::uint64_t MCTT_TarFile::ReadSparse(const kestrel::tar::SparseMap& map, char* buffer, std::uint64_t wanted,
                                       std::int32_t id)
{
    std::uint64_t done = 0;
    while (done < wanted) {
        const kestrel::tar::SparseMap::Span span = map.Find(descTable.GetFilePos(id));
        const std::uint64_t part = std::min(span.length, wanted - done);
        std::uint64_t got = part;
        if (span.isData) {
            archiveStream.read(buffer + done, static_cast<std::streamsize>(part));
            got = static_cast<std::uint64_t>(archiveStream.gcount());
        } else {
            std::memset(buffer + done, 0, part);
        }
        descTable.AdjustFilePos(id, got);
        done += got;
        if (got < part) {
            break;
        }
    }
    return done;
}

std::uint64_t MCTT_TarFile::lfread(void* buffer, std::uint64_t size, std::uint64_t count, std::int32_t id)
{
    const Guard guard(mutex);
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
    std::uint64_t got = 0;
    if (const kestrel::tar::SparseMap* sparse = SparseOf(id)) {
        got = ReadSparse(*sparse, static_cast<char*>(buffer), wanted, id);
    } else {
        archiveStream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(wanted));
        got = static_cast<std::uint64_t>(archiveStream.gcount());
        descTable.AdjustFilePos(id, got);
    }
    if (got < wanted) {
        // The file ends inside the member; the next read positions afresh.
        currentDesc = kNoDesc;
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
    if (id == currentDesc) {
        SeekArchive(StoredOffset(id, target));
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
    PrepareForRead(id);
    const kestrel::tar::SparseMap* sparse = SparseOf(id);
    const std::uint64_t pos = descTable.GetFilePos(id);
    descTable.AdjustFilePos(id, 1);
    std::streambuf& stream = *archiveStream.rdbuf();
    const Traits::int_type byte = sparse != nullptr ? SparseBytes(stream, *sparse, pos).Bump() : stream.sbumpc();
    if (Traits::eq_int_type(byte, Traits::eof())) {
        currentDesc = kNoDesc;
        return kEndOfMember;
    }
    return Traits::to_int_type(Traits::to_char_type(byte));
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
template <class Source>
std::uint64_t MCTT_TarFile::ReadLine(Source& source, char* buffer, std::uint64_t limit, std::uint64_t remaining,
                                     bool& complete)
{
    complete = false;
    if (limit == 0) {
        return 0;
    }
    std::uint64_t count = 0;
    std::uint64_t taken = 0;
    while (count + 1 < limit) {
        const Traits::int_type next = source.Bump();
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
    } else if (Traits::eq_int_type(source.Peek(), Traits::to_int_type('\n'))) {
        source.Bump();
        ++taken;
        complete = true;
    }
    return taken;
}

char* MCTT_TarFile::lfgets(char* buffer, std::uint64_t size, std::int32_t id)
{
    const Guard guard(mutex);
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
    std::uint64_t taken = 0;
    if (const kestrel::tar::SparseMap* sparse = SparseOf(id)) {
        SparseBytes source(*archiveStream.rdbuf(), *sparse, pos);
        taken = ReadLine(source, buffer, limit, remaining, complete);
    } else {
        StoredBytes source(*archiveStream.rdbuf());
        taken = ReadLine(source, buffer, limit, remaining, complete);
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
    archiveStream.clear();
}

std::int16_t MCTT_TarFile::NumFilesOpen()
{
    const Guard guard(mutex);
    return descTable.NumOpenFiles();
}
