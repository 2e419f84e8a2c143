// The baseline of the random member reads of a gzip archive: the access
// points zlib's zran example makes (a point at a deflate block boundary
// every 1 MiB of output, each with its raw 32 KiB window), built once
// untimed, then each listed member extracted by its offset and length in the
// decompressed tar with a fresh inflate from the nearest point, as the
// example's extract does, reading the compressed file with pread.
//
// usage: zran_reads ARCHIVE.gz READS   (READS: lines "offset<TAB>size<TAB>name")
// Prints one JSON object. Exit status 0, 1 when the file cannot be indexed or
// a read fails, 2 for a usage error.

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr std::uint64_t kSpan = std::uint64_t{1} << 20;
constexpr unsigned kWindow = 32768;
constexpr std::size_t kChunk = 16384;

struct Point {
    std::uint64_t out;
    std::uint64_t in;
    int bits;
    std::vector<unsigned char> window;
};

struct Member {
    std::uint64_t offset;
    std::uint64_t size;
};

// The example's build_index: one pass with Z_BLOCK, a point at the first
// block boundary after each span, with the window taken from inflate.
bool buildIndex(int fd, std::vector<Point>& points)
{
    z_stream strm{};
    if (inflateInit2(&strm, 47) != Z_OK) {
        return false;
    }
    std::vector<unsigned char> input(kChunk);
    std::vector<unsigned char> window(kWindow);
    std::uint64_t totin = 0;
    std::uint64_t totout = 0;
    std::uint64_t last = 0;
    int ret = Z_OK;
    do {
        const ssize_t got = ::read(fd, input.data(), input.size());
        if (got <= 0) {
            break;
        }
        strm.next_in = input.data();
        strm.avail_in = static_cast<uInt>(got);
        do {
            if (strm.avail_out == 0) {
                strm.next_out = window.data();
                strm.avail_out = kWindow;
            }
            totin += strm.avail_in;
            totout += strm.avail_out;
            ret = inflate(&strm, Z_BLOCK);
            totin -= strm.avail_in;
            totout -= strm.avail_out;
            if (ret == Z_NEED_DICT || ret == Z_MEM_ERROR || ret == Z_DATA_ERROR) {
                inflateEnd(&strm);
                return false;
            }
            if (ret == Z_STREAM_END) {
                break;
            }
            if ((strm.data_type & 128) && !(strm.data_type & 64) && (totout == 0 || totout - last > kSpan)) {
                Point point{totout, totin, strm.data_type & 7, std::vector<unsigned char>(kWindow)};
                const unsigned left = strm.avail_out;
                // The window ends at next_out; the circular buffer holds it in two parts.
                std::copy(window.begin() + (kWindow - left), window.end(), point.window.begin());
                std::copy(window.begin(), window.begin() + (kWindow - left), point.window.begin() + left);
                points.push_back(std::move(point));
                last = totout;
            }
        } while (strm.avail_in != 0);
    } while (ret != Z_STREAM_END);
    inflateEnd(&strm);
    return ret == Z_STREAM_END;
}

// The example's extract: inflate from the point at or before offset, with its
// window, dropping output up to offset, then size bytes into out.
bool extract(int fd, const std::vector<Point>& points, std::uint64_t offset, std::vector<unsigned char>& out)
{
    const auto after = std::upper_bound(points.begin(), points.end(), offset,
                                        [](std::uint64_t at, const Point& p) { return at < p.out; });
    const Point& point = *(after - 1);
    z_stream strm{};
    if (inflateInit2(&strm, -15) != Z_OK) {
        return false;
    }
    std::uint64_t in = point.in - (point.bits ? 1 : 0);
    std::vector<unsigned char> input(kChunk);
    if (point.bits) {
        unsigned char byte = 0;
        if (::pread(fd, &byte, 1, static_cast<off_t>(in)) != 1) {
            return false;
        }
        ++in;
        inflatePrime(&strm, point.bits, byte >> (8 - point.bits));
    }
    inflateSetDictionary(&strm, point.window.data(), kWindow);
    std::uint64_t skip = offset - point.out;
    std::vector<unsigned char> discard(kWindow);
    std::size_t filled = 0;
    int ret = Z_OK;
    while (filled < out.size()) {
        if (strm.avail_in == 0) {
            const ssize_t got = ::pread(fd, input.data(), input.size(), static_cast<off_t>(in));
            if (got <= 0) {
                break;
            }
            in += static_cast<std::uint64_t>(got);
            strm.next_in = input.data();
            strm.avail_in = static_cast<uInt>(got);
        }
        if (skip > 0) {
            strm.next_out = discard.data();
            strm.avail_out = static_cast<uInt>(std::min<std::uint64_t>(skip, kWindow));
            const uInt before = strm.avail_out;
            ret = inflate(&strm, Z_NO_FLUSH);
            skip -= before - strm.avail_out;
        } else {
            strm.next_out = out.data() + filled;
            strm.avail_out = static_cast<uInt>(out.size() - filled);
            const uInt before = strm.avail_out;
            ret = inflate(&strm, Z_NO_FLUSH);
            filled += before - strm.avail_out;
        }
        if (ret != Z_OK) {
            break;
        }
    }
    inflateEnd(&strm);
    return filled == out.size();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE.gz READS\n", argv[0]);
        return kUsageError;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    std::vector<Point> points;
    if (fd < 0 || !buildIndex(fd, points)) {
        std::fprintf(stderr, "cannot index %s\n", argv[1]);
        return kFailed;
    }
    std::vector<Member> members;
    std::ifstream list(argv[2]);
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        Member member{};
        fields >> member.offset >> member.size;
        members.push_back(member);
    }
    double total = 0;
    double worst = 0;
    unsigned long long bytes = 0;
    std::vector<unsigned char> out;
    for (const Member& member : members) {
        const auto start = std::chrono::steady_clock::now();
        out.resize(member.size);
        if (!extract(fd, points, member.offset, out)) {
            std::fprintf(stderr, "cannot extract %llu bytes at %llu\n", static_cast<unsigned long long>(member.size),
                         static_cast<unsigned long long>(member.offset));
            return kFailed;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        total += ms;
        worst = std::max(worst, ms);
        bytes += member.size;
    }
    ::close(fd);
    std::printf("{\"mean_ms\": %.4f, \"worst_ms\": %.4f, \"bytes\": %llu, \"reads\": %zu, \"points\": %zu}\n",
                members.empty() ? 0.0 : total / members.size(), worst, bytes, members.size(), points.size());
    return kOk;
}
