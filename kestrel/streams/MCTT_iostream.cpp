#include <kestrel/streams/MCTT_iostream.hpp>

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/Address.hpp>
#include <kestrel/locate/Listing.hpp>
#include <kestrel/locate/OpenByPath.hpp>
#include <kestrel/platform/converters.hpp>
#include <kestrel/streams/GzipReader.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

// A DLL built by GCC exports a class's constants only where they are defined
// out of line, and programs that use one by reference import it.
#if defined(_WIN32)
constexpr int MCTT_iostream::kPlainPath;
constexpr int MCTT_iostream::kArchiveAddress;
constexpr int MCTT_iostream::kSplit;
constexpr int MCTT_iostream::kNoSplit;
constexpr int MCTT_iostream::kOpened;
constexpr int MCTT_iostream::kNotOpened;
constexpr const char* MCTT_iostream::kReadBinaryMode;
#endif

namespace {

constexpr int kFailure = -1;
constexpr int32_t kNoLength = -1;
constexpr unsigned kUnitMask = 0xFFFF;

// Most bytes one refill asks of the source, and the first room for its text.
constexpr std::size_t kChunkSize = 1024;
constexpr std::size_t kFirstOutputRoom = 1024;

// zlib's length parameter is an unsigned int and its result an int: requests are
// handed to it in pieces of at most this many bytes.
constexpr std::size_t kMaxGzipRequest = INT_MAX / 2 + 1;
// Block size for counting the uncompressed length of a gzip file.
constexpr unsigned kGzipCountBlock = 64 * 1024;

// A length as the 32-bit result; -1 for one it cannot hold.
int32_t fitLength(int64_t length)
{
    return length > std::numeric_limits<int32_t>::max() ? kNoLength : static_cast<int32_t>(length);
}

// Moves `wanted` bytes through zlib in pieces it can take, until a piece comes
// short or fails; gives the bytes moved.
template <class Step>
std::size_t inGzipPieces(std::size_t wanted, Step step)
{
    std::size_t done = 0;
    while (done < wanted) {
        const auto piece = static_cast<unsigned>(std::min(wanted - done, kMaxGzipRequest));
        const int moved = step(done, piece);
        if (moved <= 0) {
            break;
        }
        done += static_cast<std::size_t>(moved);
        if (static_cast<unsigned>(moved) < piece) {
            break;
        }
    }
    return done;
}

bool isStandardStream(FILE* f) { return f == stdin || f == stdout || f == stderr; }

}  // namespace

MCTT_iostream::MCTT_iostream(const std::string& encoding)
    : readFlag(false),
      file(nullptr),
      gzfile(nullptr),
      tarFile(nullptr),
      descriptor(0),
      decoder(kestrel::newDecoder(encoding)),
      encoder(kestrel::newEncoder(encoding))
{
    mode[0] = '\0';
}

MCTT_iostream::MCTT_iostream(FILE* f, const std::string& encoding) : MCTT_iostream(encoding)
{
    type = MCTT_TYPE_FILE;
    file = f;
    if (f == stdin) {
        id = kStdinId;
    } else if (f == stdout) {
        id = kStdoutId;
    } else if (f == stderr) {
        id = kStderrId;
    }
}

// Members go in reverse order of declaration: rawBytes, encoder, decoder, chars;
// then the base sets the kind to 0. No handle is closed.
MCTT_iostream::~MCTT_iostream() = default;

void MCTT_iostream::clearBuffers()
{
    chars.clear();
    rawBytes.clear();
}

void MCTT_iostream::forgetSource()
{
    readFailed = false;
    knownLength = kLengthUnknown;
}

void MCTT_iostream::SetFile(FILE* f)
{
    file = f;
    gzfile = nullptr;
    gzipReader.reset();
    clearBuffers();
    forgetSource();
    type = MCTT_TYPE_FILE;
}

void MCTT_iostream::SetFile(gzFile gz)
{
    file = nullptr;
    gzfile = gz;
    gzipReader.reset();
    clearBuffers();
    forgetSource();
    type = MCTT_TYPE_FILE;
}

void MCTT_iostream::SetGzipFile(FILE* f)
{
    SetFile(f);
    if (f != nullptr) {
        gzipReader.reset(new (std::nothrow) kestrel::streams::GzipReader(f));
        if (!gzipReader) {
            closeHeld();
        }
    }
}

void MCTT_iostream::SetString(const kestrel::ustring& text)
{
    file = nullptr;
    gzfile = nullptr;
    gzipReader.reset();
    clearBuffers();
    forgetSource();
    chars.append(text);
    type = MCTT_TYPE_STRING;
}

void MCTT_iostream::io_reset()
{
    file = nullptr;
    gzfile = nullptr;
    tarFile = nullptr;
    descriptor = 0;
    clearBuffers();
    forgetSource();
    type = MCTT_TYPE_NONE;
}

void MCTT_iostream::SetReadMode() { readFlag = std::strcmp(mode, kReadBinaryMode) == 0; }

void MCTT_iostream::SetEncoding(const std::string& encoding)
{
    decoder = kestrel::newDecoder(encoding);
    encoder = kestrel::newEncoder(encoding);
}

int MCTT_iostream::operator==(const MCTT_iostream& other)
{
    if (type != other.type) {
        return 0;
    }
    switch (type) {
    case MCTT_TYPE_FILE:
        return file == other.file && gzfile == other.gzfile ? 1 : 0;
    case MCTT_TYPE_LIBFILE:
        return tarFile == other.tarFile && descriptor == other.descriptor ? 1 : 0;
    default:
        return 0;
    }
}

int MCTT_iostream::operator!=(const MCTT_iostream& other) { return *this == other ? 0 : 1; }

MCTT_iostream::operator FILE*() { return type == MCTT_TYPE_FILE ? file : nullptr; }

bool MCTT_iostream::isStdout() const { return type == MCTT_TYPE_FILE && file == stdout; }

bool MCTT_iostream::io_isopen()
{
    switch (type) {
    case MCTT_TYPE_FILE:
        return file != nullptr || gzfile != nullptr;
    case MCTT_TYPE_LIBFILE:
        return holdsMember();
    case MCTT_TYPE_STRING:
        return true;
    default:
        return false;
    }
}

int MCTT_iostream::io_fclose()
{
    clearBuffers();
    forgetSource();
    const short kind = type;
    type = MCTT_TYPE_NONE;
    if (kind == MCTT_TYPE_FILE) {
        bool failed = false;
        gzipReader.reset();
        if (file != nullptr) {
            failed = std::fclose(file) != 0;
        }
        if (gzfile != nullptr) {
            failed = gzclose(gzfile) != Z_OK || failed;
        }
        file = nullptr;
        gzfile = nullptr;
        return failed ? 1 : 0;
    }
    if (kind == MCTT_TYPE_LIBFILE && holdsMember()) {
        const int32_t result = tarFile->lfclose(descriptor);
        tarFile = nullptr;
        descriptor = 0;
        return result;
    }
    return 0;
}

bool MCTT_iostream::holdsMember() const { return tarFile != nullptr && descriptor != 0; }

bool MCTT_iostream::holdsSource() const
{
    return (type == MCTT_TYPE_FILE && (file != nullptr || gzfile != nullptr)) || holdsMember();
}

// Closes whatever handle or descriptor the stream holds, whatever its kind says,
// so that opening it again leaks nothing, and forgets what was learnt of it.
// The queue is left alone.
void MCTT_iostream::closeHeld()
{
    forgetSource();
    gzipReader.reset();
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    if (gzfile != nullptr) {
        gzclose(gzfile);
        gzfile = nullptr;
    }
    if (holdsMember()) {
        tarFile->lfclose(descriptor);
    }
    descriptor = 0;
}

void swap(MCTT_iostream& a, MCTT_iostream& b) noexcept
{
    if (&a == &b) {
        return;
    }
    a.swapBaseState(b);
    std::swap(a.readFlag, b.readFlag);
    std::swap(a.file, b.file);
    std::swap(a.gzfile, b.gzfile);
    a.gzipReader.swap(b.gzipReader);
    std::swap(a.tarFile, b.tarFile);
    std::swap(a.descriptor, b.descriptor);
    a.chars.swap(b.chars);
    a.decoder.swap(b.decoder);
    a.encoder.swap(b.encoder);
    a.rawBytes.swap(b.rawBytes);
    std::swap(a.readFailed, b.readFailed);
    std::swap(a.knownLength, b.knownLength);
}

// gzread gives nothing from a call that meets damaged data, not even the
// bytes it had already copied in that call. So each call asks only for what
// zlib holds inflated (the count gzFile_s::have, which zlib.h makes public
// for its gzgetc macro), or for one byte when it holds none, which makes zlib
// inflate its next batch: a failing call then loses nothing that came before.
//
// A short read is the end of the data or a failure, which zlib tells apart:
// truncated input leaves Z_BUF_ERROR in gzerror, damaged data Z_DATA_ERROR,
// and a handle that cannot be read makes gzread give -1 with no code at all.
// An end reached cleanly teaches the stream its length.
std::size_t MCTT_iostream::readGzip(void* buffer, std::size_t size, std::size_t count)
{
    auto* bytes = static_cast<char*>(buffer);
    const std::size_t wanted = size * count;
    std::size_t done = 0;
    int got = 0;
    while (done < wanted) {
        const std::size_t held = gzfile->have;
        const std::size_t piece = held == 0 ? 1 : std::min({wanted - done, held, kMaxGzipRequest});
        got = gzread(gzfile, bytes + done, static_cast<unsigned>(piece));
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    if (done < wanted) {
        int code = Z_OK;
        gzerror(gzfile, &code);
        if (got < 0 || code != Z_OK) {
            readFailed = true;
        } else if (gzeof(gzfile) != 0) {
            knownLength = gztell(gzfile);
        }
    }
    return done / size;
}

std::size_t MCTT_iostream::readGzipReader(void* buffer, std::size_t size, std::size_t count)
{
    const std::size_t got = gzipReader->Read(static_cast<char*>(buffer), size * count);
    if (gzipReader->Failure() != kestrel::streams::GzipFailure::None) {
        readFailed = true;
    }
    return got / size;
}

std::size_t MCTT_iostream::readCFile(void* buffer, std::size_t size, std::size_t count)
{
    const std::size_t got = std::fread(buffer, size, count, file);
    if (got < count && std::ferror(file) != 0) {
        readFailed = true;
    }
    return got;
}

// A member whose data the archive file cuts short gives fewer whole items
// than remain in it; a partial last item is no failure.
std::size_t MCTT_iostream::readMember(void* buffer, std::size_t size, std::size_t count)
{
    const int32_t length = tarFile->lgetlength(descriptor);
    const uint64_t position = tarFile->lftell(descriptor);
    const uint64_t got = tarFile->lfread(buffer, size, count, descriptor);
    if (length >= 0 && position < static_cast<uint64_t>(length)) {
        const uint64_t whole = std::min<uint64_t>(count, (static_cast<uint64_t>(length) - position) / size);
        if (got < whole) {
            readFailed = true;
        }
    }
    return static_cast<std::size_t>(got);
}

std::size_t MCTT_iostream::io_fread(void* buffer, std::size_t size, std::size_t count)
{
    if (size == 0) {
        return 0;
    }
    switch (type) {
    case MCTT_TYPE_FILE:
        if (gzipReader) {
            return readGzipReader(buffer, size, count);
        }
        if (gzfile != nullptr) {
            return readGzip(buffer, size, count);
        }
        return file != nullptr ? readCFile(buffer, size, count) : 0;
    case MCTT_TYPE_LIBFILE:
        return holdsMember() ? readMember(buffer, size, count) : 0;
    default:
        return 0;
    }
}

bool MCTT_iostream::io_ferror() const { return readFailed; }

std::size_t MCTT_iostream::io_fwrite(const void* buffer, std::size_t size, std::size_t count)
{
    if (size == 0 || type != MCTT_TYPE_FILE) {
        return 0;
    }
    if (gzfile != nullptr) {
        knownLength = kLengthUnknown;
        const auto* bytes = static_cast<const char*>(buffer);
        return inGzipPieces(size * count, [&](std::size_t done, unsigned piece) {
                   return gzwrite(gzfile, bytes + done, piece);
               }) /
               size;
    }
    return file != nullptr ? std::fwrite(buffer, size, count, file) : 0;
}

int MCTT_iostream::io_fputs(const char* text)
{
    switch (type) {
    case MCTT_TYPE_FILE:
        if (gzfile != nullptr) {
            knownLength = kLengthUnknown;
            return gzputs(gzfile, text);
        }
        return file != nullptr ? std::fputs(text, file) : kFailure;
    case MCTT_TYPE_STRING: {
        chars.append(fl::i18n::to_ustring(text));
        return static_cast<int>(std::strlen(text));
    }
    default:
        return kFailure;
    }
}

int MCTT_iostream::io_fputs(const kestrel::ustring& text)
{
    if (type == MCTT_TYPE_STRING) {
        chars.append(text);
        return static_cast<int>(text.size());
    }
    if (!encoder) {
        return kFailure;
    }
    const std::string encoded = fl::i18n::to_string(text, *encoder);
    if (encoded.find('\0') == std::string::npos) {
        return io_fputs(encoded.c_str());
    }
    // A C string would end at the first zero byte: write every byte instead.
    const std::size_t written = io_fwrite(encoded.data(), 1, encoded.size());
    return written == encoded.size() ? static_cast<int>(written) : kFailure;
}

int MCTT_iostream::io_fputc(int c)
{
    io_fputs(kestrel::ustring(1, static_cast<char16_t>(static_cast<unsigned>(c) & kUnitMask)));
    return c;
}

bool MCTT_iostream::sourceEnded()
{
    if (readFailed) {
        return true;
    }
    if (type == MCTT_TYPE_FILE) {
        if (gzipReader) {
            return gzipReader->Ended();
        }
        if (gzfile != nullptr) {
            return gzeof(gzfile) != 0;
        }
        if (file != nullptr) {
            return std::feof(file) != 0;
        }
    }
    if (type == MCTT_TYPE_FILE || type == MCTT_TYPE_LIBFILE) {
        if (holdsMember()) {
            return tarFile->lfeof(descriptor) != 0;
        }
    }
    return true;
}

bool MCTT_iostream::io_feof()
{
    if (!chars.empty()) {
        return false;
    }
    return sourceEnded();
}

int MCTT_iostream::io_fflush()
{
    switch (type) {
    case MCTT_TYPE_FILE:
        if (gzfile != nullptr) {
            return gzflush(gzfile, Z_NO_FLUSH);
        }
        if (file != nullptr) {
            return readFlag ? 0 : std::fflush(file);
        }
        return kFailure;
    case MCTT_TYPE_STRING:
        return 0;
    default:
        return kFailure;
    }
}

void MCTT_iostream::io_rewind()
{
    readFailed = false;
    if (type == MCTT_TYPE_FILE) {
        if (gzfile != nullptr) {
            // zlib refuses to rewind a handle that met damaged data.
            gzclearerr(gzfile);
            gzrewind(gzfile);
        }
        if (gzipReader) {
            gzipReader->Rewind();
        } else if (file != nullptr) {
            std::rewind(file);
        }
        clearBuffers();
    } else if (type == MCTT_TYPE_LIBFILE) {
        if (holdsMember()) {
            tarFile->lfseek(descriptor, 0, MCTT_TarFile::kSeekFromStart);
        }
        clearBuffers();
    }
}

// Counts the uncompressed bytes from the current position to the end, then goes
// back there; -1 for a handle that cannot be read (one open for writing) and
// for damaged or truncated data. The stream's own reads meet the damage later,
// where it is.
int64_t MCTT_iostream::countGzipLength()
{
    const z_off_t start = gztell(gzfile);
    if (start < 0) {
        return kNoLength;
    }
    std::vector<char> block(kGzipCountBlock);
    int64_t count = start;
    int got = 0;
    while ((got = gzread(gzfile, block.data(), kGzipCountBlock)) > 0) {
        count += got;
    }
    int code = Z_OK;
    gzerror(gzfile, &code);
    const bool damaged = got < 0 || code != Z_OK;
    gzclearerr(gzfile);
    gzseek(gzfile, start, SEEK_SET);
    return damaged ? kNoLength : count;
}

int32_t MCTT_iostream::gzipLength()
{
    if (knownLength == kLengthUnknown) {
        knownLength = countGzipLength();
    }
    return knownLength < 0 ? kNoLength : fitLength(knownLength);
}

int32_t MCTT_iostream::io_flength()
{
    switch (type) {
    case MCTT_TYPE_STRING:
        return static_cast<int32_t>(chars.size());
    case MCTT_TYPE_LIBFILE:
        if (holdsMember()) {
            return tarFile->lgetlength(descriptor);
        }
        return kNoLength;
    case MCTT_TYPE_FILE:
        if (gzipReader) {
            return fitLength(gzipReader->Length());
        }
        if (gzfile != nullptr) {
            return gzipLength();
        }
        if (file != nullptr) {
            // A file that cannot seek (a pipe) has no length to tell.
            const long position = std::ftell(file);
            if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) {
                return kNoLength;
            }
            const long length = std::ftell(file);
            std::fseek(file, position, SEEK_SET);
            return length < 0 ? kNoLength : fitLength(length);
        }
        return kNoLength;
    default:
        return kNoLength;
    }
}

// The output area is the room after the queue's last unit: it starts with
// kFirstOutputRoom units and grows by each call's progress while the decoder
// makes any. Unwritten room is never looked at, so it needs no zero fill. The
// units join the queue only at the end, so the end-of-input test sees the
// queue as it was before this refill.
//
// A call that took every byte and left room unwritten has nothing more to
// give until more bytes come; asking again would only make the queue find
// room for a larger area, which moves its units, for nothing. The first area
// has a unit more than there are bytes, so that a decoder making at most one
// unit of each byte (UTF-8, UTF-16, UTF-32, the single-byte encodings) is done
// in one call.
const char* MCTT_iostream::decodeBytes(const char* from, const char* fromEnd, bool endOfInput)
{
    const auto bytes = static_cast<std::size_t>(fromEnd - from);
    std::size_t room = std::max(kFirstOutputRoom, bytes + 1) + (endOfInput ? bytes : 0);
    std::size_t written = 0;
    for (std::size_t progress = 0;;) {
        room += progress;
        char16_t* const area = chars.reserveBack(room, written);
        char16_t* to = area + written;
        const bool ended = endOfInput || io_feof();
        progress = decoder->convert(&to, area + room, &from, fromEnd, ended);
        written = static_cast<std::size_t>(to - area);
        const bool drained = from == fromEnd && written < room;
        if (progress == 0 || endOfInput || drained) {
            break;
        }
    }
    // Exactly the units the decoder wrote, U+0000 characters included.
    chars.commitBack(written);
    return from;
}

void MCTT_iostream::decodeRawBytes(bool endOfInput)
{
    const char* const stop = decodeBytes(rawBytes.data(), rawBytes.data() + rawBytes.size(), endOfInput);
    rawBytes.erase(rawBytes.begin(), rawBytes.begin() + (stop - rawBytes.data()));
}

// The source has ended with the first bytes of a sequence still waiting: they
// are decoded once as the end of the input (they become U+FFFD), so the damaged
// end of a text shows instead of vanishing.
void MCTT_iostream::flushCutSequence()
{
    decodeRawBytes(true);
    rawBytes.clear();
}

// A chunk is read into a buffer of the call's own and, when no bytes wait
// (nearly always), decoded from there: rawBytes then only takes the bytes the
// decoder left, which spares each refill filling rawBytes with zeros first.
// rawBytes has room for a whole chunk before anything is decoded, so that
// keeping what the decoder left cannot fail once units have joined the queue,
// and a decoding that raises leaves the whole chunk waiting there, as if it
// had been read into rawBytes.
bool MCTT_iostream::readMore()
{
    if (type == MCTT_TYPE_STRING || !decoder) {
        return false;
    }
    char chunk[kChunkSize];
    const std::size_t got = io_fread(chunk, 1, kChunkSize);
    if (got == 0) {
        if (!rawBytes.empty() && sourceEnded()) {
            flushCutSequence();
        }
        return false;
    }
    if (!rawBytes.empty()) {
        rawBytes.insert(rawBytes.end(), chunk, chunk + got);
        decodeRawBytes(false);
        return true;
    }
    rawBytes.reserve(kChunkSize);
    const char* stop = chunk;
    try {
        stop = decodeBytes(chunk, chunk + got, false);
    } catch (...) {
        rawBytes.assign(chunk, chunk + got);
        throw;
    }
    rawBytes.assign(stop, static_cast<const char*>(chunk + got));
    return true;
}

int MCTT_iostream::io_fgetc()
{
    // A chunk may decode to nothing yet (a sequence cut at its end); the end
    // comes only when the source has nothing more to give.
    while (chars.empty() && readMore()) {
    }
    if (chars.empty()) {
        return kEndOfInput;
    }
    const char16_t unit = chars.front();
    chars.pop_front();
    return static_cast<int>(unit);
}

kestrel::ustring MCTT_iostream::io_fgets()
{
    kestrel::ustring line;
    io_fgets(line);
    return line;
}

// A line the queue holds whole is taken at once; only one that it does not
// goes to the refills, out of line, so that the common case stays small.
bool MCTT_iostream::io_fgets(kestrel::ustring& line)
{
    std::size_t length = chars.lineLength();
    if (length == kestrel::detail::CharQueue::npos) {
        length = refillForLine();
    }
    chars.take(length == kestrel::detail::CharQueue::npos ? chars.size() : length, line);
    return !line.empty();
}

[[gnu::noinline]] std::size_t MCTT_iostream::refillForLine()
{
    // The queue looks at each unit for a line feed once, refills included.
    std::size_t length = kestrel::detail::CharQueue::npos;
    while (length == kestrel::detail::CharQueue::npos) {
        // Bytes of a sequence cut by the end of the source may still wait to be
        // decoded: the end comes only after them.
        if (io_feof() && rawBytes.empty()) {
            break;
        }
        const bool more = readMore();
        length = chars.lineLength();
        if (!more) {
            break;
        }
    }
    return length;
}

kestrel::ustring MCTT_iostream::GetString() const
{
    if (type != MCTT_TYPE_STRING) {
        return {};
    }
    return kestrel::ustring(chars.begin(), chars.end());
}

int MCTT_iostream::ScanURL(const kestrel::path& address)
{
    return kestrel::locate::IsArchiveAddress(address) ? kArchiveAddress : kPlainPath;
}

int MCTT_iostream::ScanTarURL(const kestrel::path& address, kestrel::path& archive, kestrel::ustring& member)
{
    return kestrel::locate::SplitAddress(address, archive, member) ? kSplit : kNoSplit;
}

int MCTT_iostream::io_fopen(const kestrel::path& name, const char* openMode)
{
    if (isStandardStream(file)) {
        file = nullptr;
    }
    closeHeld();

    if (ScanURL(name) == kPlainPath && !kestrel::locate::IsCompressedMemberAddress(name)) {
        type = MCTT_TYPE_FILE;
        SetMode(openMode);
        SetReadMode();
        const kestrel::locate::FileSource source = kestrel::locate::OpenFile(name, openMode);
        file = source.file;
        gzfile = source.gzfile;
        if (source.gzipToRead) {
            gzipReader.reset(new (std::nothrow) kestrel::streams::GzipReader(file));
            if (!gzipReader) {
                closeHeld();
            }
        }
        return file != nullptr || gzfile != nullptr ? kOpened : kNotOpened;
    }
    const kestrel::locate::MemberSource source = kestrel::locate::OpenMember(name, openMode);
    tarFile = nullptr;
    if (source.archive == nullptr) {
        return kNotOpened;
    }
    if (source.descriptor == 0) {
        type = MCTT_TYPE_NONE;
        return kNotOpened;
    }
    type = MCTT_TYPE_LIBFILE;
    tarFile = source.archive;
    descriptor = source.descriptor;
    return kOpened;
}

// A folder of the file system adds its names to the set; an archive folder
// replaces the set's contents. Listing an archive folder on a stream that is
// reading a file or a member leaves the stream's handles and archive alone: a
// descriptor held under another kind (after SetString, say) still belongs to
// its archive, and replacing tarFile would make a later close release a
// descriptor of the wrong archive.
int32_t MCTT_iostream::io_listDir(const kestrel::path& folder, std::set<kestrel::ustring>& names)
{
    if (ScanURL(folder) == kPlainPath && !kestrel::locate::IsCompressedMemberAddress(folder)) {
        return kestrel::locate::ListFolder(folder, names);
    }
    const bool reading = holdsSource();
    if (!reading) {
        file = nullptr;
        gzfile = nullptr;
    }
    const kestrel::locate::ArchiveListing listing = kestrel::locate::ListArchiveFolder(folder, names);
    if (!reading) {
        tarFile = listing.archive;
    }
    return listing.count;
}
