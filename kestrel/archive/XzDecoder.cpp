/*
 * Decodes .xz data piece by piece through liblzma, as a state machine: Decode moves stage_ from
 * stream header through blocks, index, footer and padding, then into a following stream or to the
 * end of the file. Restart sets the stage and offsets from a SeekPoint, and StartBlock records
 * such points as it meets blocks. position_ counts decoded bytes across streams. verifying_ holds
 * while the current stream has been read from its header; its blocks are then compared with its
 * index through indexHash_. A failure leaves Stage::Failed, which lasts until a successful
 * Restart.
 */
#include <kestrel/archive/XzDecoder.hpp>

namespace kestrel::archive {

namespace {

// Stream padding comes in groups of four zero bytes.
constexpr std::uint64_t kPaddingUnit = 4;
// The index starts with a zero byte where a block header would start.
constexpr unsigned char kIndexIndicator = 0;

}  // namespace

XzDecoder::XzDecoder(const ArchiveBytes& file, std::vector<SeekPoint>* points) : StreamDecoder(points), input_(file) {}

XzDecoder::~XzDecoder()
{
    EndBlockDecoder();
    lzma_end(&coder_);
    lzma_index_hash_end(indexHash_, nullptr);
}

// Frees the filter options that lzma_block_header_decode allocated. The flag lets this run at
// block end, on failure, on restart and on destruction without a double free. coder_ stays
// allocated, for the next decoder to be set up in it.
void XzDecoder::EndBlockDecoder()
{
    if (filtersSet_) {
        lzma_filters_free(filters_, nullptr);
        filtersSet_ = false;
    }
}

bool XzDecoder::Restart(const SeekPoint& point)
{
    EndBlockDecoder();
    // Set before the input is tested, so that after an early return Decode fails instead of going
    // on from the old place.
    stage_ = Stage::Failed;
    if (!input_.Ready()) {
        return false;
    }
    input_.SeekTo(point.compressedOffset);
    position_ = blockStart_ = point.uncompressedOffset;
    verifying_ = false;
    // A block cannot lie at offset 0, where the stream header stands. At a block's offset that
    // header is not read again, so the check type must come from the point.
    if (point.compressedOffset == 0) {
        stage_ = Stage::StreamHeader;
    } else {
        check_ = point.check;
        stage_ = Stage::BlockOrIndex;
    }
    return true;
}

// Returns done so that the caller still gets the bytes decoded before the failure. damageStart may
// lie before them: a block begun at 1000 that fails at 1500 is reported from 1000.
std::size_t XzDecoder::Fail(DecodeStatus& status, std::uint64_t damageStart, std::size_t done)
{
    EndBlockDecoder();
    stage_ = Stage::Failed;
    status = DecodeStatus::Damaged;
    SetDamageStart(damageStart);
    return done;
}

bool XzDecoder::ReadStreamHeader()
{
    unsigned char header[LZMA_STREAM_HEADER_SIZE];
    if (!input_.Take(header, sizeof header) || lzma_stream_header_decode(&streamFlags_, header) != LZMA_OK) {
        return false;
    }
    check_ = static_cast<std::uint8_t>(streamFlags_.check);
    indexHash_ = lzma_index_hash_init(indexHash_, nullptr);
    verifying_ = indexHash_ != nullptr;
    return verifying_;
}

bool XzDecoder::StartBlock()
{
    SeekPoint start;
    // Taken before the header is consumed, since a restart must land on the block's first byte.
    start.compressedOffset = input_.Offset();
    start.uncompressedOffset = position_;
    start.check = check_;
    Record(std::move(start));
    unsigned char header[LZMA_BLOCK_HEADER_SIZE_MAX];
    block_ = lzma_block{};
    block_.version = 1;
    block_.check = static_cast<lzma_check>(check_);
    block_.filters = filters_;
    // The first byte gives the header's size as (value + 1) * 4, so 2 means 12 bytes. It is only
    // peeked at, because Take must deliver it with the rest; the caller's Fill has made sure it is
    // there.
    block_.header_size = lzma_block_header_size_decode(input_.Data()[0]);
    if (!input_.Take(header, block_.header_size) || lzma_block_header_decode(&block_, nullptr, header) != LZMA_OK) {
        return false;
    }
    filtersSet_ = true;
    blockStart_ = position_;
    return lzma_block_decoder(&coder_, &block_) == LZMA_OK;
}

// Consumes what is buffered of the index; false on a damaged index. The
// stage moves on to the footer at the index's end.
bool XzDecoder::DecodeIndex()
{
    lzma_ret result;
    // The hash knows the blocks decoded since the stream header. After a restart in mid-stream the
    // earlier ones are absent, so the index is then decoded on its own, without that comparison.
    if (verifying_) {
        std::size_t used = 0;
        result = lzma_index_hash_decode(indexHash_, input_.Data(), &used, input_.Size());
        input_.Consume(used);
    } else {
        coder_.next_in = input_.Data();
        coder_.avail_in = input_.Size();
        coder_.next_out = nullptr;
        coder_.avail_out = 0;
        result = lzma_code(&coder_, LZMA_RUN);
        input_.Consume(input_.Size() - coder_.avail_in);
    }
    if (result == LZMA_STREAM_END) {
        if (!verifying_) {
            lzma_index_end(index_, nullptr);
            index_ = nullptr;
        }
        stage_ = Stage::Footer;
        return true;
    }
    return result == LZMA_OK;
}

bool XzDecoder::ReadFooter()
{
    unsigned char footer[LZMA_STREAM_HEADER_SIZE];
    lzma_stream_flags flags{};
    if (!input_.Take(footer, sizeof footer) || lzma_stream_footer_decode(&flags, footer) != LZMA_OK) {
        return false;
    }
    // The header holds no backward size, so the flags comparison cannot cover it; it is compared
    // with the size of the index just read.
    if (verifying_) {
        return lzma_stream_flags_compare(&streamFlags_, &flags) == LZMA_OK &&
               flags.backward_size == lzma_index_hash_size(indexHash_);
    }
    return flags.check == static_cast<lzma_check>(check_);
}

// Passes over zero bytes; streamsEnd when the file ends after whole groups
// of them. False when the padding is no padding.
bool XzDecoder::ReadPadding(bool& streamsEnd)
{
    streamsEnd = false;
    while (input_.Fill()) {
        const unsigned char* data = input_.Data();
        std::size_t zeros = 0;
        while (zeros < input_.Size() && data[zeros] == 0) {
            ++zeros;
        }
        input_.Consume(zeros);
        // Counted across buffer refills: 3 zeros in one buffer and 5 in the next make 8, two whole
        // groups.
        padding_ += zeros;
        if (input_.Size() > 0) {
            stage_ = Stage::StreamHeader;
            return padding_ % kPaddingUnit == 0;
        }
    }
    streamsEnd = true;
    return !input_.Failed() && padding_ % kPaddingUnit == 0;
}

std::size_t XzDecoder::Decode(unsigned char* out, std::size_t size, DecodeStatus& status)
{
    status = DecodeStatus::Ok;
    std::size_t done = 0;
    // Once out is full the loop ends, so a block whose last byte fills it has its check tested
    // only by the next call. The end of the file is likewise reported by a later call.
    while (done < size) {
        switch (stage_) {
        case Stage::Failed:
            return Fail(status, position_, done);
        case Stage::StreamHeader:
            if (!ReadStreamHeader()) {
                return Fail(status, position_, done);
            }
            stage_ = Stage::BlockOrIndex;
            break;
        case Stage::BlockOrIndex:
            if (!input_.Fill()) {
                return Fail(status, position_, done);
            }
            if (input_.Data()[0] == kIndexIndicator) {
                stage_ = Stage::Index;
                // Set up once on entering the stage, as DecodeIndex may run over several buffers.
                if (!verifying_ && lzma_index_decoder(&coder_, &index_, UINT64_MAX) != LZMA_OK) {
                    return Fail(status, position_, done);
                }
            } else if (!StartBlock()) {
                return Fail(status, position_, done);
            } else {
                stage_ = Stage::Block;
            }
            break;
        case Stage::Block: {
            // With no input left the decoder may still hold output of what it read.
            const bool more = input_.Fill();
            coder_.next_in = input_.Data();
            coder_.avail_in = input_.Size();
            coder_.next_out = out + done;
            coder_.avail_out = size - done;
            const lzma_ret result = lzma_code(&coder_, LZMA_RUN);
            input_.Consume(input_.Size() - coder_.avail_in);
            const std::size_t produced = size - done - coder_.avail_out;
            done += produced;
            position_ += produced;
            // Tested before the error branch below: running out of input can give LZMA_BUF_ERROR,
            // which would there put the damage at the block's start.
            if (!more && result != LZMA_STREAM_END && (produced == 0 || result != LZMA_OK)) {
                // Cut short inside a block: what came before the cut is exact.
                return Fail(status, position_, done);
            }
            if (result == LZMA_STREAM_END) {
                // liblzma has filled in the block's sizes by now; the hash needs them before the
                // index is reached.
                if (verifying_ && lzma_index_hash_append(indexHash_, lzma_block_unpadded_size(&block_),
                                                         block_.uncompressed_size) != LZMA_OK) {
                    return Fail(status, position_, done);
                }
                EndBlockDecoder();
                stage_ = Stage::BlockOrIndex;
            } else if (result != LZMA_OK) {
                // A format error or a failing check: the block is not vouched
                // for from its start.
                return Fail(status, blockStart_, done);
            }
            break;
        }
        case Stage::Index:
            if (!input_.Fill() || !DecodeIndex()) {
                return Fail(status, position_, done);
            }
            break;
        case Stage::Footer:
            if (!ReadFooter()) {
                return Fail(status, position_, done);
            }
            padding_ = 0;
            stage_ = Stage::Padding;
            break;
        case Stage::Padding: {
            bool streamsEnd = false;
            if (!ReadPadding(streamsEnd)) {
                return Fail(status, position_, done);
            }
            if (streamsEnd) {
                status = DecodeStatus::End;
                return done;
            }
            break;
        }
        }
    }
    return done;
}

}  // namespace kestrel::archive
