// Archive index and member operations on arbitrary archive bytes.
//
// Input: one byte n, n bytes of script, then the archive's bytes, which are
// written to a scratch file and opened. The script is a sequence of steps
// (open a member, close, read, seek, tell, end test, read a byte or a line,
// length, list a folder, count, close and reopen the archive), each taking
// its operands from the script. Member names come from the archive's own
// blocks, from what listings give, or from the script. Every step checks the
// results the interface promises, tracking which descriptors are open.

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include "FuzzInput.hpp"
#include "Require.hpp"
#include "TempDir.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using kestrel::fuzz::FuzzInput;
using kestrel::fuzz::require;
using kestrel::ustring;

constexpr std::size_t kBlockSize = 512;
constexpr uint64_t kAllOnes = ~uint64_t{0};
// Steps an input may take; a script byte or more each.
constexpr std::size_t kMaxSteps = 256;
// Candidate names kept; enough for every block of the largest inputs.
constexpr std::size_t kMaxNames = 512;
// Most bytes one read may need room for, whatever the member claims.
constexpr uint64_t kMaxReadRoom = uint64_t{1} << 20;
constexpr std::size_t kMaxScriptName = 24;
constexpr std::size_t kLargeLineBuffer = 4096;
constexpr uint8_t kSmallLineBuffers = 70;

const char* const kModes[] = {"rb", "r", "", "r+", "w", "wb", "a", "ab"};
// Odd and even sizes both matter to chooseCount(): 2 x 2^63 wraps to 0, while 3 x 2^63 wraps to
// 2^63.
const uint64_t kItemSizes[] = {1, 2, 3, 4, 7, 512, 1000};
const int32_t kOddIds[] = {0, -1, 40, 41, 80, INT32_MAX, INT32_MIN};
const uint64_t kOddOffsets[] = {0, 1, 511, 512, 513, uint64_t{1} << 31, uint64_t{1} << 32, kAllOnes, kAllOnes - 1};

// checkErrorText() compares these with strcmp, so each must match the archive's text to the
// letter, odd spelling included.
const char* const kErrorTexts[] = {
    "tar archive already open.",
    "fopen on tar archive failed.",
    "tar archive not open.",
    "Cannot write into tar archive.",
    "library file not found in tar archive.",
    "library file could not be closed (perhaps it's alreay closed?).",
    "tar file not open.",
    "fseek out of range.",
};

// run() takes a script byte modulo 12, so bytes 0 and 12 both open a member. Inserting or
// reordering steps changes what saved inputs do, and kStepCount has to stay last.
enum Step : uint8_t {
    kOpenMember,
    kCloseMember,
    kRead,
    kSeek,
    kTell,
    kEof,
    kGetc,
    kGets,
    kLength,
    kList,
    kCount,
    kReopen,
    kStepCount,
};

const kestrel::testing::TempDir& scratch()
{
    static const kestrel::testing::TempDir dir;
    return dir;
}

// Only the first letter counts, so "r+" and the empty mode pass as reading and lfopen may give a
// descriptor for them.
bool isWritingMode(const char* mode) { return mode[0] == 'w' || mode[0] == 'a'; }

// Texts a member may be named by, taken from every block: the leading
// NUL-terminated text (a header's name, a long name's data), the ustar prefix
// joined to the name, and the value of a pax "path" record.
std::vector<std::string> blockTexts(const std::string& archive)
{
    constexpr std::size_t kNameSize = 100;
    constexpr std::size_t kPrefixOffset = 345;
    constexpr std::size_t kPrefixSize = 155;
    // The leading space keeps a "linkpath=" record from matching.
    constexpr char kPaxPath[] = " path=";
    std::vector<std::string> texts;
    // Only whole blocks are read. The limit is tested before a block that can add three texts, so
    // 511 texts may grow to 514.
    for (std::size_t at = 0; at + kBlockSize <= archive.size() && texts.size() < kMaxNames; at += kBlockSize) {
        const std::string block = archive.substr(at, kBlockSize);
        const std::string lead = block.substr(0, block.find('\0'));
        if (lead.empty()) {
            continue;
        }
        texts.push_back(lead);
        // A name that fills all 100 bytes has no NUL of its own; the first substr then keeps the
        // header's next field out.
        const std::string name = block.substr(0, kNameSize).substr(0, block.find('\0'));
        const std::string prefix = block.substr(kPrefixOffset, kPrefixSize);
        const std::string joined = prefix.substr(0, prefix.find('\0'));
        if (!joined.empty()) {
            texts.push_back(joined + "/" + name);
        }
        const std::size_t pax = block.find(kPaxPath);
        if (pax != std::string::npos) {
            // A record " path=a/b" ended by a newline gives "a/b". Without a newline find() gives
            // npos, and the count is then so large that substr stops at the block's end.
            const std::size_t from = pax + std::strlen(kPaxPath);
            texts.push_back(block.substr(from, block.find('\n', from) - from));
        }
    }
    return texts;
}

ustring toUstring(const std::string& bytes) { return fl::i18n::to_ustring(bytes.substr(0, bytes.find('\0')).c_str()); }

// One archive object and what the script has done to it.
class Session {
public:
    // script and file are kept by reference and must outlive the session, while bytes is needed
    // only here. Open has to give 0 for arbitrary content, even for an empty file.
    Session(FuzzInput& script, const kestrel::path& file, const std::string& bytes) : script_(script), file_(file)
    {
        for (const std::string& text : blockTexts(bytes)) {
            names_.push_back(toUstring(text));
        }
        require(archive_.GetLastError() == nullptr, "a new archive has no error text");
        require(archive_.Open(file_) == 0, "any readable file opens as an archive");
        isOpen_ = true;
    }

    void run()
    {
        // The script is tested only between steps: a step that runs out of operands goes on with
        // zeros and is still checked in full.
        for (std::size_t step = 0; step < kMaxSteps && !script_.empty(); ++step) {
            runStep(static_cast<Step>(script_.index(kStepCount)));
            checkErrorText();
            // open_ is the model the archive is held to; with at most 256 steps its size fits
            // int16_t. The comparison also runs while the archive is closed, so Close must not
            // drop descriptors from the count.
            require(archive_.NumFilesOpen() == static_cast<int16_t>(open_.size()),
                    "NumFilesOpen counts the open descriptors");
        }
    }

private:
    void runStep(Step step)
    {
        switch (step) {
        case kOpenMember: openMember(); break;
        case kCloseMember: closeMember(); break;
        case kRead: read(); break;
        case kSeek: seek(); break;
        case kTell: tell(); break;
        case kEof: eof(); break;
        case kGetc: getc(); break;
        case kGets: gets(); break;
        case kLength: length(); break;
        case kList: list(); break;
        // Nothing to call: run() compares NumFilesOpen after every step.
        case kCount: break;
        default: reopen(); break;
        }
    }

    void checkErrorText()
    {
        const char* text = archive_.GetLastError();
        if (text == nullptr) {
            return;
        }
        // Comes before strcmp, which would read past the buffer if the text had no terminator.
        require(std::memchr(text, '\0', MCTT_TarFile::kErrorMsgSize) != nullptr, "the error text is terminated");
        require(std::any_of(std::begin(kErrorTexts), std::end(kErrorTexts),
                            [text](const char* known) { return std::strcmp(known, text) == 0; }),
                "the error text is one of the archive's texts");
    }

    void requireError(const char* expected, const char* property)
    {
        const char* text = archive_.GetLastError();
        require(text != nullptr && std::strcmp(text, expected) == 0, property);
    }

    // A name from the blocks or the listings, as it is or with backslashes or
    // after the archive's own path, or a text from the script.
    ustring chooseName()
    {
        // With names at hand, 0 modulo 4 takes script text, 1 the name unchanged, 2 backslashes, 3
        // the archive's path in front.
        const uint8_t how = script_.byte();
        if (names_.empty() || how % 4 == 0) {
            return toUstring(script_.bytes(script_.index(kMaxScriptName)));
        }
        ustring name = names_[script_.index(names_.size())];
        if (how % 4 == 2) {
            std::replace(name.begin(), name.end(), u'/', u'\\');
        } else if (how % 4 == 3) {
            name = file_.string() + u"/" + name;
        }
        return name;
    }

    // Mostly a tracked descriptor, sometimes one closed before or an odd id.
    int32_t chooseId()
    {
        // With descriptors open, 1 to 3 modulo 4 picks one of them; once some were closed, 8 picks
        // a closed id, while 4 picks an odd one. A closed id may have been given out again since,
        // so callers must ask readable() rather than assume the outcome.
        const uint8_t how = script_.byte();
        if (!open_.empty() && how % 4 != 0) {
            return *std::next(open_.begin(), static_cast<std::ptrdiff_t>(script_.index(open_.size())));
        }
        if (!closed_.empty() && how % 8 == 0) {
            return closed_[script_.index(closed_.size())];
        }
        return kOddIds[script_.index(std::size(kOddIds))];
    }

    // reopen() leaves open_ alone when it closes the archive, so a descriptor can be tracked yet
    // unusable until the archive is opened again. That is why both conditions are needed.
    bool readable(int32_t id) const { return isOpen_ && open_.count(id) != 0; }

    int32_t lowestFreeId() const
    {
        // Starts at 1 because 0 is lfopen's failure value; with 1 and 3 open the result is 2.
        int32_t id = 1;
        while (open_.count(id) != 0) {
            ++id;
        }
        return id;
    }

    // Position and length of an open descriptor on an open archive.
    void extent(int32_t id, uint64_t& pos, uint64_t& length)
    {
        // Tested while still signed: -1 turned into uint64_t would be huge, and the position check
        // after it would let any position pass.
        const int32_t signedLength = archive_.lgetlength(id);
        require(signedLength >= 0, "an open member has a length");
        length = static_cast<uint64_t>(signedLength);
        pos = archive_.lftell(id);
        require(pos <= length, "a position stays within its member");
    }

    void openMember()
    {
        const ustring name = chooseName();
        const char* mode = kModes[script_.index(std::size(kModes))];
        const int32_t expected = lowestFreeId();
        const int32_t id = archive_.lfopen(name, mode);
        // The order of these checks is part of what is tested: a closed archive is reported before
        // a writing mode, and a writing mode before a name that is not found.
        if (!isOpen_) {
            require(id == 0, "lfopen fails on a closed archive");
            requireError("tar archive not open.", "lfopen on a closed archive says so");
            return;
        }
        if (isWritingMode(mode)) {
            require(id == 0, "lfopen refuses writing");
            requireError("Cannot write into tar archive.", "lfopen says it cannot write");
            return;
        }
        if (id == 0) {
            requireError("library file not found in tar archive.", "lfopen says what it did not find");
            return;
        }
        require(id == expected, "lfopen takes the lowest free descriptor");
        open_.insert(id);
        require(archive_.lftell(id) == 0, "a member opens at its start");
        uint64_t pos = 0;
        uint64_t length = 0;
        extent(id, pos, length);
    }

    void closeMember()
    {
        const int32_t id = chooseId();
        const int32_t result = archive_.lfclose(id);
        // On a closed archive even a tracked descriptor must be refused; it stays in open_ and can
        // be closed after a reopen.
        if (!readable(id)) {
            require(result == -1, "lfclose fails on a closed archive or descriptor");
            return;
        }
        require(result == 0, "lfclose closes an open descriptor");
        open_.erase(id);
        closed_.push_back(id);
    }

    uint64_t chooseCount(uint64_t size, uint64_t remaining)
    {
        // Up to 249 the script byte is the count itself, at most 249 x 1000 bytes, which stays
        // under kMaxReadRoom. Larger values pick the special counts below.
        constexpr uint8_t kNearRemaining = 250;
        constexpr uint8_t kHugeItems = 253;
        constexpr uint8_t kWrappingProduct = 254;
        const uint8_t how = script_.byte();
        if (how < kNearRemaining) {
            return how;
        }
        // read() allots at most 1 MiB, so with more than that left the counts below, which can ask
        // for all of it or more, could overrun the buffer.
        if (remaining > kMaxReadRoom) {
            return kMaxReadRoom / size;
        }
        if (how < kHugeItems) {
            // The whole items left plus 0 to 2: with size 512, 1300 bytes left and how 252 the
            // count is 2 + 2 = 4.
            return remaining / size + (how - kNearRemaining);
        }
        if (how == kHugeItems) {
            return kAllOnes / size;
        }
        // size x count wraps to a small number when size is even.
        return how == kWrappingProduct ? (uint64_t{1} << 63) : kAllOnes;
    }

    void read()
    {
        const uint64_t size = kItemSizes[script_.index(std::size(kItemSizes))];
        const int32_t id = chooseId();
        uint64_t pos = 0;
        uint64_t length = 0;
        if (readable(id)) {
            extent(id, pos, length);
        }
        // Without a readable descriptor pos and length are both 0, so the buffer has no bytes and
        // the call must not write at all.
        const uint64_t remaining = length - pos;
        const uint64_t count = chooseCount(size, remaining);
        // Compared by division because size x count may wrap. chooseCount() gives a count above
        // the cap only when remaining is at most 1 MiB, so min() below then picks remaining.
        const uint64_t wanted = count > kMaxReadRoom / size ? kMaxReadRoom : size * count;
        // Exactly the room the call may fill, so that a write beyond shows.
        const std::size_t room = static_cast<std::size_t>(std::min(wanted, remaining));
        std::unique_ptr<char[]> buffer(new char[room]);
        const uint64_t items = archive_.lfread(buffer.get(), size, count, id);
        if (!readable(id)) {
            require(items == 0, "lfread reads nothing through a closed archive or descriptor");
            if (!isOpen_) {
                requireError("tar archive not open.", "lfread on a closed archive says so");
            }
            return;
        }
        require(items <= count, "lfread reads at most count items");
        require(items <= remaining / size, "lfread reads only whole items that remain");
        uint64_t after = 0;
        extent(id, after, length);
        // A range, not an equality, because bytes of a last partial item may move the position
        // without being counted: 4 items of 512 with 1300 bytes left give at most 2 items, and
        // after those 2 the position may have moved by 1024 up to 1300.
        require(after >= pos + items * size && after - pos <= room, "lfread moves by the bytes it read");
    }

    uint64_t chooseOffset(uint64_t length)
    {
        // An even byte picks from kOddOffsets. An odd one leads to 0 up to length + 1, so for a
        // 10-byte member 11, one past the end, can turn up too.
        const uint8_t how = script_.byte();
        if (how % 2 == 0) {
            return kOddOffsets[script_.index(std::size(kOddOffsets))];
        }
        return script_.byte() % (length + 2);
    }

    void seek()
    {
        const int32_t id = chooseId();
        const int32_t whence = static_cast<int32_t>(script_.index(4));
        uint64_t pos = 0;
        uint64_t length = 0;
        if (readable(id)) {
            extent(id, pos, length);
        }
        const uint64_t offset = chooseOffset(length);
        const int32_t result = archive_.lfseek(id, offset, whence);
        if (!isOpen_) {
            require(result == 1, "lfseek fails on a closed archive");
            requireError("tar file not open.", "lfseek on a closed archive says so");
            return;
        }
        if (!readable(id)) {
            require(result == 1, "lfseek fails on a descriptor that is not open");
            return;
        }
        uint64_t after = 0;
        // Bounds the new position whatever the result. As it runs between lfseek and requireError,
        // lgetlength and lftell on an open descriptor must leave the error text as it is.
        extent(id, after, length);
        if (result != 0) {
            require(result == 1, "lfseek gives 0 or 1");
            require(after == pos, "a refused seek leaves the position");
            requireError("fseek out of range.", "a refused seek says it is out of range");
            return;
        }
        // Offsets are unsigned: from the position they add, from the end they count back, so 3
        // from the end of a 10-byte member is 7. A target that wraps is not compared; extent() has
        // already kept the result within the member.
        const bool wraps = (whence == 1 && offset > kAllOnes - pos) || (whence == 2 && offset > length);
        if (!wraps) {
            const uint64_t target = whence == 1 ? pos + offset : whence == 2 ? length - offset : offset;
            require(after == target, "lfseek moves to its target");
        }
    }

    void tell()
    {
        const int32_t id = chooseId();
        // 0 is also a true position, so only all-ones marks a closed descriptor.
        const uint64_t pos = archive_.lftell(id);
        if (!isOpen_) {
            require(pos == 0, "lftell gives 0 on a closed archive");
        } else if (!readable(id)) {
            require(pos == kAllOnes, "lftell gives all-ones for a closed descriptor");
        }
    }

    void eof()
    {
        const int32_t id = chooseId();
        const int32_t result = archive_.lfeof(id);
        if (!isOpen_) {
            require(result == -1, "lfeof gives -1 on a closed archive");
            return;
        }
        if (!readable(id)) {
            require(result == 1, "lfeof gives 1 for a closed descriptor");
            return;
        }
        uint64_t pos = 0;
        uint64_t length = 0;
        extent(id, pos, length);
        require(result == (pos >= length ? 1 : 0), "lfeof tells whether the position is at the end");
    }

    void getc()
    {
        const int32_t id = chooseId();
        uint64_t pos = 0;
        uint64_t length = 0;
        if (readable(id)) {
            extent(id, pos, length);
        }
        const int32_t byte = script_.byte() % 2 == 0 ? archive_.lfgetc(id) : archive_.lgetc(id);
        // The range leaves 255 for a byte 0xFF; sign-extended bytes from 0x80 to 0xFE would fall
        // below -1.
        require(byte >= -1 && byte <= UCHAR_MAX, "lfgetc gives a byte or -1");
        if (!readable(id)) {
            require(byte == -1, "lfgetc gives -1 without an open archive and descriptor");
            return;
        }
        uint64_t after = 0;
        extent(id, after, length);
        // Three outcomes: at the end -1 and no movement, a byte and one step, or -1 before the
        // end, for which only extent()'s bound applies.
        if (pos == length) {
            require(byte == -1 && after == pos, "lfgetc gives -1 at the end and stays there");
        } else if (byte != -1) {
            require(after == pos + 1, "lfgetc moves by the byte it read");
        }
    }

    void gets()
    {
        const int32_t id = chooseId();
        const uint8_t how = script_.byte();
        // A script byte of 69 gives 69 bytes of room, 70 gives none and 255 gives the large
        // buffer.
        const std::size_t size = how < UINT8_MAX ? how % kSmallLineBuffers : kLargeLineBuffer;
        std::unique_ptr<char[]> buffer(new char[size]);
        uint64_t pos = 0;
        uint64_t length = 0;
        if (readable(id)) {
            extent(id, pos, length);
        }
        const char* line = archive_.lfgets(buffer.get(), size, id);
        if (!readable(id)) {
            require(line == nullptr, "lfgets reads nothing without an open archive and descriptor");
            if (!isOpen_) {
                requireError("tar archive not open.", "lfgets on a closed archive says so");
            }
            return;
        }
        require(line == nullptr || line == buffer.get(), "lfgets gives its buffer or null");
        if (line != nullptr) {
            // A buffer of size 0 cannot hold the terminator, so lfgets must give null for it, even
            // before the end.
            require(size > 0 && std::memchr(line, '\0', size) != nullptr, "a line is terminated in its buffer");
        }
        uint64_t after = 0;
        extent(id, after, length);
        require(after >= pos, "lfgets does not move back");
        if (pos == length) {
            require(line == nullptr && after == pos, "lfgets gives null at the end and stays there");
        }
    }

    void length()
    {
        const int32_t id = chooseId();
        const int32_t result = archive_.lgetlength(id);
        if (!readable(id)) {
            require(result == -1, "lgetlength gives -1 without an open archive and descriptor");
        } else {
            require(result >= 0, "an open member has a length");
        }
    }

    // A folder made of a known name's leading part, or a text from the
    // script; each name listed becomes a candidate member name in turn.
    void list()
    {
        ustring folder;
        if (!names_.empty() && script_.byte() % 4 != 0) {
            folder = names_[script_.index(names_.size())];
            // rfind looks back from a position the script picks: in "a/b/c" 3 gives "a/b", 2 gives
            // "a", and 0 finds no slash, so npos keeps the whole name.
            folder = folder.substr(0, folder.rfind(u'/', script_.index(folder.size() + 1)));
            if (script_.byte() % 2 == 0) {
                folder += script_.byte() % 2 == 0 ? u"/" : u"\\";
            }
        } else {
            folder = toUstring(script_.bytes(script_.index(kMaxScriptName)));
        }
        // Filled beforehand so that the check after a failure shows whether ListTarDir empties the
        // set.
        std::set<ustring> listed = {u"left over"};
        const int32_t count = archive_.ListTarDir(folder, listed);
        if (count == -1) {
            require(listed.empty(), "a failed listing leaves no names");
            return;
        }
        require(isOpen_, "a closed archive lists nothing");
        require(count > 0 && count == static_cast<int32_t>(listed.size()), "ListTarDir counts the names it gives");
        // Turns "a\b" into "a/b/", so a listed "c" is kept as "a/b/c"; an empty folder stays
        // empty, so its names get no slash in front.
        ustring base = folder;
        std::replace(base.begin(), base.end(), u'\\', u'/');
        if (!base.empty() && base.back() != u'/') {
            base += u'/';
        }
        for (const ustring& name : listed) {
            require(name.find(u'/') == ustring::npos, "a listed name holds no slash");
            if (names_.size() < kMaxNames) {
                names_.push_back(base + name);
            }
        }
    }

    void reopen()
    {
        const uint8_t how = script_.byte();
        // An even byte closes the archive even when it is closed already, and Close must still
        // give 0.
        if (how % 2 == 0) {
            require(archive_.Close() == 0, "Close gives 0");
            isOpen_ = false;
            return;
        }
        const int32_t result = archive_.Open(file_);
        if (isOpen_) {
            require(result == -1, "Open refuses an open archive");
            requireError("tar archive already open.", "Open says the archive is open");
            return;
        }
        require(result == 0, "a closed archive opens again");
        isOpen_ = true;
    }

    FuzzInput& script_;
    const kestrel::path& file_;
    MCTT_TarFile archive_;
    bool isOpen_ = false;
    std::set<int32_t> open_;
    std::vector<int32_t> closed_;
    std::vector<ustring> names_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    // The first byte is the script's length, 0 to 255. If fewer bytes follow, the script takes
    // them all and the archive is an empty file.
    const std::string scriptBytes = in.bytes(in.byte());
    const std::string archive = in.rest();
    const std::filesystem::path name = scratch() / "archive.tar";
    {
        // trunc drops the bytes of a longer earlier input, and the enclosing block closes the
        // stream, which flushes it, before Session opens the file.
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
        require(static_cast<bool>(out), "the scratch archive is written");
    }
    // Built once, which holds because scratch() keeps one folder for the whole process and the
    // file name is fixed.
    static const kestrel::path file(fl::i18n::to_ustring(name.u8string().c_str()));
    // Keeps only a pointer, so scriptBytes has to live as long as the session.
    FuzzInput script(reinterpret_cast<const uint8_t*>(scriptBytes.data()), scriptBytes.size());
    Session session(script, file, archive);
    session.run();
    return 0;
}
