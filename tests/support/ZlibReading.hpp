#pragma once

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrel::testing {

// What zlib's own gzread delivers from a file read one byte at a time (every
// byte it inflated before any damage), whether it reported an error on the
// way, and whether gzclose then reported one (it does for input that ends
// inside a member).
struct ZlibReading {
    std::string bytes;
    bool failed = false;
    bool closeFailed = false;
};

inline ZlibReading zlibRead(const std::filesystem::path& file)
{
    ZlibReading result;
    gzFile gz = gzopen(file.string().c_str(), "rb");
    char byte = 0;
    int got = 0;
    while ((got = gzread(gz, &byte, 1)) > 0) {
        result.bytes += byte;
    }
    int code = Z_OK;
    gzerror(gz, &code);
    result.failed = got < 0 || code != Z_OK;
    result.closeFailed = gzclose(gz) != Z_OK;
    return result;
}

// What raw inflate makes of a file held whole, by the rules zlib's gzread
// reads gzip data by: a file that does not start with the magic bytes is
// its own content; members follow one another, and after a member, bytes that
// do not start with the magic bytes are ignored. Each member must reach its
// end with its CRC and length checked; bytes holds everything inflate gave
// before a failure. closeFailed is left false: no handle is closed.
inline ZlibReading inflateRead(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto startsMember = [&](std::size_t at) {
        return input.size() - at >= 2 && input[at] == '\x1F' && input[at + 1] == '\x8B';
    };
    ZlibReading result;
    if (!startsMember(0)) {
        result.bytes = input;
        return result;
    }
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    std::vector<char> out(1 << 16);
    std::size_t at = 0;
    for (;;) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + at));
        z.avail_in = static_cast<uInt>(input.size() - at);
        int code = Z_OK;
        while (code == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            code = inflate(&z, Z_NO_FLUSH);
            result.bytes.append(out.data(), out.size() - z.avail_out);
        }
        at = input.size() - z.avail_in;
        if (code != Z_STREAM_END) {
            result.failed = true;
            break;
        }
        if (!startsMember(at)) {
            break;
        }
        inflateReset(&z);
    }
    inflateEnd(&z);
    return result;
}

}  // namespace kestrel::testing
