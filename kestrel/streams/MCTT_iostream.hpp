#pragma once

#include <kestrel/streams/CharQueue.hpp>
#include <kestrel/export.hpp>
#include <kestrel/platform/converter_types.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>
#include <kestrel/streams/MCTT_bytestream.hpp>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

class MCTT_TarFile;
class MCTT_iostream;

namespace kestrel::streams {
class GzipReader;
}

// Exchanges two streams' whole state. Declared ahead of the class because the
// first declaration must carry the export; the friend declaration refers to it.
KESTREL_EXPORT void swap(MCTT_iostream& a, MCTT_iostream& b) noexcept;

// Stream kinds, stored in the 16-bit kind code.
enum : short {
    MCTT_TYPE_NONE = 0,     // closed
    MCTT_TYPE_FILE = 1,     // a C file, a gzip file, or both
    MCTT_TYPE_LIBFILE = 2,  // a member of a tar archive
    MCTT_TYPE_STRING = 3,   // an in-memory UTF-16 text
};

// The one concrete stream: a C file, a gzip file, a tar archive member or an
// in-memory UTF-16 text, with decoding of an external encoding into UTF-16 and
// line reading. Results are C-style; handles are closed only by io_fclose,
// never by destruction. Not copyable; swap exchanges two streams' whole state.
class KESTREL_EXPORT MCTT_iostream : public MCTT_bytestream {
public:
    // Results of ScanURL.
    static constexpr int kPlainPath = 1;
    static constexpr int kArchiveAddress = 2;
    // Results of ScanTarURL.
    static constexpr int kSplit = 0;
    static constexpr int kNoSplit = -1;
    // Results of io_fopen.
    static constexpr int kOpened = 1;
    static constexpr int kNotOpened = 0;
    // The mode that sets the read flag.
    static constexpr const char* kReadBinaryMode = "rb";

    // A closed stream with a decoder and an encoder for the encoding (the empty
    // name is UTF-8). A converter that cannot be allocated stays null: without a
    // decoder a file or member reads as at its end, and without an encoder text
    // writes to files give -1 (string streams need neither). An unknown encoding
    // raises std::invalid_argument.
    explicit MCTT_iostream(const std::string& encoding = "");
    // A kind-1 stream over the C file (also when it is null). Streams over the
    // standard input, output and error take the identity numbers 1, 2 and 3.
    MCTT_iostream(FILE* file, const std::string& encoding);
    ~MCTT_iostream() override;

    MCTT_iostream(const MCTT_iostream&) = delete;
    MCTT_iostream& operator=(const MCTT_iostream&) = delete;

    int io_fflush() override;
    int io_fgetc() override;
    int io_fputc(int c) override;
    int io_fputs(const char* text) override;
    std::size_t io_fread(void* buffer, std::size_t size, std::size_t count) override;
    std::size_t io_fwrite(const void* buffer, std::size_t size, std::size_t count) override;
    bool io_feof() override;

    // Writes the text in the stream's encoding. A string stream appends it and
    // gives its number of units. An encoded text without zero bytes goes through
    // io_fputs(const char*); one with zero bytes (UTF-16, UTF-32) is written whole
    // through io_fwrite and gives its number of bytes, or -1 when fewer were written.
    int io_fputs(const kestrel::ustring& text);
    // Also clears io_ferror. A gzip handle's error state is cleared first, so
    // that rewinding a damaged gzip file reads it again from its start.
    void io_rewind();
    // The length in bytes (for a gzip file, uncompressed), or -1 when the stream
    // cannot tell it: a gzip file that cannot be read (open for writing) or whose
    // data is damaged, and a length of 2 GiB or more, which the 32-bit result
    // cannot hold, give -1.
    //
    // A gzip file's length costs inflating the rest of it. A gzip file opened
    // with io_fopen inflates a copy of its state from where the reads stand, so
    // they go on there; a gzip handle given with SetFile inflates to the end and
    // then again from its start to come back. Once the stream has learnt
    // the length, by this call or by reading to the end, later calls give it at
    // once, until the stream is given another source (SetFile, SetString,
    // io_fopen, io_reset, io_fclose) or is written.
    int32_t io_flength();
    // True once a read of the source failed: damaged or truncated gzip data, a
    // read error of the C file, an archive member whose
    // data the archive file cuts short, or a read of a handle that cannot be
    // read. The stream is then at its end (io_feof is true once the units
    // already decoded are taken); the bytes that came before the failure were
    // delivered. Cleared when a source is attached (SetFile, SetString,
    // io_fopen) and by io_fclose, io_reset and io_rewind.
    bool io_ferror() const;

    void SetFile(FILE* file);
    // A gzip handle of the caller's, read with gzread. zlib misses one cut of
    // a gzip file: inside its 8-byte trailer when the data before fills its
    // buffer exactly, so io_ferror stays false there; a file opened with
    // io_fopen, which the stream inflates itself, has no such blind spot.
    void SetFile(gzFile file);
    void SetString(const kestrel::ustring& text);
    void SetEncoding(const std::string& encoding);

    int operator==(const MCTT_iostream& other);
    int operator!=(const MCTT_iostream& other);
    operator FILE*();
    bool isStdout() const;
    bool io_isopen();
    int io_fclose();
    void io_reset();

    // The next line with its line feed; empty at the end of the input.
    kestrel::ustring io_fgets();
    // The same line as io_fgets() gives, put in `line` in place of its text;
    // the storage `line` already has is reused, so a loop over the lines of a
    // text allocates only while lines grow longer than any before. Gives true
    // when a line was read, false (with `line` empty) at the end of the input.
    bool io_fgets(kestrel::ustring& line);
    // The text left in a string stream; empty for every other kind.
    kestrel::ustring GetString() const;

    // kArchiveAddress (2) when the path's text holds the marker ".tar#", else
    // kPlainPath (1).
    int ScanURL(const kestrel::path& address);
    // Splits an address at its first "#" into the archive path and the member:
    // kSplit, or kNoSplit when the text holds no "#".
    int ScanTarURL(const kestrel::path& address, kestrel::path& archive, kestrel::ustring& member);
    // Opens a plain file, a gzip file (extension "gz") or an archive member;
    // kOpened (1) or kNotOpened (0).
    // Whatever the stream still holds is closed first, so that nothing leaks: a
    // C file or gzip handle given with SetFile or the constructor included (the
    // standard input, output and error are only forgotten). The character queue
    // is left as it is; callers empty it with io_fclose.
    //
    // A path that is no ".tar#" address but holds ".tar.gz#", ".tgz#",
    // ".tar.zst#", ".tzst#", ".tar.xz#" or ".txz#" names a member of a
    // compressed archive (split at that marker's "#"), unless a file of the
    // whole name exists, which then opens as a plain file. io_listDir takes
    // such addresses as well.
    //
    // Streams on several threads may open and read at once, members of one
    // archive included: the archive table and each archive take their own
    // locks. One stream, though, is used by one thread at a time.
    int io_fopen(const kestrel::path& file, const char* mode);
    // Lists a folder or an archive folder into names; a count or -1. A folder of
    // the file system adds to what the set holds (an empty folder adds nothing);
    // an archive folder replaces it. Listing an archive folder on a stream that
    // holds a file, a gzip handle or a member descriptor leaves them, and the
    // stream's archive, alone.
    int32_t io_listDir(const kestrel::path& folder, std::set<kestrel::ustring>& names);

// GCC takes a friend declaration for a new one without the export attribute
// on Windows and says so; the function's first declaration keeps it.
#if defined(_WIN32) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
    friend void swap(MCTT_iostream& a, MCTT_iostream& b) noexcept;
#if defined(_WIN32) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

protected:
    // Reads the C file as gzip data, which the stream inflates itself, as it
    // does a gzip file io_fopen opens: data that does not start as gzip does
    // is read unchanged. The stream closes the file, as one given to SetFile.
    // For callers in this source tree that open gzip data from a descriptor
    // (the tool's pipes): the reader they may ask why a read failed.
    void SetGzipFile(FILE* file);
    kestrel::streams::GzipReader* GzipReaderInUse() { return gzipReader.get(); }
    void SetReadMode();
    // Reads up to one chunk from the source and decodes it into the queue.
    bool readMore();

private:
    // Whether the source itself has ended, whatever the queue holds.
    bool sourceEnded();
    // Decodes [from, fromEnd) into the room after the queue's last unit and
    // appends what was written; gives where the decoder stopped taking bytes.
    const char* decodeBytes(const char* from, const char* fromEnd, bool endOfInput);
    // decodeBytes over rawBytes, which keeps the bytes it did not take.
    void decodeRawBytes(bool endOfInput);
    // Refills the queue until it holds a line feed or the source has no more
    // to give; the length of the line through its line feed, or npos.
    std::size_t refillForLine();
    // Hands the bytes left of a cut sequence to the decoder as the end of input.
    void flushCutSequence();
    std::size_t readGzip(void* buffer, std::size_t size, std::size_t count);
    std::size_t readGzipReader(void* buffer, std::size_t size, std::size_t count);
    std::size_t readCFile(void* buffer, std::size_t size, std::size_t count);
    std::size_t readMember(void* buffer, std::size_t size, std::size_t count);
    int32_t gzipLength();
    int64_t countGzipLength();
    void clearBuffers();
    // Forgets what was learnt of the source: its failure and its length.
    void forgetSource();
    void closeHeld();
    // Whether the stream holds a member descriptor of an archive, whatever its kind says.
    bool holdsMember() const;
    // Whether the stream is reading a file, a gzip file or a member.
    bool holdsSource() const;

    bool readFlag;
    FILE* file;
    gzFile gzfile;
    // Inflates file when the stream reads gzip data itself; null otherwise.
    std::unique_ptr<kestrel::streams::GzipReader> gzipReader;
    MCTT_TarFile* tarFile;
    int32_t descriptor;
    // A first-in, first-out queue of code units, kept contiguous for speed.
    kestrel::detail::CharQueue chars;
    std::unique_ptr<kestrel::Decoder> decoder;
    std::unique_ptr<kestrel::Encoder> encoder;
    std::vector<char> rawBytes;
    // Set by a failed read of the source; see io_ferror.
    bool readFailed = false;
    // The gzip file's uncompressed length once learnt, else kLengthUnknown.
    static constexpr int64_t kLengthUnknown = -1;
    int64_t knownLength = kLengthUnknown;
};
