#pragma once

#include <zlib.h>

#include <filesystem>
#include <string>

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

}  // namespace kestrel::testing
