#pragma once

#include <kestrel/archive/CompressedInput.hpp>
#include <kestrel/archive/StreamDecoder.hpp>
#if defined(KESTREL_ISAL)
#include <kestrel/archive/IsalInflater.hpp>
#endif

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace kestrel::archive {

// gzip through zlib's inflate. Every member of a file of several (pigz,
// BGZF, files joined with cat) is read in turn, and its CRC and length are
// checked at its end. Restarts at a member start decode the gzip wrapper;
// restarts inside a member take raw deflate from a block boundary with the
// point's window and step over the member's trailer unchecked, since its CRC
// covers bytes before the point (the scan, which reads every member from its
// start, checked them), through ISA-L where the build has it. When recording, a point is made at every member
// start and at the first block boundary after each SeekIndex::kGzipSpan bytes
// of output, with inflateGetDictionary's window deflated.
class GzipDecoder final : public StreamDecoder {
public:
    GzipDecoder(const ArchiveBytes& file, std::vector<SeekPoint>* points);
    ~GzipDecoder() override;

    bool Restart(const SeekPoint& point) override;
    bool FallBack() override;
    std::size_t Decode(unsigned char* out, std::size_t size, DecodeStatus& status) override;

private:
    enum class Stage { Failed, InMember, BetweenMembers };

    bool StartInflate(int windowBits);
    bool TakeBitsByte(const SeekPoint& point, unsigned char& byte);
    bool InflateWindow(const SeekPoint& point, unsigned& length);
    bool StartRaw(const SeekPoint& point);
    bool DecodeIsal(unsigned char* out, std::size_t size, std::size_t& done, DecodeStatus& status);
    bool SkipTrailer();
    void RecordWindowPoint();
    bool DeflateWindow(const unsigned char* window, unsigned length, std::vector<unsigned char>& out);
    std::size_t Fail(DecodeStatus& status, std::uint64_t damageStart, std::size_t done);

    CompressedInput input_;
    z_stream inflater_{};
    bool inflating_ = false;
    // Raw deflate from a point inside a member, not the gzip wrapper.
    bool raw_ = false;
    Stage stage_ = Stage::Failed;
    // The offset in the decompressed stream of the next byte given.
    std::uint64_t position_ = 0;
    std::uint64_t memberStart_ = 0;
    // Only when recording: the deflater of windows, made on first use.
    z_stream deflater_{};
    bool deflating_ = false;
    std::vector<unsigned char> window_;
#if defined(KESTREL_ISAL)
    std::unique_ptr<IsalInflater> isal_;
#endif
    // Raw deflate goes through isal_ rather than inflater_.
    bool isalActive_ = false;
    // Set by FallBack: raw deflate stays on zlib.
    bool zlibOnly_ = false;
};

}  // namespace kestrel::archive
