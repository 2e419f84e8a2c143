#pragma once

#include <kestrel/archive/SeekIndex.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::archive {

// How a decoder's last Decode ended.
enum class DecodeStatus : int {
    // Every byte asked for was given.
    Ok,
    // The compressed data ended where a unit ends: the stream is over.
    End,
    // The compressed data is cut short, cannot be read, breaks its format or
    // fails a check value; DamageStart says from where nothing is vouched for.
    Damaged
};

// One cursor's decoding state for one compression format: it decodes in
// order from a seek point on. While an index is being made, it also records
// the seek points it passes into the index's list.
class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Makes the decoder ready to give the bytes from point on; false when it
    // cannot (memory, or a window that does not inflate), and then Decode
    // must not be called before a Restart succeeds.
    virtual bool Restart(const SeekPoint& point) = 0;
    // Decodes up to size bytes into out and returns how many; fewer only when
    // status is End or Damaged, after which only Restart is called.
    virtual std::size_t Decode(unsigned char* out, std::size_t size, DecodeStatus& status) = 0;
    // After Damaged: the first decompressed byte that cannot be vouched for.
    // A cut (the compressed data ends inside a unit) gives the offset
    // reached: what decoded from an intact prefix is exact, which keeps the
    // members of a file cut short. Those bytes carry no check of their own,
    // so corruption that only shows as a cut (the decoder read on to the
    // file's end) gives wrong bytes before it, as gzip -d does. A format
    // error or a failing check gives the start of the unit it lies in, since
    // nothing in that unit was verified.
    std::uint64_t DamageStart() const { return damageStart_; }
    // After Damaged: whether a slower way of decoding is there that may give
    // more of the bytes before the damage; from then on it is used. (ISA-L
    // stops a little short of where zlib does when the data is cut.)
    virtual bool FallBack() { return false; }

protected:
    // points: the list to record seek points into while an index is made, or null.
    explicit StreamDecoder(std::vector<SeekPoint>* points) : points_(points) {}

    // Adds a point when recording and when it lies past the last one.
    void Record(SeekPoint&& point)
    {
        if (points_ != nullptr && (points_->empty() || point.uncompressedOffset > points_->back().uncompressedOffset)) {
            points_->push_back(std::move(point));
        }
    }
    bool Recording() const { return points_ != nullptr; }
    std::uint64_t LastRecorded() const { return points_->empty() ? 0 : points_->back().uncompressedOffset; }
    void SetDamageStart(std::uint64_t offset) { damageStart_ = offset; }

private:
    std::vector<SeekPoint>* points_;
    std::uint64_t damageStart_ = 0;
};

}  // namespace kestrel::archive
