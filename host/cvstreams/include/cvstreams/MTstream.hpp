#pragma once

#include <cstdint>

namespace Mut {

// The stream framework's abstract stream. Results are status codes: 0 success,
// negative values failure. The order of the virtual operations is part of the
// interface.
class MTstream {
public:
    MTstream() = default;
    MTstream(const MTstream&) = default;
    MTstream& operator=(const MTstream&) = default;
    virtual ~MTstream();

    // Reads up to length bytes; delivered receives how many came.
    virtual int32_t read(void* buffer, uint64_t length, uint64_t& delivered) = 0;
    // Writes length bytes; written receives how many went.
    virtual int32_t write(const void* data, uint64_t length, uint64_t& written) = 0;
    virtual int32_t flush() = 0;
    // True at the end of the data.
    virtual bool eom() const = 0;
    // Copies the rest of this stream's data into target.
    virtual int32_t copy(MTstream* target) = 0;
    // Changes the size of the stream's data. The plain base cannot: it reports
    // failure (-1) and changes nothing.
    virtual int32_t set_size(uint64_t size);

protected:
    // Stores an outcome as the stream's status and returns it.
    virtual int32_t status(int32_t value) = 0;

public:
    virtual int32_t status() = 0;
};

}  // namespace Mut
