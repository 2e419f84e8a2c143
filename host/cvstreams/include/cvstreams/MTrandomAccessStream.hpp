#pragma once

#include <cvstreams/MTstream.hpp>

#include <fl/filesystem/basic_path.hpp>

namespace Mut {

// A stream that can go back to its start and be opened and closed by path.
class MTrandomAccessStream : public MTstream {
public:
    MTrandomAccessStream() = default;
    MTrandomAccessStream(const MTrandomAccessStream&) = default;
    MTrandomAccessStream& operator=(const MTrandomAccessStream&) = default;
    ~MTrandomAccessStream() override;

    virtual int32_t rewind() = 0;
    virtual int32_t open(const fl::filesystem::upath& file) = 0;
    virtual int32_t close() = 0;
};

}  // namespace Mut
