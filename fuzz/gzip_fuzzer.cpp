// Gzip reading through a stream and through the library-stream adapter,
// checked against zlib's own gzread on the same file: the same bytes (all
// that zlib inflated before any damage, whatever the reading size), the same
// verdict on damage, and an end that always comes.
//
// Input: a flags byte, a 16-bit read size, a 16-bit split point, a 32-bit cut,
// a corruption count and that many (32-bit offset, byte) pairs, then the
// payload. With kRawFile the payload is the file itself; otherwise it is a
// text that zlib compresses (into two members when kTwoMembers says so,
// split at the split point), and the file is then cut and corrupted as the
// flags say. Cuts and corruption offsets count back from the file's end, so
// that small numbers reach the gzip trailer.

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
constexpr uint8_t kTwoMembers = 0x02;
constexpr uint8_t kCut = 0x04;
constexpr uint8_t kCorrupt = 0x08;
constexpr unsigned kLevelShift = 4;  // two bits: which compression level
constexpr int kLevels[] = {Z_DEFAULT_COMPRESSION, Z_NO_COMPRESSION, Z_BEST_SPEED, Z_BEST_COMPRESSION};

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

std::string compress(const std::string& text, int level)
{
    z_stream strm{};
    require(deflateInit2(&strm, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK,
            "zlib starts compressing");
    std::string out(deflateBound(&strm, static_cast<uLong>(text.size())), '\0');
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
    std::string file;
    if ((flags & kTwoMembers) != 0) {
        const std::size_t at = payload.empty() ? 0 : split % (payload.size() + 1);
        file = compress(payload.substr(0, at), level) + compress(payload.substr(at), level);
    } else {
        file = compress(payload, level);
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

// zlib on its own, one byte at a time: every byte it inflated before any damage.
Reading zlibReading(const std::filesystem::path& file)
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

void checkStream(const std::filesystem::path& file, unsigned readSize, const Reading& oracle)
{
    MCTT_iostream stream;
    stream.SetFile(gzopen(file.string().c_str(), "rb"));
    require(stream.io_flength() == expectedLength(oracle), "io_flength is the inflated length, -1 when damaged");
    const Reading first = streamReading(stream, readSize, oracle.bytes.size());
    require(first.bytes == oracle.bytes, "io_fread delivers what gzread delivers");
    require(first.failed == oracle.failed, "io_ferror says what gzerror says");
    require(stream.io_flength() == expectedLength(oracle), "the length stays after reading");
    stream.io_rewind();
    require(!stream.io_ferror(), "io_rewind clears io_ferror");
    const Reading again = streamReading(stream, readSize, oracle.bytes.size());
    require(again.bytes == oracle.bytes && again.failed == oracle.failed, "a rewound stream reads the same again");
    require(stream.io_fclose() == 0 || oracle.failed, "a sound gzip file closes cleanly");
}

void checkLines(const kestrel::path& address, const Reading& oracle)
{
    MCTT_iostream stream;
    require(stream.io_fopen(address, "rb") == 1, "io_fopen opens the gzip file");
    for (std::size_t line = 0; line <= oracle.bytes.size() + 1 && !stream.io_fgets().empty(); ++line) {
    }
    require(stream.io_feof(), "line reading comes to the end");
    require(stream.io_ferror() == oracle.failed, "line reading meets the damage gzread meets");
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
    require(all == oracle.bytes, "the adapter delivers what gzread delivers");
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

    const Reading oracle = zlibReading(file);
    if (oracle.bytes.size() > kMaxInflated) {
        return 0;
    }
    const kestrel::path address(fl::i18n::to_ustring(file.u8string().c_str()), true);
    checkStream(file, readSize, oracle);
    checkLines(address, oracle);
    checkAdapter(address, readSize, oracle);
    return 0;
}
