#pragma once

#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/string_conversion.hpp>

#include "TempDir.hpp"

#include <zlib.h>

#include <cstdio>

#include <filesystem>
#include <string>

namespace kestrel::testing {

inline kestrel::path pathOf(const std::filesystem::path& p)
{
    return kestrel::path(fl::i18n::to_ustring(p.u8string().c_str()), true);
}

// Writes bytes as a gzip file with zlib.
inline void writeGzip(const std::filesystem::path& file, const std::string& bytes)
{
    gzFile gz = gzopen(file.string().c_str(), "wb");
    if (!bytes.empty()) {
        gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    gzclose(gz);
}

// Reads a stream's text to its end with io_fgets, line by line.
inline kestrel::ustring readAllLines(MCTT_iostream& stream)
{
    kestrel::ustring all;
    for (kestrel::ustring line = stream.io_fgets(); !line.empty(); line = stream.io_fgets()) {
        all += line;
    }
    return all;
}

// A stream whose protected refill can be driven directly.
class ProbeStream : public MCTT_iostream {
public:
    using MCTT_iostream::MCTT_iostream;
    using MCTT_iostream::readMore;
    using MCTT_iostream::SetReadMode;
};

}  // namespace kestrel::testing
