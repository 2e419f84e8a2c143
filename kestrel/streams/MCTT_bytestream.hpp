#pragma once

#include <kestrel/export.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The abstract base of every stream: an identity number, a kind code and a mode
// text, and the virtual byte and character interface. The order of the virtual
// operations is part of the interface.
class KESTREL_EXPORT MCTT_bytestream {
public:
    // What the character operations give at the end of the input or on failure.
    static constexpr int kEndOfInput = -1;

    // Takes the next identity number; the kind is 0 and the mode is left unset.
    MCTT_bytestream();
    // Sets the kind to 0.
    virtual ~MCTT_bytestream();

    virtual int io_fflush() = 0;
    virtual int io_fgetc() = 0;
    virtual int io_fputc(int c) = 0;
    virtual int io_fputs(const char* text) = 0;
    // Reads size x count bytes one io_fgetc at a time; gives the whole elements stored.
    virtual std::size_t io_fread(void* buffer, std::size_t size, std::size_t count);
    // Writes size x count bytes one io_fputc at a time; gives count.
    virtual std::size_t io_fwrite(const void* buffer, std::size_t size, std::size_t count);
    virtual bool io_feof();

    // Copies the mode as strncpy with a limit of the field's 10 bytes does. The
    // last byte is always a terminating zero, so a mode of 10 characters or more
    // is kept as its first 9 characters: GetMode always yields a terminated text.
    void SetMode(const char* mode);
    // The mode field itself; valid while the stream lives.
    const char* GetMode();
    // Stores any code, unchecked; codes other than 0 to 3 behave as 0.
    void SetType(short type);
    short GetType();
    int32_t get_id();

private:
    static const unsigned short QRPC_MAX_MODE_LENGTH = 10;

protected:
    // Exchanges identity, kind and mode with another stream.
    void swapBaseState(MCTT_bytestream& other) noexcept;

    // Streams over the standard input, output and error take these numbers.
    static constexpr int32_t kStdinId = 1;
    static constexpr int32_t kStdoutId = 2;
    static constexpr int32_t kStderrId = 3;

    int32_t id;
    int16_t type;
    char mode[QRPC_MAX_MODE_LENGTH];

private:
    // Process-wide and atomic: streams made on several threads at once get
    // distinct numbers, in the same numbering (the first stream gets 4).
    static std::atomic<int32_t> lastStreamId;
};
