// Gzip reading through a stream opened by io_fopen, which inflates the file
// itself, and through the library-stream adapter, judged by raw inflate on the
// file's bytes (tests/support/ZlibReading.hpp): the same bytes, all that
// inflate gave before any damage, whatever the reading size; the same verdict
// on damage; the same length from the start and from the middle of the
// reads; and an end that always comes. A stream over a gzip handle of the
// caller's is held to zlib's own gzread instead, which it reads through.
//
// Input: a flags byte, a 16-bit read size, a 16-bit split value, a 32-bit cut,
// a corruption count and that many (32-bit offset, byte) pairs, then the
// payload. With kRawFile the payload is the file itself; otherwise it is a
// text that zlib compresses: into 2 to 4 members when kSeveralMembers says so
// (the split value chooses how many), with the optional header fields and a
// header CRC when kHeaderFields says so, followed by zeros or other bytes when
// kTrailing says so (the split value chooses which and how many); the file is
// then cut and corrupted as the flags say. Cuts and corruption offsets count
// back from the file's end, so that small numbers reach the gzip trailer.

#include <kestrel/adapter/MTlibraryStream.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/string_conversion.hpp>

#include "FuzzInput.hpp"
#include "Require.hpp"
#include "TempDir.hpp"
#include "ZlibReading.hpp"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kestrel::fuzz::FuzzInput;
using kestrel::fuzz::require;

// Flags byte.
constexpr uint8_t kRawFile = 0x01;
constexpr uint8_t kSeveralMembers = 0x02;
constexpr uint8_t kCut = 0x04;
constexpr uint8_t kCorrupt = 0x08;
constexpr unsigned kLevelShift = 4;  // two bits: which compression level
constexpr int kLevels[] = {Z_DEFAULT_COMPRESSION, Z_NO_COMPRESSION, Z_BEST_SPEED, Z_BEST_COMPRESSION};
constexpr uint8_t kTrailing = 0x40;
constexpr uint8_t kHeaderFields = 0x80;
constexpr unsigned kMostExtraMembers = 3;
constexpr unsigned kMostTrailingBytes = 600;

constexpr unsigned kMaxReadSize = 4096;
constexpr unsigned kMaxCorruptions = 8;
// zlib's window bits with 16 added: a gzip wrapper instead of a zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemLevel = 8;
// A small input can inflate to far more; past this the run stops after the
// oracle, to keep each run short.
constexpr std::size_t kMaxInflated = 1u << 20;
// The adapter's length when the stream cannot tell one.
constexpr uint64_t kAllOnes = ~uint64_t{0};

std::string compress(const std::string& text, int level, bool fields)
{
    z_stream strm{};
    require(deflateInit2(&strm, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK,
            "zlib starts compressing");
    static char extra[] = "KS\x04\x00" "data";
    static char name[] = "member.txt";
    static char comment[] = "written by the fuzz target";
    gz_header header{};
    if (fields) {
        header.extra = reinterpret_cast<Bytef*>(extra);
        header.extra_len = sizeof extra - 1;
        header.name = reinterpret_cast<Bytef*>(name);
        header.comment = reinterpret_cast<Bytef*>(comment);
        header.hcrc = 1;
        require(deflateSetHeader(&strm, &header) == Z_OK, "zlib takes the header fields");
    }
    std::string out(deflateBound(&strm, static_cast<uLong>(text.size())) + sizeof extra + sizeof name + sizeof comment,
                    '\0');
    strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    strm.avail_in = static_cast<uInt>(text.size());
    strm.next_out = reinterpret_cast<Bytef*>(out.data());
    strm.avail_out = static_cast<uInt>(out.size());
    require(deflate(&strm, Z_FINISH) == Z_STREAM_END, "zlib compresses the text in one call");
    out.resize(strm.total_out);
    deflateEnd(&strm);
    return out;
}

std::string makeFile(FuzzInput& in, uint8_t flags)
{
    const uint16_t split = in.u16();
    const uint32_t cut = in.u32();
    const unsigned corruptions = in.byte() % (kMaxCorruptions + 1);
    std::vector<std::pair<uint32_t, uint8_t>> changes;
    for (unsigned i = 0; i < corruptions; ++i) {
        const uint32_t at = in.u32();
        changes.emplace_back(at, in.byte());
    }
    std::string payload = in.rest();
    if ((flags & kRawFile) != 0) {
        return payload;
    }
    const int level = kLevels[(flags >> kLevelShift) % std::size(kLevels)];
    const bool fields = (flags & kHeaderFields) != 0;
    const std::size_t members = (flags & kSeveralMembers) != 0 ? 2 + split % kMostExtraMembers : 1;
    std::string file;
    for (std::size_t i = 0; i < members; ++i) {
        const std::size_t from = payload.size() * i / members;
        const std::size_t to = payload.size() * (i + 1) / members;
        file += compress(payload.substr(from, to - from), level, fields);
    }
    if ((flags & kTrailing) != 0) {
        const std::size_t count = 1 + split / 2 % kMostTrailingBytes;
        file += (split & 1) != 0 ? std::string(count, '\0') : std::string(count, static_cast<char>(cut));
    }
    if ((flags & kCut) != 0) {
        file.resize(file.size() - cut % (file.size() + 1));
    }
    if ((flags & kCorrupt) != 0 && !file.empty()) {
        for (const auto& [back, value] : changes) {
            char& byte = file[file.size() - 1 - back % file.size()];
            byte = static_cast<char>(byte ^ value);
        }
    }
    return file;
}

const kestrel::testing::TempDir& scratch()
{
    static const kestrel::testing::TempDir dir;
    return dir;
}

struct Reading {
    std::string bytes;
    bool failed = false;
};

// Raw inflate over the whole file: every byte it gave before any damage.
Reading inflateReading(const std::filesystem::path& file)
{
    kestrel::testing::ZlibReading zlib = kestrel::testing::inflateRead(file);
    return Reading{std::move(zlib.bytes), zlib.failed};
}

// zlib's gzread one byte at a time, which a caller's gzip handle reads through.
Reading gzreadReading(const std::filesystem::path& file)
{
    kestrel::testing::ZlibReading zlib = kestrel::testing::zlibRead(file);
    return Reading{std::move(zlib.bytes), zlib.failed};
}

// Reads to io_feof, with a bound that a stream which keeps its promise never meets.
Reading streamReading(MCTT_iostream& stream, unsigned readSize, std::size_t expected)
{
    Reading result;
    std::vector<char> buffer(readSize);
    bool ended = false;
    for (std::size_t i = 0; i <= expected / readSize + 2 && !ended; ++i) {
        result.bytes.append(buffer.data(), stream.io_fread(buffer.data(), 1, readSize));
        ended = stream.io_feof();
    }
    require(ended, "a gzip stream comes to its end");
    result.failed = stream.io_ferror();
    return result;
}

int32_t expectedLength(const Reading& oracle)
{
    return oracle.failed || oracle.bytes.size() > INT32_MAX ? -1 : static_cast<int32_t>(oracle.bytes.size());
}

// Reads readSize pieces until at least half the oracle's bytes came, asks the
// length, and reads on to the end.
void checkLengthInTheMiddle(const kestrel::path& address, unsigned readSize, const Reading& oracle)
{
    MCTT_iostream stream;
    require(stream.io_fopen(address, "rb") == 1, "io_fopen opens the gzip file");
    std::vector<char> buffer(readSize);
    Reading result;
    for (std::size_t i = 0; result.bytes.size() < oracle.bytes.size() / 2 && i <= oracle.bytes.size(); ++i) {
        result.bytes.append(buffer.data(), stream.io_fread(buffer.data(), 1, readSize));
    }
    require(stream.io_flength() == expectedLength(oracle), "io_flength from the middle is the inflated length");
    const Reading rest = streamReading(stream, readSize, oracle.bytes.size());
    require(result.bytes + rest.bytes == oracle.bytes, "the reads go on after io_flength where they were");
    require(rest.failed == oracle.failed, "io_ferror after io_flength from the middle says what inflate says");
    stream.io_fclose();
}

// lengthKnown: whether io_flength must agree with the oracle; gzread misses a
// cut that its length count, reading in larger blocks, may see.
void checkStream(MCTT_iostream& stream, unsigned readSize, const Reading& oracle, bool lengthKnown)
{
    require(!lengthKnown || stream.io_flength() == expectedLength(oracle),
            "io_flength is the inflated length, -1 when damaged");
    const Reading first = streamReading(stream, readSize, oracle.bytes.size());
    require(first.bytes == oracle.bytes, "io_fread delivers what the oracle delivers");
    require(first.failed == oracle.failed, "io_ferror says what the oracle says");
    require(!lengthKnown || stream.io_flength() == expectedLength(oracle), "the length stays after reading");
    stream.io_rewind();
    require(!stream.io_ferror(), "io_rewind clears io_ferror");
    const Reading again = streamReading(stream, readSize, oracle.bytes.size());
    require(again.bytes == oracle.bytes && again.failed == oracle.failed, "a rewound stream reads the same again");
    require(stream.io_fclose() == 0 || oracle.failed, "a sound gzip file closes cleanly");
}

void checkOpenedStream(const kestrel::path& address, unsigned readSize, const Reading& oracle)
{
    MCTT_iostream stream;
    require(stream.io_fopen(address, "rb") == 1, "io_fopen opens the gzip file");
    checkStream(stream, readSize, oracle, true);
}

void checkHandleStream(const std::filesystem::path& file, unsigned readSize, const Reading& inflated)
{
    MCTT_iostream stream;
    stream.SetFile(gzopen(file.string().c_str(), "rb"));
    const Reading gzread = gzreadReading(file);
    checkStream(stream, readSize, gzread, gzread.failed == inflated.failed);
}

void checkLines(const kestrel::path& address, const Reading& oracle)
{
    MCTT_iostream stream;
    require(stream.io_fopen(address, "rb") == 1, "io_fopen opens the gzip file");
    for (std::size_t line = 0; line <= oracle.bytes.size() + 1 && !stream.io_fgets().empty(); ++line) {
    }
    require(stream.io_feof(), "line reading comes to the end");
    require(stream.io_ferror() == oracle.failed, "line reading meets the damage inflate meets");
    stream.io_fclose();
}

void checkAdapter(const kestrel::path& address, unsigned readSize, const Reading& oracle)
{
    MTlibraryStream adapter;
    require(adapter.open(address) == MTlibraryStream::kSuccess, "the adapter opens the gzip file");
    require(adapter.length() == (oracle.failed ? kAllOnes : oracle.bytes.size()), "the adapter's length");
    std::vector<char> buffer(readSize);
    std::string all;
    int32_t last = MTlibraryStream::kSuccess;
    for (std::size_t i = 0; i <= oracle.bytes.size() / readSize + 2 && !adapter.eom(); ++i) {
        uint64_t got = 0;
        last = adapter.read(buffer.data(), readSize, got);
        all.append(buffer.data(), got);
    }
    require(adapter.eom(), "the adapter comes to its end");
    require(all == oracle.bytes, "the adapter delivers what inflate delivers");
    require(last == (oracle.failed ? MTlibraryStream::kFailure : MTlibraryStream::kSuccess),
            "the adapter's last read fails exactly on damage");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const uint8_t flags = in.byte();
    const unsigned readSize = 1 + in.u16() % kMaxReadSize;
    const std::filesystem::path file = scratch().write("input.gz", makeFile(in, flags));

    const Reading oracle = inflateReading(file);
    if (oracle.bytes.size() > kMaxInflated) {
        return 0;
    }
    const kestrel::path address(fl::i18n::to_ustring(file.u8string().c_str()), true);
    checkOpenedStream(address, readSize, oracle);
    checkLengthInTheMiddle(address, readSize, oracle);
    checkHandleStream(file, readSize, oracle);
    checkLines(address, oracle);
    checkAdapter(address, readSize, oracle);
    return 0;
}
