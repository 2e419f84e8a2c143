#pragma once

#include <kestrel/export.hpp>
#include <kestrel/platform/path.hpp>

#include <cvstreams/MTrandomAccessStream.hpp>

#include <cstdint>
#include <memory>

class MCTT_iostream;

// The host framework's random-access stream over one kestrel stream: whatever
// io_fopen opens (a plain file, a gzip file, an archive member) read-only.
// Every operation that reports an outcome stores it as the status and returns
// it: 0 success, -1 failure or refused (write, copy), -2 no stream.
//
// Copies share the stream: it is closed and destroyed once, by the last copy
// that holds it, and assignment releases the target's own stream the same way.
//
// Adapters on several threads may read at once, members of one archive
// included. One adapter, and every copy sharing its stream, is used by one
// thread at a time: the adapter takes no lock of its own.
class KESTREL_EXPORT MTlibraryStream : public Mut::MTrandomAccessStream {
public:
    static constexpr int32_t kSuccess = 0;
    static constexpr int32_t kFailure = -1;
    static constexpr int32_t kNoStream = -2;

    MTlibraryStream();
    MTlibraryStream(const MTlibraryStream& other) = default;
    MTlibraryStream& operator=(const MTlibraryStream& other) = default;
    ~MTlibraryStream() override;

    // delivered receives the bytes io_fread gave; a short or empty read at the
    // end is success. A read that meets damaged or cut-short data (io_ferror)
    // gives -1, with the bytes that came before the damage delivered, and so
    // does every later read until rewind, close or open; eom is then true.
    int32_t read(void* buffer, uint64_t length, uint64_t& delivered) override;
    // Refused: the adapter only reads. written is not touched.
    int32_t write(const void* data, uint64_t length, uint64_t& written) override;
    // Nothing to flush: success.
    int32_t flush() override;
    bool eom() const override;
    // Refused.
    int32_t copy(Mut::MTstream* target) override;

protected:
    int32_t status(int32_t value) override;

public:
    int32_t status() override;
    int32_t rewind() override;
    // Opens with mode "rb"; an adapter that is open closes its earlier file first.
    int32_t open(const kestrel::path& file) override;
    // The stream object stays and can be opened again.
    int32_t close() override;

    // The stream's length widened with its sign: -1 (unknown) becomes the
    // all-ones value; 0 without a stream.
    uint64_t length();

private:
    int32_t status_;
    std::shared_ptr<MCTT_iostream> stream_;
};
