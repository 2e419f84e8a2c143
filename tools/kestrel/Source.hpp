#pragma once

#include <kestrel/platform/path.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <zlib.h>

#include <string>

namespace kestrel::tool {

// One path opened for reading: "-" (the standard input), an archive member
// ARCHIVE.tar#MEMBER, or a file. Gzip data is uncompressed whether its name
// or its first bytes say gzip (.tgz and .GZ included); pipes and the standard
// input are read through zlib's gzip reader, which passes data that is not
// gzip through unchanged. Plain data is delivered byte for byte.
class Source {
public:
    // Opens the path for a stream decoding from encoding (empty: UTF-8). When
    // it cannot be opened, isOpen is false and whyNot tells why in one clause.
    Source(const std::string& argument, const std::string& encoding);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    bool isOpen() const { return open_; }
    const std::string& whyNot() const { return whyNot_; }

    bool isStandardInput() const { return standardInput_; }
    bool isMember() { return stream_.GetType() == MCTT_TYPE_LIBFILE; }
    // Whether the data is gzip being uncompressed (it may read ahead to tell).
    bool isCompressed();

    MCTT_iostream& stream() { return stream_; }
    static bool isRegularFile(const kestrel::path& file);
    const kestrel::path& path() const { return path_; }

    // After reading: empty when the source ended cleanly, otherwise why the
    // read failed (damaged or cut-short gzip data, an archive cut short, a
    // read error); the bytes before the failure have been delivered.
    std::string readFailure();

private:
    bool openStandardInput();
    bool openFile();
    bool openMember();
    bool readThroughGzip(int descriptor);

    MCTT_iostream stream_;
    kestrel::path path_;
    gzFile gzip_ = nullptr;  // borrowed: the stream closes it
    bool standardInput_ = false;
    bool open_ = false;
    std::string whyNot_;
};

}  // namespace kestrel::tool
