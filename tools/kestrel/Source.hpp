#pragma once

#include <kestrel/platform/path.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <kestrel/streams/GzipReader.hpp>

#include <string>

namespace kestrel::tool {

// One path opened for reading: "-" (the standard input), an archive member
// ARCHIVE.tar#MEMBER, or a file. Gzip data is uncompressed whether its name
// or its first bytes say gzip (.tgz and .GZ included); pipes and the standard
// input are read as gzip data by the stream, which passes data that is not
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
    bool readThroughGzip(FILE* file);

    // The stream, with the calls that read a C file as gzip data.
    class Stream : public MCTT_iostream {
    public:
        explicit Stream(const std::string& encoding) : MCTT_iostream(encoding) {}
        using MCTT_iostream::GzipReaderInUse;
        using MCTT_iostream::SetGzipFile;
    };

    Stream stream_;
    kestrel::path path_;
    bool standardInput_ = false;
    bool open_ = false;
    std::string whyNot_;
};

}  // namespace kestrel::tool
